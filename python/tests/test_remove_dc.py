# SPDX-License-Identifier: MIT
"""dcr.remove_dc against `dcr --wide IN OUT` on the same files: every sample
width, layout and rate, 10 ms blocks and others; wide=False against
DCR_Process itself."""
import itertools
import os
import resource
import subprocess
import sys

import numpy as np
import pytest
import soundfile as sf

import dcr
from conftest import DTYPE, SAMPLE, dcr_process, signal

CASES = list(itertools.product([16, 24, 32], [1, 2, 6], [44100, 48000, 96000]))


@pytest.mark.parametrize("bits,channels,rate", CASES, ids=[f"{b}bit-{c}ch-{r}" for b, c, r in CASES])
def test_same_output_as_the_command(files, bits, channels, rate):
    x = signal(rate, channels, bits)
    in_path = files.write("in.wav", x, rate, bits)
    want, report = files.run(in_path, files.folder + "/out.wav")
    read, _ = sf.read(in_path, dtype=DTYPE[bits])
    np.testing.assert_array_equal(read, x)  # the file holds exactly x
    got = dcr.remove_dc(read, rate, sample=SAMPLE[bits] if bits == 24 else None)
    assert got.dtype == read.dtype and got.shape == read.shape
    np.testing.assert_array_equal(got, want)
    assert not np.array_equal(got, read)
    # The silences were long enough for every instance to go idle.
    assert min(report["went_idle"]) >= 2


@pytest.mark.parametrize("block", [1, 480, 4096, 777])
@pytest.mark.parametrize("bits,channels,rate", [(16, 2, 48000), (24, 6, 44100), (32, 1, 96000)])
def test_block_frames_as_the_command_takes_them(files, bits, channels, rate, block):
    x = signal(rate, channels, bits, seconds=0.35)
    in_path = files.write("in.wav", x, rate, bits)
    want, report = files.run(in_path, files.folder + "/out.wav", "--block-frames", str(block))
    assert report["block_frames"] == block
    got = dcr.remove_dc(x, rate, sample=SAMPLE[bits], block_frames=block)
    np.testing.assert_array_equal(got, want)
    # The blocks matter where silence starts and ends, so other blocks give
    # other output (blocks of 4096 frames are never all silent here).
    if block < 1000:
        other = dcr.remove_dc(x, rate, sample=SAMPLE[bits], block_frames=block + 100)
        assert not np.array_equal(other, want)


def test_defaults_read_the_dtype(files):
    rate = 48000
    x16 = signal(rate, 2, 16)
    np.testing.assert_array_equal(dcr.remove_dc(x16, rate), dcr.remove_dc(x16, rate, sample="s16", block_frames=480))
    x32 = signal(rate, 2, 32)
    np.testing.assert_array_equal(dcr.remove_dc(x32, rate), dcr.remove_dc(x32, rate, sample="s32", block_frames=480))
    # s24_low: the same 24-bit values in the low three bytes.
    x24 = signal(rate, 2, 24)
    low = dcr.remove_dc(x24 >> 8, rate, sample="s24_low")
    np.testing.assert_array_equal(low << 8, dcr.remove_dc(x24, rate, sample="s24_high"))


def test_the_default_removes_an_offset_the_16_bit_filter_leaves():
    rate = 48000
    x = np.full((rate, 2), 3000, dtype=np.int16)
    x[:, 1] += (np.arange(rate) % 7).astype(np.int16)
    wide = dcr.remove_dc(x, rate)
    exact = dcr.remove_dc(x, rate, wide=False)
    assert np.abs(wide[-4800:].astype(float).mean()) < 50
    assert np.abs(exact[-4800:].astype(float).mean()) > 2000
    np.testing.assert_array_equal(dcr.remove_dc(x, rate, wide=True), wide)
    stream = dcr.Stream(rate, 2, max_block_frames=480)
    assert stream.wide and stream.entry_point == "DCR_Process_24"
    np.testing.assert_array_equal(stream.process(x), wide)
    stream = dcr.Stream(rate, 2, wide=False, max_block_frames=480)
    assert not stream.wide and stream.entry_point == "DCR_Process"
    np.testing.assert_array_equal(stream.process(x), exact)


