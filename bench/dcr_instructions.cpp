// SPDX-License-Identifier: MIT
// Runs one entry point, through the library or through the plain scalar
// reference, on blocks of signal, so that valgrind --tool=callgrind can count
// the instructions per sample of each (scripts/instructions). Timing-free:
// the counts repeat exactly for the same binary and arguments.
//
//   dcr_instructions ENTRY CHANNELS lib|ref FRAMES BLOCKS
//   ENTRY: 16 (DCR_Process), 32 (DCR_Process_24), hp (DCR_Process_24_High_Precision)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_entries.h"
#include "dcr.h"

using dcr_bench::Entry;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: dcr_instructions 16|32|hp CHANNELS lib|ref FRAMES BLOCKS\n");
        return 2;
    }
    const std::string name = argv[1];
    const uint32_t channels = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const bool ref = std::string(argv[3]) == "ref";
    const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const long blocks = std::strtol(argv[5], nullptr, 10);
    const Entry entry = name == "16" ? Entry::k16 : name == "32" ? Entry::k24 : Entry::kHp;
    const size_t samples = size_t{frames} * channels;
    if ((name != "16" && name != "32" && name != "hp") || (channels != 1 && channels != 2) ||
        samples * dcr_bench::sample_bytes(entry) > UINT32_MAX) {
        std::fprintf(stderr, "dcr_instructions: bad arguments\n");
        return 2;
    }

    const std::vector<unsigned char> in = dcr_bench::make_block(entry, samples, true);
    std::vector<unsigned char> out(in.size());
    alignas(16) unsigned char handle[DCR_BUFFER_SIZE];
    DCR_Open(handle, channels, entry == Entry::kHp ? 96000 : 48000, 0);

    uint32_t check = 0;
    for (long b = 0; b < blocks; ++b) {
        uint32_t ib = static_cast<uint32_t>(in.size()), ob = ib;
        check += ref ? dcr_bench::process<true>(entry, handle, in.data(), &ib, out.data(), &ob)
                     : dcr_bench::process<false>(entry, handle, in.data(), &ib, out.data(), &ob);
    }
    std::printf("%u\n", check + (out.empty() ? 0u : out[0]));
    return 0;
}
