# SPDX-License-Identifier: MIT
"""The Python page's examples (docs/python.md), as written there."""
import os
import re
import subprocess
import sys

import numpy as np
import soundfile as sf

from conftest import signal
from test_float import expected


def examples():
    """The page's python blocks, in order (DCR_PYTHON_PAGE names the page)."""
    path = os.environ.get("DCR_PYTHON_PAGE") or os.path.join(os.path.dirname(__file__), "..", "..", "docs",
                                                             "python.md")
    with open(path, encoding="utf-8") as f:
        return re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)


def run_example(code, folder, *args, status=0):
    """The example's standard output and error; it must exit with status."""
    script = os.path.join(folder, "example.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(code)
    done = subprocess.run([sys.executable, script, *map(str, args)], cwd=folder, capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == status, done.stderr
    return done.stdout, done.stderr


# (subtype, channels, rate): files for the examples, integer PCM and float.
FILES = [("PCM_16", 2, 48000), ("PCM_24", 1, 44100), ("PCM_32", 6, 96000), ("PCM_24", 2, 96000),
         ("PCM_16", 1, 8000), ("PCM_32", 2, 48000), ("FLOAT", 2, 48000), ("DOUBLE", 1, 44100),
         ("FLOAT", 6, 96000)]
BITS = {"PCM_16": 16, "PCM_24": 24, "PCM_32": 32}
FLOATS = {"FLOAT": "float32", "DOUBLE": "float64"}


def write_inputs(files, folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for subtype, channels, rate in FILES:
        path = os.path.join(folder, f"{subtype}-{channels}ch-{rate}.wav")
        if subtype in FLOATS:
            # The DC, the tone and the silences of the integer signals, as
            # floats in -1 .. 1.
            x = (signal(rate, channels, 32, seconds=0.25) / 2.0 ** 31).astype(FLOATS[subtype])
        else:
            x = signal(rate, channels, BITS[subtype], seconds=0.25)
        sf.write(path, x, rate, subtype=subtype)
        paths.append(path)
    return paths


def write_8_bit(folder):
    path = os.path.join(folder, "PCM_U8-1ch-8000.wav")
    sf.write(path, signal(8000, 1, 16, seconds=0.25), 8000, subtype="PCM_U8")
    return path


def assert_cleaned(files, path_in, path_out):
    """PCM: what `dcr --wide IN OUT` writes; float and double: the float
    rule on the file's samples (the command takes no float files). The
    output keeps the input's format either way."""
    subtype = sf.info(path_in).subtype
    assert sf.info(path_out).subtype == subtype
    if subtype in FLOATS:
        x, rate = sf.read(path_in, dtype=FLOATS[subtype])
        got, _ = sf.read(path_out, dtype=FLOATS[subtype])
        want = expected(x, rate)
        np.testing.assert_array_equal(got, want)
        # Not the -1/0/1 square wave of floats read as integers.
        assert len(np.unique(got)) > 1000
        return
    want, _ = files.run(path_in, path_out + ".dcr.wav")
    got, _ = sf.read(path_out, dtype="int16" if subtype == "PCM_16" else "int32")
    np.testing.assert_array_equal(got, want)
