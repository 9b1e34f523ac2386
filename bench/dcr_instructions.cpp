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
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: dcr_instructions 16|32|hp CHANNELS lib|ref FRAMES BLOCKS\n");
        return 2;
    }
    const std::string entry = argv[1];
    const uint32_t channels = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const bool ref = std::string(argv[3]) == "ref";
    const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const long blocks = std::strtol(argv[5], nullptr, 10);
    const bool wide = entry != "16";
    const size_t samples = size_t{frames} * channels, width = wide ? 4 : 2;
    if ((entry != "16" && entry != "32" && entry != "hp") || (channels != 1 && channels != 2) ||
        samples * width > UINT32_MAX) {
        std::fprintf(stderr, "dcr_instructions: bad arguments\n");
        return 2;
    }

    // The benchmarks' signal: noise well inside the range.
    std::vector<unsigned char> in(samples * width), out(in.size());
    std::mt19937 rng(1);
    for (size_t i = 0; i < samples; ++i) {
        if (wide) {
            const int32_t v = static_cast<int32_t>(rng() >> 1) - (1 << 30);
            std::memcpy(&in[i * 4], &v, 4);
        } else {
            const int16_t v = static_cast<int16_t>(static_cast<int32_t>(rng() % 32768) - 16384);
            std::memcpy(&in[i * 2], &v, 2);
        }
    }
    alignas(16) unsigned char handle[DCR_BUFFER_SIZE];
    DCR_Open(handle, channels, entry == "hp" ? 96000 : 48000, 0);

    const auto* i16 = reinterpret_cast<const int16_t*>(in.data());
    const auto* i32 = reinterpret_cast<const int32_t*>(in.data());
    auto* o16 = reinterpret_cast<int16_t*>(out.data());
    auto* o32 = reinterpret_cast<int32_t*>(out.data());
    uint32_t check = 0;
    for (long b = 0; b < blocks; ++b) {
        uint32_t ib = static_cast<uint32_t>(in.size()), ob = ib;
        if (entry == "16") {
            check += ref ? dcr_ref::Process(handle, i16, &ib, o16, &ob) : DCR_Process(handle, i16, &ib, o16, &ob);
        } else if (entry == "32") {
            check += ref ? dcr_ref::Process_24(handle, i32, &ib, o32, &ob)
                         : DCR_Process_24(handle, i32, &ib, o32, &ob);
        } else {
            check += ref ? dcr_ref::Process_24_High_Precision(handle, i32, &ib, o32, &ob)
                         : DCR_Process_24_High_Precision(handle, i32, &ib, o32, &ob);
        }
    }
    std::printf("%u\n", check + (out.empty() ? 0u : out[0]));
    return 0;
}
