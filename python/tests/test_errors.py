# SPDX-License-Identifier: MIT
"""Every rejection: a TypeError or ValueError naming what was expected, and
nothing written (neither the output nor the stream's state)."""
import numpy as np
import pytest

import dcr
from conftest import signal

RATE = 48000
X = signal(RATE, 2, 16, seconds=0.05)
X32 = signal(RATE, 2, 32, seconds=0.05)


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def ok_out():
    return np.full_like(X, 77)


# (label, block, out, exception, message)
PROCESS = [
    ("list", X.tolist(), None, TypeError, "block must be a numpy.ndarray, not list"),
    ("int32 to s16", X32, None, TypeError, "int16 array for sample 's16', not int32"),
    ("float32", X.astype(np.float32), None, TypeError, "int16 array for sample 's16', not float32"),
    ("uint16", X.view(np.uint16), None, TypeError, "int16 array for sample 's16', not uint16"),
    ("big-endian", X.astype(">i2"), None, TypeError, "not in native byte order"),
    ("3 channels", np.zeros((10, 3), np.int16), None, ValueError, r"shape \(frames, 2\) for 2 channels, not \(10, 3\)"),
    ("mono shape", X[:, 0].copy(), None, ValueError, r"shape \(frames, 2\) for 2 channels, not \(2400,\)"),
    ("3-D", X[:, :, None].copy(), None, ValueError, r"shape \(frames, 2\)"),
    ("out a list", X, [0] * 10, TypeError, "out must be a numpy.ndarray"),
    ("out dtype", X, np.zeros(X.shape, np.int32), TypeError, "out must have the input's dtype int16, not int32"),
    ("out uint16", X, np.zeros(X.shape, np.uint16), TypeError, "out must have the input's dtype int16, not uint16"),
    ("out shape", X, np.zeros((len(X) - 1, 2), np.int16), ValueError, r"out must have the input's shape \(2400, 2\)"),
    ("out read-only", X, readonly(X), ValueError, "out must be writable"),
    ("out strided", X, np.zeros((len(X), 4), np.int16)[:, ::2], ValueError, "out must be C-contiguous"),
    ("out Fortran", X, np.asfortranarray(np.zeros_like(X)), ValueError, "out must be C-contiguous"),
]


@pytest.mark.parametrize("label,block,out,exc,message", PROCESS, ids=[p[0] for p in PROCESS])
def test_process_rejects(label, block, out, exc, message):
    stream = dcr.Stream(RATE, 2, "s16")
    stream.process(X[:100])  # some state that a rejected call must keep
    after = dcr.Stream(RATE, 2, "s16")
    after.process(X[:100])
    before_out = out.copy() if isinstance(out, np.ndarray) else None
    before_block = block.copy() if isinstance(block, np.ndarray) else None
    with pytest.raises(exc, match=message):
        stream.process(block, out)
    if before_out is not None:
        np.testing.assert_array_equal(out, before_out)
    if before_block is not None:
        np.testing.assert_array_equal(block, before_block)
    np.testing.assert_array_equal(stream.process(X), after.process(X))


def test_uint32_blocks_are_not_int32():
    stream = dcr.Stream(RATE, 2, "s32")
    with pytest.raises(TypeError, match="int32 array for sample 's32', not uint32"):
        stream.process(X32.view(np.uint32))
    with pytest.raises(TypeError, match="out must have the input's dtype int32, not uint32"):
        stream.process(X32, np.zeros(X32.shape, np.uint32))


# (label, block frames of buf, out frames of buf): 1000-frame windows on one
# 2000-frame buffer, the output ahead of the input and behind it.
OVERLAPS = [
    ("out one frame ahead", (0, 1000), (1, 1001)),
    ("out one frame behind", (1, 1001), (0, 1000)),
    ("out half ahead", (0, 1000), (500, 1500)),
    ("out half behind", (500, 1500), (0, 1000)),
    ("last frame shared", (0, 1000), (999, 1999)),
    ("first frame shared", (999, 1999), (0, 1000)),
]


@pytest.mark.parametrize("label,block,out", OVERLAPS, ids=[o[0] for o in OVERLAPS])
def test_partly_overlapping_out_is_rejected_and_untouched(label, block, out):
    buf = np.tile(X[:1000], (2, 1))
    before = buf.copy()
    stream = dcr.Stream(RATE, 2)
    stream.process(X[:100])
    with pytest.raises(ValueError, match="out must be the input itself .* or not overlap it; it overlaps it in part"):
        stream.process(buf[block[0]:block[1]], out=buf[out[0]:out[1]])
    np.testing.assert_array_equal(buf, before)
    ref = dcr.Stream(RATE, 2)
    ref.process(X[:100])
    np.testing.assert_array_equal(stream.process(X), ref.process(X))


