# SPDX-License-Identifier: MIT
"""Many threads, each with its own stream, give the results of one thread;
the GIL is released while the library runs; one stream refuses overlapping
calls."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import dcr
from conftest import SAMPLE, signal

JOBS = [(bits, channels, rate) for bits in (16, 24, 32) for channels in (1, 2, 6) for rate in (44100, 96000)]


def run_stream(job):
    bits, channels, rate = job
    x = signal(rate, channels, bits, seconds=0.3)
    stream = dcr.Stream(rate, channels, SAMPLE[bits], max_block_frames=rate // 100)
    out = [stream.process(x[i:i + 1000]) for i in range(0, len(x), 1000)]
    return np.concatenate(out), dcr.remove_dc(x, rate, SAMPLE[bits]), stream.went_idle


def test_separate_streams_in_many_threads_match_one_thread():
    serial = [run_stream(job) for job in JOBS]
    for _ in range(3):
        with ThreadPoolExecutor(max_workers=12) as pool:
            parallel = list(pool.map(run_stream, JOBS))
        for (a, b, c), (d, e, f) in zip(serial, parallel):
            np.testing.assert_array_equal(a, d)
            np.testing.assert_array_equal(b, e)
            assert c == f


def test_overlapping_calls_on_one_stream_are_refused():
    # Only with the GIL released can a second thread call the stream while
    # the first is inside the library; that call (or the long one, if the
    # short one came first) is refused, and neither corrupts the other.
    stream = dcr.Stream(48000, 2, "s16")
    long_block = np.tile(signal(48000, 2, 16, seconds=1.0), (20, 1))
    short = long_block[:64].copy()
    errors, stop = [], threading.Event()

    def spin():
        while not stop.is_set():
            try:
                stream.process(short)
            except RuntimeError as e:
                errors.append(str(e))

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        for _ in range(20):
            try:
                stream.process(long_block)
            except RuntimeError as e:
                errors.append(str(e))
            if errors:
                break
    finally:
        stop.set()
        spinner.join()
    assert errors and "give each thread its own Stream" in errors[0]


def test_idle_attributes_read_during_process_give_a_finished_call():
    # Each call goes idle CYCLES times (a burst, then enough silence for the
    # hold and the ramp). Read from another thread while the calls run, the
    # attributes must show the state after some whole call, never a block
    # walked part of the way.
    rate, block = 48000, 480
    cycles = 2000
    cycle = np.zeros((4 * block, 2), dtype=np.int16)
    cycle[:block] = 3000
    x = np.tile(cycle, (cycles, 1))
    stream = dcr.Stream(rate, 2, max_block_frames=block)
    stop = threading.Event()
    calls = 40

    def hammer():
        try:
            for _ in range(calls):
                stream.process(x)
        finally:
            stop.set()

    seen = set()
    worker = threading.Thread(target=hammer)
    worker.start()
    while not stop.is_set():
        went, idle, each = stream.went_idle, stream.idle, stream.instances_idle
        seen.add(went[0])
        assert went[0] % cycles == 0, f"went_idle {went[0]}: a call seen half done"
        assert idle and each == (True,)  # every call ends idle
    worker.join()
    assert stream.went_idle == (calls * cycles,)
    assert len(seen) > 2  # the reads did overlap the calls
