#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speed of dcr.remove_dc on a 20-minute stereo int16 array at 48 kHz,
against the library's own time on the same 10 ms blocks (the seconds the
command spends inside dcr::Stream's calls on the same samples, through the
32-bit filter as remove_dc takes them by default: the `dcr --wide --json`
report's duration_s / library_speed_x) and against scipy.signal.lfilter with a first-order DC blocker in
float64. Best of several runs each. Not a test: run it by hand.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_remove_dc.py \
        --command build/release/tools/dcr/dcr
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def best(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--command", required=True, help="the dcr command")
    ap.add_argument("--minutes", type=float, default=20.0)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    import dcr
    import soundfile as sf
    from scipy.signal import lfilter

    rate = 48000
    n = int(args.minutes * 60 * rate)
    rng = np.random.default_rng(1)
    t = np.arange(n) / rate
    x = np.empty((n, 2), dtype=np.int16)
    x[:, 0] = np.clip(3000 + 8000 * np.sin(2 * np.pi * 440 * t) + 2000 * rng.standard_normal(n), -32768, 32767)
    x[:, 1] = np.clip(-2000 + 6000 * np.sin(2 * np.pi * 330 * t) + 2000 * rng.standard_normal(n), -32768, 32767)
    samples = x.size

    with tempfile.TemporaryDirectory() as tmp:
        path_in, path_out = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        sf.write(path_in, x, rate, subtype="PCM_16")
        library = []
        for _ in range(args.runs):
            done = subprocess.run([args.command, "--wide", "--json", path_in, path_out], capture_output=True, text=True,
                                  check=True)
            report = json.loads(done.stdout)
            library.append(report["duration_s"] / report["library_speed_x"])
        c_time = min(library)
        want, _ = sf.read(path_out, dtype="int16")

    y = dcr.remove_dc(x, rate)
    assert np.array_equal(y, want), "remove_dc differs from the command"
    py_time = best(lambda: dcr.remove_dc(x, rate), args.runs)
    out = np.empty_like(x)
    stream_time = best(lambda: dcr.Stream(rate, 2, max_block_frames=rate // 100).process(x, out), args.runs)
    # DCR_Process's own 16-bit filter, for comparison.
    exact_time = best(lambda: dcr.remove_dc(x, rate, wide=False), args.runs)

    # The common float64 DC blocker: y[n] = x[n] - x[n-1] + R y[n-1].
    r = 1.0 - 2 * np.pi * 5.0 / rate  # a 5 Hz corner
    xf = x.astype(np.float64)
    scipy_time = best(lambda: lfilter([1.0, -1.0], [1.0, -r], xf, axis=0), max(1, args.runs // 2))

    print(f"signal: {args.minutes:g} min stereo int16 at {rate} Hz, {samples} samples, 10 ms blocks; best of {args.runs}")
    for name, s in [("library (dcr --wide --json)", c_time), ("dcr.remove_dc", py_time),
                    ("dcr.Stream.process into out", stream_time), ("dcr.remove_dc wide=False", exact_time),
                    ("scipy.signal.lfilter float64", scipy_time)]:
        print(f"  {name:32s} {s * 1e3:9.1f} ms  {s / samples * 1e9:6.2f} ns/sample")
    print(f"remove_dc / library: {py_time / c_time:.2f}x (goal: at most 1.3x)")
    print(f"lfilter / remove_dc: {scipy_time / py_time:.1f}x (goal: at least 5x)")
    return 0 if py_time <= 1.3 * c_time and scipy_time >= 5 * py_time else 1


if __name__ == "__main__":
    sys.exit(main())
