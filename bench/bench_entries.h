// What the benchmark and the instruction-count driver share: the entry
// points, the blocks they run on, and one call through the library or
// through the plain reference model.
#ifndef DCR_BENCH_ENTRIES_H
#define DCR_BENCH_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"

namespace dcr_bench {

enum class Entry { k16, k24, kHp };

inline size_t sample_bytes(Entry e) { return e == Entry::k16 ? 2 : 4; }

// Block contents: signal (noise well inside the range, so the clamp stays
// rare as in real audio) or silence (low-level noise within the silent range
// for 32-bit samples, zeros for 16-bit).
inline std::vector<unsigned char> make_block(Entry e, size_t samples, bool signal) {
    std::mt19937 rng(1);
    std::vector<unsigned char> bytes(samples * sample_bytes(e));
    for (size_t i = 0; i < samples; ++i) {
        if (e == Entry::k16) {
            const int16_t v = signal ? static_cast<int16_t>(static_cast<int32_t>(rng() % 32768) - 16384) : 0;
            std::memcpy(&bytes[i * 2], &v, 2);
        } else {
            const int32_t v = signal ? static_cast<int32_t>(rng() >> 1) - (1 << 30)
                                     : static_cast<int32_t>(rng() % 131072) - 65536;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    }
    return bytes;
}

template <bool Ref>
inline uint32_t process(Entry e, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    const auto* i16 = reinterpret_cast<const int16_t*>(in);
    const auto* i32 = reinterpret_cast<const int32_t*>(in);
    auto* o16 = reinterpret_cast<int16_t*>(out);
    auto* o32 = reinterpret_cast<int32_t*>(out);
    if constexpr (Ref) {
        switch (e) {
            case Entry::k16: return dcr_ref::Process(h, i16, ib, o16, ob);
            case Entry::k24: return dcr_ref::Process_24(h, i32, ib, o32, ob);
            case Entry::kHp: return dcr_ref::Process_24_High_Precision(h, i32, ib, o32, ob);
        }
    } else {
        switch (e) {
            case Entry::k16: return DCR_Process(h, i16, ib, o16, ob);
            case Entry::k24: return DCR_Process_24(h, i32, ib, o32, ob);
            case Entry::kHp: return DCR_Process_24_High_Precision(h, i32, ib, o32, ob);
        }
    }
    return 0;
}

}  // namespace dcr_bench

#endif  // DCR_BENCH_ENTRIES_H
