#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the fuzzers' seed corpora: fuzz/corpus/calls/ (call scripts in the
format calls_fuzzer.cpp reads) and fuzz/corpus/file/ (tiny WAV, AIFF and FLAC
files for the dcr command, plus a few damaged ones). Deterministic; run it
again after changing the script format and commit the result."""

import base64
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- call scripts -----------------------------------------------------------

ODD_CHANNELS = {0: 0, 3: 1, 255: 2, 0x80000000: 3, 0xFFFFFFFF: 4}
RATES = [192000, 96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
         8000, 0, 48001, 1, 0x7FFFFFFF, 0x80000000]


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def channels(c):
    if c == 1:
        return bytes([0])
    if c == 2:
        return bytes([100])
    if c in ODD_CHANNELS:
        j = ODD_CHANNELS[c]
        return bytes([next(v for v in range(200, 255) if v % 6 == j)])
    return bytes([next(v for v in range(200, 255) if v % 6 == 5)]) + u32(c)


def rate(r):
    if r in RATES:
        return bytes([RATES.index(r)])
    if r == 0xFFFFFFFF:
        return bytes([255])
    return bytes([240]) + u32(r)


def op_open(inst, ch, r, user=0, prefill=0, off=0, post=0, seed=0, fill=b"", reuse=False):
    b = bytes([0, inst, int(reuse) | (prefill << 1)])
    if not reuse:
        b += bytes([off, post, seed])
        if prefill == 3:
            b += (fill + bytes(128))[:128]
    return b + channels(ch) + rate(r) + u32(user)


def op_reconfig(inst, ch, r, user=0):
    return bytes([1, inst]) + channels(ch) + rate(r) + u32(user)


def op_process(entry, inst, length, mode, value=0, seed=1, repeats=1, counts=0, extra=0,
               in_place=False, in_off=0, out_off=0, in_post=None, out_post=None, raw=b""):
    flags = counts | (4 if in_place else 0) | (8 if in_post is not None else 0) \
        | (16 if out_post is not None else 0) | ((repeats - 1) << 5)
    b = bytes([2 + entry, inst, flags]) + u16(length) + u32(extra) + bytes([in_off])
    if not in_place:
        b += bytes([out_off])
    if in_post is not None:
        b += bytes([in_post])
    if out_post is not None:
        b += bytes([out_post])
    return b + bytes([mode]) + u32(value) + u32(seed) + raw


def op_close(inst):
    return bytes([7, inst])


def op_rejected(inst, entry, which, ib, ob):
    return bytes([8, inst, entry, which]) + u16(ib) + u16(ob)


def op_sizes(at=3):
    return bytes([9, at]) + channels(2) + rate(48000)


# Data modes: 0 raw script bytes, 1 silence, 2 quiet, 3 noise, 4 constant,
# 5 one spike, 6 full scale alternating, 7 constant with small noise.
SILENCE, QUIET, NOISE, CONST, SPIKE, FULL, DC = 1, 2, 3, 4, 5, 6, 7


def call_seeds():
    seeds = {}
    # Mono 48 kHz, 16-bit: signal, then silence through a complete fade-out
    # and on into the idle pass-through.
    seeds["mono16_fade"] = (op_open(0, 1, 48000) + op_process(0, 0, 960, NOISE, seed=5)
                            + op_process(0, 0, 960, SILENCE, repeats=8))
    # Stereo 44.1 kHz through DCR_Process_24 with a trailing partial sample,
    # in place, at odd offsets, with canaries after both buffers.
    seeds["stereo24_odd_inplace"] = (
        op_open(0, 2, 44100, off=3, post=5) + op_process(1, 0, 4099, DC, value=3000000, seed=9,
                                                         in_place=True, in_off=7, in_post=4)
        + op_process(1, 0, 4102, QUIET, repeats=4, counts=1, extra=12345, in_off=1, out_off=2,
                     in_post=3, out_post=0))
    # 96 kHz stereo high precision: full scale, then quiet input into a fade.
    seeds["hp96_fullscale"] = (op_open(1, 2, 96000, post=0) + op_process(2, 1, 2048, FULL)
                               + op_process(2, 1, 8192, QUIET, seed=3, repeats=2, counts=2, extra=77))
    # 192 kHz mono: constant DC, reconfiguration half way through the fade.
    seeds["hp192_reconfig"] = (op_open(0, 1, 192000) + op_process(2, 0, 4000, CONST, value=0x40000000)
                               + op_process(2, 0, 8000, SILENCE) + op_reconfig(0, 2, 11025, 5)
                               + op_process(0, 0, 801, SPIKE, value=17, seed=2, repeats=3))
    # Two instances interleaved, one with an unusable channel count, and the
    # rejected calls.
    seeds["two_instances_rejected"] = (
        op_open(0, 2, 48000, prefill=1) + op_open(1, 3, 48000, prefill=2)
        + op_process(0, 0, 64, NOISE) + op_process(0, 1, 64, NOISE)
        + op_rejected(0, 0, 0, 16, 16) + op_rejected(0, 1, 1, 16, 16) + op_rejected(0, 2, 2, 8, 8)
        + op_rejected(0, 0, 3, 4, 4) + op_rejected(0, 1, 4, 0, 4) + op_rejected(1, 2, 5, 9, 9)
        + op_reconfig(1, 0xFFFFFFFF, 0) + op_process(1, 1, 32, NOISE) + op_sizes()
        + op_close(0) + op_open(0, 1, 0, reuse=True) + op_process(0, 0, 3, NOISE))
    # Leftover bytes: a noisy buffer, odd rates, then a reopen in place.
    seeds["hostile_open"] = (
        op_open(0, 0x80000000, 0xFFFFFFFF, prefill=3, off=5, post=1, fill=bytes(range(7, 255, 2)))
        + op_process(1, 0, 16, NOISE) + op_open(0, 1, 7999, reuse=True)
        + op_process(1, 0, 400, NOISE, repeats=2) + op_process(2, 0, 12, SILENCE)
        + op_open(0, 2, 0x7FFFFFFF, reuse=True) + op_process(0, 0, 6, 0, raw=bytes([1, 0, 0, 0, 0, 0x80])))
    return seeds


# ---- sound files ------------------------------------------------------------

def samples(frames, chans, bits, dc_fraction=0.25, silence_from=None):
    """A tone on a DC offset, interleaved, as signed ints of the given width."""
    full = (1 << (bits - 1)) - 1
    out = []
    for n in range(frames):
        for c in range(chans):
            if silence_from is not None and n >= silence_from:
                out.append(0)
                continue
            v = dc_fraction * full + 0.4 * full * math.sin(2 * math.pi * (n + 3 * c) / 11)
            out.append(max(-full - 1, min(full, int(round(v)))))
    return out


def pcm_le(values, bits):
    b = bytearray()
    for v in values:
        if bits == 8:
            b.append((v + 128) & 0xFF)  # WAV 8-bit is unsigned
        else:
            b += (v & ((1 << bits) - 1)).to_bytes(bits // 8, "little")
    return bytes(b)


def wav(rate_hz, chans, bits, values, extensible=False, data_size=None, chunks=b""):
    data = pcm_le(values, bits)
    block = chans * bits // 8
    if extensible:
        fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, chans, rate_hz, rate_hz * block, block, bits, 22, bits,
                          (1 << chans) - 1, 1, b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
    else:
        fmt = struct.pack("<HHIIHH", 1, chans, rate_hz, rate_hz * block, block, bits)
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + u32(len(fmt)) + fmt + chunks + b"data" + u32(size) + data
    return b"RIFF" + u32(len(body)) + body


def riff_chunk(chunk_id, body):
    """The chunk with its body's own size and, after an odd body, its pad byte."""
    return chunk_id + u32(len(body)) + body + b"\0" * (len(body) % 2)