@pytest.mark.parametrize("channels,rate,block", [(1, 44100, 441), (2, 48000, 480), (2, 96000, 777), (6, 48000, 100)])
def test_wide_false_is_dcr_process_bit_for_bit(libdcr, channels, rate, block):
    # After a loud passage the 16-bit filter's output stops on an offset:
    # exactly where DCR_Process leaves it.
    x = signal(rate, channels, 16, seconds=0.3)
    x[len(x) // 2:] = 3000
    want = dcr_process(libdcr, x, rate, block)
    np.testing.assert_array_equal(dcr.remove_dc(x, rate, block_frames=block, wide=False), want)
    stream = dcr.Stream(rate, channels, wide=False, max_block_frames=block)
    np.testing.assert_array_equal(np.concatenate([stream.process(x[i:i + block]) for i in range(0, len(x), block)]),
                                  want)
    assert not np.array_equal(dcr.remove_dc(x, rate, block_frames=block), want)


@pytest.mark.parametrize("dtype,sample", [(np.int32, None), (np.int32, "s24_high"), (np.float32, None),
                                          (np.float64, None)])
def test_wide_changes_nothing_but_16_bit_samples(dtype, sample):
    x = signal(48000, 2, 32, seconds=0.2)
    x = (x / 2 ** 31).astype(dtype) if dtype != np.int32 else x
    np.testing.assert_array_equal(dcr.remove_dc(x, 48000, sample, wide=False), dcr.remove_dc(x, 48000, sample))
    for name in ("s32", "s24_low", "s24_high"):
        assert not dcr.Stream(48000, 2, name, wide=True).wide


def test_empty_and_non_contiguous_signals():
    x = signal(48000, 2, 16)
    assert dcr.remove_dc(x[:0], 48000).shape == (0, 2)
    # A strided view, a Fortran-ordered copy and a byte-offset (unaligned)
    # array are read as their values, not their memory.
    wide = np.zeros((len(x), 4), dtype=np.int16)
    wide[:, ::2] = x
    want = dcr.remove_dc(x, 48000)
    np.testing.assert_array_equal(dcr.remove_dc(wide[:, ::2], 48000), want)
    np.testing.assert_array_equal(dcr.remove_dc(np.asfortranarray(x), 48000), want)
    raw = np.zeros(x.nbytes + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.int16).reshape(x.shape)
    unaligned[:] = x
    np.testing.assert_array_equal(dcr.remove_dc(unaligned, 48000), want)
    np.testing.assert_array_equal(dcr.remove_dc(x[::-1], 48000), dcr.remove_dc(x[::-1].copy(), 48000))


def test_a_signal_shorter_than_its_block_takes_no_buffer_of_a_whole_block():
    # 8 frames of 6 channels in blocks of 2**26 frames: the buffers of whole
    # blocks would be 1.5 GB. Run with 400 MB of data at most.
    code = """
import numpy as np, dcr
for dtype in (np.int16, np.int32, np.float32, np.float64):
    x = np.full((8, 6), 0.25 if dtype().dtype.kind == "f" else 1000, dtype)
    y = dcr.remove_dc(x, 48000, block_frames=2 ** 26)
    np.testing.assert_array_equal(y, dcr.remove_dc(x, 48000, block_frames=8))
"""

    def limit():
        resource.setrlimit(resource.RLIMIT_DATA, (400 << 20, 400 << 20))

    done = subprocess.run([sys.executable, "-c", code], preexec_fn=limit, capture_output=True, text=True,
                          env={**os.environ, "OPENBLAS_NUM_THREADS": "1"}, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
