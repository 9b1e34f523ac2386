# SPDX-License-Identifier: MIT
"""dcr.Stream: blocks of any length carried on as one stream, in place and
out of place, against the command; reset, reconfigure and the idle state."""
import numpy as np
import pytest

import dcr
from conftest import SAMPLE, signal


def blocks(x, lengths):
    """Consecutive blocks of x of the given lengths (cycled) to the end."""
    at, i = 0, 0
    while at < len(x):
        n = lengths[i % len(lengths)]
        yield x[at:at + n]
        at += n
        i += 1


LAYOUTS = [(16, 2, 48000), (24, 6, 44100), (32, 1, 96000), (32, 2, 48000)]


@pytest.mark.parametrize("block", [1, 480, 4096, 777])
@pytest.mark.parametrize("bits,channels,rate", LAYOUTS)
@pytest.mark.parametrize("place", ["out-of-place", "in-place", "into-out"])
def test_blocks_match_the_command(files, bits, channels, rate, block, place):
    x = signal(rate, channels, bits, seconds=0.3)
    want, report = files.run(files.write("in.wav", x, rate, bits), files.folder + "/out.wav",
                             "--block-frames", str(block))
    stream = dcr.Stream(rate, channels, SAMPLE[bits], max_block_frames=block)
    assert stream.entry_point == report["entry_point"]
    got = []
    # Blocks of the command's length, and some longer ones that the stream
    # splits into pieces of max_block_frames as the command does.
    for b in blocks(x, [block, 3 * block, block]):
        if place == "in-place":
            b = b.copy()
            assert stream.process(b, out=b) is b
            got.append(b)
        elif place == "into-out":
            out = np.full_like(b, 12345)
            assert stream.process(b, out) is out
            got.append(out)
        else:
            before = b.copy()
            got.append(stream.process(b))
            np.testing.assert_array_equal(b, before)  # the input is untouched
    np.testing.assert_array_equal(np.concatenate(got), want)
    assert stream.went_idle == tuple(report["went_idle"])


@pytest.mark.parametrize("bits,channels,rate", LAYOUTS)
def test_odd_block_lengths_carry_the_state_on(bits, channels, rate):
    # No silence anywhere: then block boundaries change nothing, and any
    # split equals one call on the whole signal.
    x = signal(rate, channels, bits, seconds=0.2)
    x[np.abs(x.astype(np.int64)) <= (0 if bits == 16 else 65536)] = 3000 if bits == 16 else 1 << 20
    stream = dcr.Stream(rate, channels, SAMPLE[bits], max_block_frames=4096)
    got = np.concatenate([stream.process(b) for b in blocks(x, [1, 2, 3, 479, 481, 4095, 1001, 7])])
    np.testing.assert_array_equal(got, dcr.remove_dc(x, rate, SAMPLE[bits], block_frames=4096))
    assert not stream.idle


def test_reset_and_reconfigure_start_again_from_idle():
    x = signal(48000, 2, 32)
    fresh = dcr.Stream(48000, 2, "s32").process(x)
    stream = dcr.Stream(48000, 2, "s32")
    stream.process(x[:1000][::-1].copy())
    assert not stream.idle
    stream.reset()
    assert stream.idle and stream.went_idle == (0,)
    np.testing.assert_array_equal(stream.process(x), fresh)

    # A new rate picks the filter again: the high-precision one above 48 kHz.
    stream.reconfigure(96000)
    assert stream.rate == 96000 and stream.entry_point == "DCR_Process_24_High_Precision"
    np.testing.assert_array_equal(stream.process(x), dcr.Stream(96000, 2, "s32").process(x))

    # A new channel count: a new layout, one instance per channel above two.
    stream.reconfigure(44100, 6)
    assert (stream.channels, stream.instance_count, stream.idle) == (6, 6, True)
    x6 = signal(44100, 6, 32)
    np.testing.assert_array_equal(stream.process(x6), dcr.Stream(44100, 6, "s32").process(x6))
    with pytest.raises(ValueError, match=r"shape \(frames, 6\)"):
        stream.process(x)


def test_idle_state_follows_the_blocks():
    rate = 48000  # fade-out: a 480-frame hold and a 512-frame ramp
    stream = dcr.Stream(rate, 6, "s16", max_block_frames=480)
    assert stream.idle and stream.instances_idle == (True,) * 6
    x = np.zeros((480, 6), dtype=np.int16)
    x[:, 2] = 1000
    stream.process(x)
    assert not stream.idle
    assert stream.instances_idle == (True, True, False, True, True, True)
    silence = np.zeros((480, 6), dtype=np.int16)
    stream.process(silence)
    stream.process(silence)
    assert stream.instances_idle[2] is False  # 960 frames: the ramp still runs
    stream.process(silence)
    assert stream.idle and stream.went_idle == (0, 0, 1, 0, 0, 0)


@pytest.mark.parametrize("sample,rate,entry", [("s16", 96000, "DCR_Process_24_High_Precision"),
                                               ("s32", 48000, "DCR_Process_24"),
                                               ("s24_low", 48001, "DCR_Process_24_High_Precision"),
                                               ("s24_high", 44100, "DCR_Process_24")])
def test_attributes(sample, rate, entry):
    s = dcr.Stream(rate, 2, sample)
    assert (s.rate, s.channels, s.sample, s.wide, s.entry_point) == (rate, 2, sample, sample == "s16", entry)
    assert s.dtype == (np.int16 if sample == "s16" else np.int32)
    assert s.max_block_frames == dcr.DEFAULT_MAX_BLOCK_FRAMES
    assert repr(s).startswith("dcr.Stream(rate=") and "wide" not in repr(s)
    assert "wide=False" in repr(dcr.Stream(rate, 2, "s16", wide=False))
    assert dcr.Stream(rate, 2, sample, wide=False).entry_point == ("DCR_Process" if sample == "s16" else entry)
