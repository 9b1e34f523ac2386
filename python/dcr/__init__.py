# SPDX-License-Identifier: MIT
"""libdcr's fixed-point DC-offset removal for numpy arrays.

dcr.remove_dc(signal, rate) filters a whole signal in 10 ms blocks and gives
the same samples as `dcr --wide` on a file holding them; dcr.Stream carries
the filter and silence state from block to block, as a host calling the C
library does. Integer samples come out bit-exact; int16 samples take the
32-bit filter unless wide=False asks for DCR_Process's own bits; float32 and
float64 follow the LV2 plugin's conversion rule, so Python and the plugin
give the same numbers.
"""
from ._dcr import DEFAULT_MAX_BLOCK_FRAMES, Stream, __version__, remove_dc

__all__ = ["Stream", "remove_dc", "DEFAULT_MAX_BLOCK_FRAMES", "__version__"]
