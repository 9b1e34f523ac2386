# SPDX-License-Identifier: MIT
"""float32 and float64 through dcr.remove_dc by the LV2 plugin's rule:
x * 2**31 rounded (halves away from zero) and clamped, NaN and infinities 0,
filtered as s32, back as the nearest float."""
import faulthandler
import os
import subprocess

import numpy as np
import pytest
import soundfile as sf

import dcr

SCALE = 2.0 ** 31


def to_s32(x):
    """The rule's conversion in numpy, in float64 (exact for both dtypes)."""
    x = np.asarray(x, dtype=np.float64)
    v = np.clip(np.where(np.isfinite(x), x, 0.0), -2.0, 2.0) * SCALE
    a = np.abs(v)
    low = np.floor(a)  # a - low is exact, where a + 0.5 is not
    r = np.copysign(np.where(a - low >= 0.5, low + 1, low), v)
    return np.clip(r, -SCALE, SCALE - 1).astype(np.int32)


def expected(x, rate, block_frames=None):
    y = dcr.remove_dc(to_s32(x), rate, "s32", block_frames=block_frames)
    return (y.astype(np.float64) / SCALE).astype(x.dtype)


EDGES = np.array([
    1.0, -1.0, 1.5, -7.0, 1e30, np.nan, np.inf, -np.inf,
    0.5 / SCALE, -0.5 / SCALE, 1.5 / SCALE, -2.5 / SCALE,   # halves away from zero
    2.0 ** -15, -(2.0 ** -15), 0.99 * 2.0 ** -15,          # the edge of the silence range
    (2.0 ** 31 - 1) / SCALE, (2.0 ** 31 - 1.5) / SCALE, -(2.0 ** 31 - 0.5) / SCALE,
])


def signal_with_edges(dtype, rate, channels):
    rng = np.random.default_rng(3)
    n = rate // 5
    x = 0.3 + 0.2 * rng.standard_normal((n, channels))
    x[n // 4:n // 4 + rate // 20] = 1e-7       # a silence of tiny values: goes idle
    x[n // 2:n // 2 + len(EDGES)] = EDGES[:, None]
    x[n // 2 + 100:n // 2 + 100 + rate // 100] = 2.0  # a clipped block
    return x.astype(dtype)


def test_the_reference_conversion_at_its_edges():
    got = to_s32(EDGES)
    want = [2147483647, -2147483648, 2147483647, -2147483648, 2147483647, 0, 0, 0,
            1, -1, 2, -3, 65536, -65536, 64881, 2147483647, 2147483647, -2147483648]
    assert got.tolist() == want
    # A double just below a half rounds down (x + 0.5 in double would not).
    assert to_s32(np.array([np.nextafter(0.5, 0) / SCALE])).tolist() == [0]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("rate,channels", [(48000, 2), (96000, 1), (44100, 6)])
def test_floats_follow_the_rule(dtype, rate, channels):
    x = signal_with_edges(dtype, rate, channels)
    got = dcr.remove_dc(x, rate)
    assert got.dtype == dtype and got.shape == x.shape
    np.testing.assert_array_equal(got, expected(x, rate))
    assert np.all(np.isfinite(got))
    # Through an explicit "s32" and other blocks just the same.
    np.testing.assert_array_equal(dcr.remove_dc(x, rate, "s32", block_frames=7), expected(x, rate, 7))


def test_float64_rounds_halves_exactly():
    # Where x * 2**31 lies just below or at a half, in the silence range and
    # above it: each differs from its neighbour in the integer the filter gets.
    h = np.array([np.nextafter(0.5, 0), 0.5, 1e6 + np.nextafter(0.5, 0), 1e6 + 0.5]) / SCALE
    x = np.concatenate([np.full(960, 0.25), np.repeat(h, 480)])
    got = dcr.remove_dc(x, 48000)
    np.testing.assert_array_equal(got, expected(x, 48000))
    assert not np.array_equal(got[960:1440], got[1440:1920])


def test_the_lv2_plugin_gives_the_same_numbers(tmp_path):
    # lv2apply runs the plugin one frame a call: blocks of one frame.
    lv2apply, bundle = os.environ.get("DCR_LV2APPLY"), os.environ.get("DCR_LV2_PATH")
    if not lv2apply or not bundle:
        pytest.skip("lv2apply or the LV2 bundle not available")
    rate = 48000
    x = signal_with_edges(np.float32, rate, 2)
    x = x[np.isfinite(x).all(axis=1)][:rate // 10]
    sf.write(tmp_path / "in.wav", x, rate, subtype="FLOAT")
    subprocess.run([lv2apply, "-i", str(tmp_path / "in.wav"), "-o", str(tmp_path / "out.wav"),
                    "urn:libdcr:lv2:stereo"], check=True, env={**os.environ, "LV2_PATH": bundle},
                   capture_output=True)
    plugin, _ = sf.read(tmp_path / "out.wav", dtype="float32")
    np.testing.assert_array_equal(dcr.remove_dc(x, rate, block_frames=1), plugin)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("channels", [1, 2, 6])
@pytest.mark.parametrize("block", [None, 7, 480])
def test_signals_shorter_or_just_longer_than_a_block(dtype, channels, block):
    # A call that never returns ends the run with the stacks after 60 s.
    faulthandler.dump_traceback_later(60, exit=True)
    try:
        rate = 48000
        b = block or rate // 100
        x = signal_with_edges(dtype, rate, channels)
        # (remove_dc takes no fewer frames than channels above stereo.)
        for frames in sorted({1, 2, b - 1, b, b + 1, 2 * b + 1} - {0}):
            if channels > 2 and frames < channels:
                continue
            part = x[:frames] if channels > 1 else x[:frames, 0]
            got = dcr.remove_dc(part, rate, block_frames=block)
            assert got.shape == part.shape
            np.testing.assert_array_equal(got, expected(part, rate, block))
    finally:
        faulthandler.cancel_dump_traceback_later()