def cue_points(*offsets):
    points = b"".join(u32(i + 1) + u32(0) + b"data" + u32(0) + u32(0) + u32(o) for i, o in enumerate(offsets))
    return riff_chunk(b"cue ", u32(len(offsets)) + points)


def ieee_extended(x):
    e = int(math.floor(math.log2(x)))
    mantissa = int(x * (1 << (63 - e)))
    return struct.pack(">HQ", 16383 + e, mantissa)


def aiff(rate_hz, chans, bits, values):
    frames = len(values) // chans
    comm = struct.pack(">hIh", chans, frames, bits) + ieee_extended(rate_hz)
    data = b"".join((v & ((1 << bits) - 1)).to_bytes(bits // 8, "big") for v in values)
    ssnd = struct.pack(">II", 0, 0) + data
    pad = b"\0" * (len(ssnd) % 2)  # chunks start at even offsets
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd + pad
    return b"FORM" + struct.pack(">I", len(body)) + body


def crc8(data):
    c = 0
    for byte in data:
        c ^= byte
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
    return c


def crc16(data):
    c = 0
    for byte in data:
        c ^= byte << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x8005) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c


def flac16(rate_hz, chans, values, block=32):
    """16-bit FLAC with verbatim subframes: no prediction, every sample stored."""
    frames = len(values) // chans
    info = struct.pack(">HH", block, block)  # min and max block size
    info += bytes(6)  # frame sizes unknown
    packed = rate_hz << 44 | (chans - 1) << 41 | (16 - 1) << 36 | frames
    info += packed.to_bytes(8, "big") + bytes(16)  # no MD5
    out = bytearray(b"fLaC" + bytes([0x80, 0, 0, len(info)]) + info)
    for number, start in enumerate(range(0, frames, block)):
        n = min(block, frames - start)
        header = bytearray([0xFF, 0xF8, 0x60, ((1 if chans == 2 else 0) << 4) | (0b100 << 1), number, n - 1])
        header.append(crc8(header))
        frame = bytearray(header)
        for c in range(chans):
            frame.append(0x02)  # verbatim subframe, no wasted bits
            for i in range(start, start + n):
                frame += (values[i * chans + c] & 0xFFFF).to_bytes(2, "big")
        frame += crc16(frame).to_bytes(2, "big")
        out += frame
    return bytes(out)


def file_seeds():
    s = {}
    s["mono16_48k.wav"] = wav(48000, 1, 16, samples(64, 1, 16, silence_from=40))
    s["stereo16_44k.wav"] = wav(44100, 2, 16, samples(40, 2, 16))
    s["stereo24_96k.wav"] = wav(96000, 2, 24, samples(30, 2, 24, silence_from=20))
    s["mono32_192k.wav"] = wav(192000, 1, 32, samples(48, 1, 32))
    # 8000 Hz and other unlisted rates fade out after 80 + 128 silent frames,
    # which a small file can hold.
    s["mono8_8k_fade.wav"] = wav(8000, 1, 8, samples(60, 1, 8, silence_from=40) + [0] * 230)
    s["mono16_8k_fade.wav"] = wav(8000, 1, 16, samples(30, 1, 16, silence_from=20) + [0] * 220)
    s["mono24_64k_fade.aiff"] = aiff(64000, 1, 24, samples(30, 1, 24, silence_from=20) + [0] * 220)
    s["quad16_extensible.wav"] = wav(22050, 4, 16, samples(16, 4, 16), extensible=True)
    s["truncated.wav"] = wav(48000, 2, 16, samples(20, 2, 16), data_size=4000)
    s["stereo16_32k.aiff"] = aiff(32000, 2, 16, samples(40, 2, 16))
    s["mono24_11k.aiff"] = aiff(11025, 1, 24, samples(50, 1, 24))
    s["mono16_48k.flac"] = flac16(48000, 1, samples(70, 1, 16, silence_from=50))
    s["stereo16_16k.flac"] = flac16(16000, 2, samples(40, 2, 16))
    # An odd-sized sound chunk and its pad byte; a rate FLAC's encoder refuses.
    s["mono8_odd.aiff"] = aiff(22050, 1, 8, samples(45, 1, 8))
    s["mono16_403k.flac"] = flac16(403026, 1, samples(40, 1, 16))
    # What a field recorder writes beside the audio: bext, LIST INFO, cue
    # points, their labels (the last one of odd size, the list not a whole
    # number of words) and iXML, which the command copies.
    bext = b"take".ljust(256, b"\0") + b"recorder".ljust(32, b"\0") + bytes(58) + u16(1) + bytes(254)
    info = riff_chunk(b"LIST", b"INFO" + riff_chunk(b"INAM", b"A title\0"))
    labels = riff_chunk(b"LIST", b"adtl" + riff_chunk(b"labl", u32(1) + b"first\0") +
                        riff_chunk(b"labl", u32(2) + b"second one\0"))
    ixml = riff_chunk(b"iXML", b"<BWFXML><NOTE>take 3</NOTE></BWFXML>")
    s["stereo16_48k_metadata.wav"] = wav(48000, 2, 16, samples(40, 2, 16),
                                          chunks=riff_chunk(b"bext", bext) + info + cue_points(5, 30) + labels + ixml)
    return s


def write(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    write(os.path.join(out, "calls"), {k + ".bin": v for k, v in call_seeds().items()})
    write(os.path.join(out, "file"), file_seeds())


if __name__ == "__main__":
    main()