def test_outputs_that_share_no_sample_or_all_of_them_are_taken():
    buf = np.tile(X[:1000], (2, 1))
    want = dcr.Stream(RATE, 2).process(buf[:1000])
    want_second = dcr.Stream(RATE, 2).process(buf[1000:])
    # Adjacent windows, either way round.
    b = buf.copy()
    dcr.Stream(RATE, 2).process(b[:1000], out=b[1000:])
    np.testing.assert_array_equal(b[1000:], want)
    np.testing.assert_array_equal(b[:1000], buf[:1000])
    b = buf.copy()
    dcr.Stream(RATE, 2).process(b[1000:], out=b[:1000])
    np.testing.assert_array_equal(b[:1000], want_second)
    # The same memory through two different views is in place.
    b = buf.copy()
    flat = b.reshape(-1)
    dcr.Stream(RATE, 2).process(b[:1000], out=flat[:2000].reshape(1000, 2))
    np.testing.assert_array_equal(b[:1000], want)
    # A strided block is copied before it is read, so an output over its
    # memory is no overlap.
    wide = np.zeros((1000, 4), np.int16)
    wide[:, ::2] = buf[:1000]
    dcr.Stream(RATE, 2).process(wide[:, ::2], out=wide.reshape(-1)[:2000].reshape(1000, 2))
    np.testing.assert_array_equal(wide.reshape(-1)[:2000].reshape(1000, 2), want)


# (label, kwargs, exception, message)
CONSTRUCT = [
    ("rate 0", dict(rate=0, channels=2), ValueError, "rate must be from 1 to 4294967295 Hz, not 0"),
    ("rate negative", dict(rate=-48000, channels=2), ValueError, "rate must be from 1 to 4294967295 Hz, not -48000"),
    ("rate 2**32", dict(rate=2 ** 32, channels=2), ValueError, "rate must be from 1 .* not 4294967296"),
    ("rate 2**70", dict(rate=2 ** 70, channels=2), ValueError, "rate must be from 1"),
    ("rate float", dict(rate=48000.0, channels=2), TypeError, "rate must be an int, not float"),
    ("rate str", dict(rate="48000", channels=2), TypeError, "rate must be an int, not str"),
    ("rate bool", dict(rate=True, channels=2), TypeError, "rate must be an int, not bool"),
    ("rate numpy bool", dict(rate=np.True_, channels=2), TypeError, "rate must be an int, not bool_"),
    ("rate numpy float", dict(rate=np.float64(48000), channels=2), TypeError, "rate must be an int, not float64"),
    ("rate numpy negative", dict(rate=np.int64(-1), channels=2), ValueError, "rate must be from 1 .* not -1"),
    ("rate numpy 2**32", dict(rate=np.uint64(2 ** 32), channels=2), ValueError, "rate must be from 1 .* not 4294967296"),
    ("channels 0", dict(rate=RATE, channels=0), ValueError, "channels must be from 1 to 65535, not 0"),
    ("sample s8", dict(rate=RATE, channels=2, sample="s8"), ValueError,
     "sample must be 's16', 's32', 's24_low' or 's24_high', not 's8'"),
    ("sample int", dict(rate=RATE, channels=2, sample=16), TypeError, "sample must be a str"),
    ("max block 0", dict(rate=RATE, channels=2, max_block_frames=0), ValueError, "max_block_frames must be from 1"),
    ("max block huge", dict(rate=RATE, channels=6, max_block_frames=2 ** 27), ValueError,
     r"max_block_frames \* channels \* 4 must stay below 2\*\*31"),
]


