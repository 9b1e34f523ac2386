# SPDX-License-Identifier: MIT
"""Shared fixtures: test signals, files written with soundfile, the dcr
command run on them (DCR_COMMAND, set by the build), and libdcr.so itself
called through ctypes (DCR_LIBRARY)."""
import ctypes
import json
import os
import subprocess

import numpy as np
import pytest
import soundfile as sf

SUBTYPE = {16: "PCM_16", 24: "PCM_24", 32: "PCM_32"}
DTYPE = {16: "int16", 24: "int32", 32: "int32"}
SAMPLE = {16: "s16", 24: "s24_high", 32: "s32"}


def signal(rate, channels, bits, seconds=0.4, seed=1):
    """DC offset, a tone and noise per channel, with silent gaps: a short
    one (the hold and part of the ramp), and long ones in which the stream
    goes idle, one of them in channel 0 only; in the word layout soundfile
    reads (24-bit samples in the high three bytes)."""
    rng = np.random.default_rng(seed + rate + 7 * channels + bits)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    full = 32767.0 if bits == 16 else 2147483647.0
    x = np.empty((n, channels))
    for ch in range(channels):
        x[:, ch] = (0.2 + 0.05 * ch) * np.sin(2 * np.pi * (220 + 110 * ch) * t) + 0.1 * rng.standard_normal(n)
        x[:, ch] += 0.3 - 0.1 * ch
    x = np.clip(x, -1, 1) * full
    gaps = [(0.05, 0.056), (0.1, 0.18), (0.25, 0.33)]
    for a, b in gaps:
        x[int(a * rate):int(b * rate)] = 0
    x[int(0.2 * rate):int(0.24 * rate), 0] = 0  # channel 0 alone
    x = x.astype(np.int16 if bits == 16 else np.int32)
    if bits == 24:
        x &= ~np.int32(0xFF)
    return x if channels > 1 else x[:, 0]


@pytest.fixture(scope="session")
def command():
    path = os.environ.get("DCR_COMMAND")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the dcr command is not built (DCR_COMMAND)")
    return path


class Files:
    def __init__(self, command, folder):
        self.command = command
        self.folder = folder

    def write(self, name, x, rate, bits):
        path = os.path.join(self.folder, name)
        sf.write(path, x, rate, subtype=SUBTYPE[bits])
        return path

    def run(self, in_path, out_path, *options):
        """`dcr --wide [options] --json IN OUT`: the output's samples and the
        report. --wide takes 16-bit samples through the 32-bit filter, as the
        module does by default; the other widths have only that filter."""
        done = subprocess.run([self.command, "--wide", *options, "--json", in_path, out_path],
                              capture_output=True, text=True, check=True)
        bits = sf.info(in_path).subtype
        dtype = "int16" if bits == "PCM_16" else "int32"
        y, _ = sf.read(out_path, dtype=dtype, always_2d=False)
        report = json.loads(done.stdout)
        report["went_idle"] = [i["went_idle"] for i in report["instances"]]
        return y, report


@pytest.fixture
def files(command, tmp_path):
    return Files(command, str(tmp_path))


@pytest.fixture(scope="session")
def libdcr():
    path = os.environ.get("DCR_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.skip("libdcr.so is not built (DCR_LIBRARY)")
    lib = ctypes.CDLL(path)
    lib.DCR_GetBufferSize.argtypes = [ctypes.POINTER(ctypes.c_uint32)]
    lib.DCR_GetBufferSize.restype = None
    lib.DCR_Open.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    lib.DCR_Open.restype = ctypes.c_void_p
    lib.DCR_Close.argtypes = [ctypes.c_void_p]
    lib.DCR_Close.restype = None
    lib.DCR_Process.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32),
                                ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
    lib.DCR_Process.restype = ctypes.c_uint32
    return lib


def dcr_process(lib, x, rate, block_frames):
    """int16 samples through DCR_Process itself, one call per block of
    block_frames frames: mono and stereo through one instance, wider layouts
    through one mono instance per channel."""
    x = np.ascontiguousarray(x, dtype=np.int16)
    if x.ndim == 2 and x.shape[1] > 2:
        return np.stack([dcr_process(lib, x[:, ch], rate, block_frames) for ch in range(x.shape[1])], axis=1)
    channels = 1 if x.ndim == 1 else x.shape[1]
    size = ctypes.c_uint32()
    lib.DCR_GetBufferSize(ctypes.byref(size))
    buffer = ctypes.create_string_buffer(size.value)
    handle = lib.DCR_Open(buffer, channels, rate, 0)
    assert handle
    out = np.empty_like(x)
    for at in range(0, len(x), block_frames):
        piece = np.ascontiguousarray(x[at:at + block_frames])
        result = np.empty_like(piece)
        n_in, n_out = ctypes.c_uint32(piece.nbytes), ctypes.c_uint32(piece.nbytes)
        assert lib.DCR_Process(handle, piece.ctypes.data, ctypes.byref(n_in), result.ctypes.data,
                               ctypes.byref(n_out)) == piece.nbytes
        out[at:at + block_frames] = result
    lib.DCR_Close(handle)
    return out
