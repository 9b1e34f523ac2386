# SPDX-License-Identifier: MIT
from typing import Literal, Optional, SupportsIndex, Tuple, TypeVar, Union

import numpy as np
import numpy.typing as npt

SampleName = Literal["s16", "s32", "s24_low", "s24_high"]
_Signal = TypeVar("_Signal", npt.NDArray[np.int16], npt.NDArray[np.int32],
                  npt.NDArray[np.float32], npt.NDArray[np.float64])
_Block = TypeVar("_Block", npt.NDArray[np.int16], npt.NDArray[np.int32])

DEFAULT_MAX_BLOCK_FRAMES: int
__version__: str

class Stream:
    """Interleaved audio through libdcr block by block, the filter and
    silence state carried from one block to the next.

    rate in Hz (any integral number: int or a numpy integer); channels 1 or
    more (mono and stereo through one library instance, wider layouts one
    mono instance per channel); sample "s16" (int16 blocks) or "s32",
    "s24_low", "s24_high" (int32 blocks); wide (default True) takes s16
    samples through the 32-bit filter, which removes any offset, and
    wide=False through DCR_Process bit for bit, whose rounding can hold a
    constant output from -4095 to 4096 (32-bit formats ignore it); a block
    longer than max_block_frames (default 65536) is processed in pieces of
    that many frames and a remainder.
    """

    def __init__(self, rate: SupportsIndex, channels: SupportsIndex, sample: SampleName = "s16",
                 wide: bool = True, max_block_frames: Optional[SupportsIndex] = None) -> None: ...
    def process(self, block: _Block, out: Optional[_Block] = None) -> _Block:
        """Filters one block of shape (frames,) for mono or (frames, channels)
        and returns the output: a new array, or `out` (the block itself for in
        place, or a writable C-contiguous array of the block's dtype and
        shape that does not overlap it). TypeError or ValueError, with
        nothing written, for anything else. Releases the GIL while the
        library runs; calls on one Stream must not overlap (the idle
        attributes, read meanwhile, give the state as of the last finished
        call)."""
    def reset(self) -> None:
        """Starts again from idle with cleared histories."""
    def reconfigure(self, rate: SupportsIndex, channels: Optional[SupportsIndex] = None) -> None:
        """Starts again from idle at a new rate (and channel count)."""
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def sample(self) -> SampleName: ...
    @property
    def wide(self) -> bool:
        """Whether s16 samples take the 32-bit filter (False for 32-bit formats)."""
    @property
    def max_block_frames(self) -> int: ...
    @property
    def dtype(self) -> np.dtype: ...
    @property
    def entry_point(self) -> Literal["DCR_Process", "DCR_Process_24", "DCR_Process_24_High_Precision"]: ...
    @property
    def instance_count(self) -> int: ...
    @property
    def idle(self) -> bool:
        """True when every instance is idle: at the start, after reset() or
        reconfigure(), and once silence has run the fade-out to its end."""
    @property
    def instances_idle(self) -> Tuple[bool, ...]: ...
    @property
    def went_idle(self) -> Tuple[int, ...]:
        """How many times each instance went idle after being active."""

def remove_dc(signal: _Signal, rate: SupportsIndex, sample: Optional[SampleName] = None,
              block_frames: Optional[SupportsIndex] = None, wide: bool = True) -> _Signal:
    """Removes the DC offset from a whole signal of shape (frames,) or
    (frames, channels) and returns a new array of its dtype and shape, the
    output of `dcr --wide IN OUT` on the same samples. At most 1024
    channels, and above 2 channels no more channels than frames (pass x.T
    for a (channels, frames) array). int16 is "s16" through the 32-bit
    filter (wide=False: DCR_Process's own bits), int32 is "s32" unless
    sample says "s24_high" (24-bit files as soundfile reads them) or
    "s24_low"; float32 and float64 follow the LV2 plugin's rule.
    block_frames defaults to 10 ms at the rate (rate // 100)."""
