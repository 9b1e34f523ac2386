/* SPDX-License-Identifier: MIT */
// 24-bit little-endian PCM bytes to and from 32-bit samples, the way
// libsndfile's integer reads and writes take them: a sample's three bytes
// are the top three of the 32-bit one, whose low byte is zero when read and
// dropped when written. For files read and written raw, in large blocks.
#ifndef DCR_TOOL_PCM24_H
#define DCR_TOOL_PCM24_H

#include <cstddef>
#include <cstdint>

namespace dcrtool {

// `count` samples from 3 * count bytes.
void unpack24(const unsigned char* in, int32_t* out, size_t count);
// `count` samples into 3 * count bytes.
void pack24(const int32_t* in, unsigned char* out, size_t count);
// The same on the portable loops, whatever the processor has (for tests).
void unpack24_portable(const unsigned char* in, int32_t* out, size_t count);
void pack24_portable(const int32_t* in, unsigned char* out, size_t count);

}  // namespace dcrtool

#endif  // DCR_TOOL_PCM24_H