@pytest.mark.parametrize("label,kwargs,exc,message", CONSTRUCT, ids=[c[0] for c in CONSTRUCT])
def test_stream_rejects(label, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        dcr.Stream(**kwargs)


def test_reconfigure_rejects_and_keeps_the_stream():
    stream = dcr.Stream(RATE, 2, "s16", max_block_frames=2 ** 26)
    stream.process(X[:100])
    with pytest.raises(ValueError, match="rate must be from 1"):
        stream.reconfigure(0)
    with pytest.raises(ValueError, match=r"max_block_frames \* channels \* 4"):
        stream.reconfigure(RATE, 16)
    assert (stream.rate, stream.channels, stream.idle) == (RATE, 2, False)
    ref = dcr.Stream(RATE, 2, "s16")
    ref.process(X[:100])
    np.testing.assert_array_equal(stream.process(X), ref.process(X))


# (label, args, kwargs, exception, message)
REMOVE_DC = [
    ("list", (X.tolist(), RATE), {}, TypeError, "signal must be a numpy.ndarray, not list"),
    ("uint8", (X.astype(np.uint8), RATE), {}, TypeError, "int16, int32, float32 or float64 array, not uint8"),
    ("uint16", (X.view(np.uint16), RATE), {}, TypeError, "int16, int32, float32 or float64 array, not uint16"),
    ("uint32", (X32.view(np.uint32), RATE), {}, TypeError, "not uint32"),
    ("uint16 as s16", (X.view(np.uint16), RATE), dict(sample="s16"), TypeError, "not uint16"),
    ("float16", (X.astype(np.float16), RATE), {}, TypeError, "not float16"),
    ("int64", (X.astype(np.int64), RATE), {}, TypeError, "not int64"),
    ("big-endian", (X32.astype(">i4"), RATE), {}, TypeError, "not in native byte order"),
    ("3-D", (X[:, :, None], RATE), {}, ValueError, r"shape \(frames,\) or \(frames, channels\), not 3 dimensions"),
    ("0 channels", (np.zeros((10, 0), np.int16), RATE), {}, ValueError, "1 to 1024 channels"),
    ("int16 as s32", (X, RATE), dict(sample="s32"), TypeError, "sample 's32' needs a int32 array, not int16"),
    ("int32 as s16", (X32, RATE), dict(sample="s16"), TypeError, "sample 's16' needs a int16 array, not int32"),
    ("float as s24", (X32.astype(np.float32), RATE), dict(sample="s24_high"), ValueError,
     "float samples are filtered as 's32'"),
    ("block 0", (X, RATE), dict(block_frames=0), ValueError, "block_frames must be from 1"),
    ("block float", (X, RATE), dict(block_frames=480.0), TypeError, "block_frames must be an int, not float"),
    ("block huge", (X, RATE), dict(block_frames=2 ** 28), ValueError, r"block_frames \* channels \* 4"),
    ("rate 0", (X, 0), {}, ValueError, "rate must be from 1"),
    ("rate float", (X, 44100.0), {}, TypeError, "rate must be an int, not float"),
    ("rate half", (X, 48000.5), {}, TypeError, "rate must be an int, not float"),
    ("rate numpy float", (X, np.float32(48000)), {}, TypeError, "rate must be an int, not float32"),
    # (channels, frames) arrays, read as many channels of a few frames each.
    ("stereo transposed", (np.ascontiguousarray(signal(RATE, 2, 32, seconds=1.0).T), RATE), {}, ValueError,
     r"shape \(2, 48000\) would be 48000 channels of 2 frames.*pass signal\.T"),
    ("float transposed", (np.zeros((2, 48000), np.float32), RATE), {}, ValueError, r"pass signal\.T"),
    ("6 channels transposed", (np.zeros((6, 1000), np.int16), RATE), {}, ValueError,
     r"1000 channels of 6 frames.*no more channels than frames"),
    ("1025 channels", (np.zeros((5000, 1025), np.int16), RATE), {}, ValueError, "with 1 to 1024 channels"),
    ("3 channels of 2 frames", (np.zeros((2, 3), np.int16), RATE), {}, ValueError, "3 channels of 2 frames"),
]


@pytest.mark.parametrize("label,args,kwargs,exc,message", REMOVE_DC, ids=[r[0] for r in REMOVE_DC])
def test_remove_dc_rejects(label, args, kwargs, exc, message):
    before = args[0].copy() if isinstance(args[0], np.ndarray) else None
    with pytest.raises(exc, match=message):
        dcr.remove_dc(*args, **kwargs)
    if before is not None:
        np.testing.assert_array_equal(args[0], before)


def test_a_transposed_block_is_told_to_take_dot_t():
    stream = dcr.Stream(RATE, 2)
    with pytest.raises(ValueError, match=r"not \(2, 2400\); for a \(channels, frames\) array pass block\.T"):
        stream.process(np.ascontiguousarray(X.T))


@pytest.mark.parametrize("shape", [(1, 2), (2, 1), (5, 2), (0, 6), (6, 6), (1, 1), (2000, 1024)])
def test_plausible_layouts_are_taken(shape):
    # Mono and stereo at any length, empty arrays, and up to 1024 channels
    # with at least as many frames.
    x = np.full(shape, 1000, np.int16)
    assert dcr.remove_dc(x, RATE).shape == shape


@pytest.mark.parametrize("make", [int, np.int64, np.int32, np.uint32, np.uint16, np.intc, np.longlong])
def test_integral_rates_of_any_type_are_taken(make):
    want = dcr.remove_dc(X, RATE)
    np.testing.assert_array_equal(dcr.remove_dc(X, make(RATE)), want)
    np.testing.assert_array_equal(dcr.remove_dc(X, make(RATE), block_frames=make(480)), want)
    stream = dcr.Stream(make(RATE), make(2), max_block_frames=make(480))
    assert stream.rate == RATE and type(stream.rate) is int
    np.testing.assert_array_equal(stream.process(X), want)
    stream.reconfigure(make(44100), make(2))
    assert stream.rate == 44100

    class Index:  # any object with __index__
        def __index__(self):
            return RATE
    np.testing.assert_array_equal(dcr.remove_dc(X, Index()), want)


def test_version_is_the_project_version():
    import os
    import re
    top = os.path.join(os.environ.get("DCR_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."),
                       "CMakeLists.txt")
    with open(top, encoding="utf-8") as f:
        want = re.search(r"project\(dcr VERSION ([0-9.]+)", f.read()).group(1)
    assert dcr.__version__ == want and "__version__" in dcr.__all__
