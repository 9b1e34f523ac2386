# SPDX-License-Identifier: MIT
"""dcr.remove_dc over the prepared recordings, as a user calls it.

    python_host.py SETTING INDEX DIR

For each line of INDEX (NNNN, rate, channels, frames, path; tab-separated),
DIR/NNNN.wav is read, filtered by dcr.remove_dc at its defaults (SETTING
default) or with wide=False (exact) or wide=True (wide), and written as
DIR/NNNN.out.wav.
"""
import sys
import wave

import numpy as np

import dcr


def main(setting, index, folder):
    options = {"default": {}, "exact": {"wide": False}, "wide": {"wide": True}}[setting]
    with open(index, encoding="utf-8") as lines:
        for line in lines:
            number, rate, channels = line.split("\t")[:3]
            rate, channels = int(rate), int(channels)
            with wave.open(f"{folder}/{number}.wav", "rb") as w:
                samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)
            samples = samples.reshape(-1, channels)
            out = dcr.remove_dc(samples[:, 0] if channels == 1 else samples, rate, **options)
            with wave.open(f"{folder}/{number}.out.wav", "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(np.ascontiguousarray(out, dtype="<i2").tobytes())


if __name__ == "__main__":
    main(*sys.argv[1:])
