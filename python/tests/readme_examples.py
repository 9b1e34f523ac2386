# SPDX-License-Identifier: MIT
"""The Python examples of the README's "Python" section, as written there."""
import os
import re
import subprocess
import sys

import numpy as np
import soundfile as sf

from conftest import signal


def examples():
    path = os.environ.get("DCR_README") or os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def run_example(code, folder, *args):
    script = os.path.join(folder, "example.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(code)
    done = subprocess.run([sys.executable, script, *map(str, args)], cwd=folder, capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == 0, done.stderr
    return done.stdout


# (bits, channels, rate): files for the examples.
FILES = [(16, 2, 48000), (24, 1, 44100), (32, 6, 96000), (24, 2, 96000), (16, 1, 8000), (32, 2, 48000)]


def write_inputs(files, folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for bits, channels, rate in FILES:
        path = os.path.join(folder, f"{bits}bit-{channels}ch-{rate}.wav")
        x = signal(rate, channels, bits, seconds=0.25)
        sf.write(path, x, rate, subtype={16: "PCM_16", 24: "PCM_24", 32: "PCM_32"}[bits])
        paths.append(path)
    return paths


def assert_same_as_command(files, path_in, path_out):
    want, _ = files.run(path_in, path_out + ".dcr.wav")
    dtype = "int16" if sf.info(path_in).subtype == "PCM_16" else "int32"
    got, _ = sf.read(path_out, dtype=dtype)
    assert sf.info(path_out).subtype == sf.info(path_in).subtype
    np.testing.assert_array_equal(got, want)
