// SPDX-License-Identifier: MIT
// A C++17 host built against an installed libdcr through dcr.hpp: a 6-channel
// 16-bit stream (one mono instance per channel) and a 24-bit stereo stream,
// each checked on the first outputs of a constant input.
#include <dcr.hpp>

#include <cstdio>

int main() {
    int16_t six[4 * 6];
    for (int i = 0; i < 4 * 6; ++i) six[i] = 16384;
    dcr::Stream s16(dcr::Sample::s16, 6, 48000, 2);  // the 4 frames go in two pieces
    const bool ok16 = s16.process(six, 4) == 4 && six[0] == 16383 && six[5] == 16383 && six[23] == 16377;

    int32_t two[2 * 2] = {0x400000, -0x400000, 0x400000, -0x400000};  // 24-bit, low bytes
    dcr::Stream s24(dcr::Sample::s24_low, 2, 96000, 64);
    const bool ok24 = s24.process(two, 2) == 2 && two[0] > 0 && two[0] < 0x400000 && two[1] == -two[0] &&
                      s24.entry_point() == dcr::EntryPoint::process_24_high_precision;
    std::printf("libdcr %s C++ consumer: %s (%d %d, %d %d)\n", DCR_VERSION_STRING, ok16 && ok24 ? "ok" : "WRONG",
                six[0], six[23], static_cast<int>(two[0]), static_cast<int>(two[1]));
    return ok16 && ok24 ? 0 : 1;
}
