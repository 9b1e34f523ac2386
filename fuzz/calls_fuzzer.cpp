// SPDX-License-Identifier: MIT
// Call-script fuzzer: the input is read as a script of calls on two instances
// (open, reconfigure, close, process through any entry point, rejected calls).
// Every call is made on the library and on the scalar reference model with
// identical buffers, and everything is compared: results, both counts, every
// byte of the output buffer and of the working buffer. Each buffer sits at a
// script-chosen offset inside an allocation that ends either exactly at its
// last byte (so AddressSanitizer flags a one-byte overrun) or after a run of
// canary bytes that must come back untouched. The contract is also checked
// on its own, so a fault shared by both models is still caught.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
#include "dcr_state.h"

namespace {

// The largest block the harness owns: room for a full fade-out within a few
// calls, and a trailing partial sample.
constexpr size_t kMaxBlock = 8192 + 3;
// Upper bound for the offsets before a block and for the canary run after it. Offsets drawn modulo
// this reach 15, so handles and sample pointers are often misaligned for their element type.
constexpr size_t kMaxPad = 16;

// Prints one line and aborts, so the fuzzing engine records the current input as a crash. It never
// returns, so callers carry on as if the checked condition held.
[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("calls_fuzzer: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// The script: bytes read in order, zeros once it runs out.
class Script {
  public:
    // Keeps pointers into the caller's bytes without copying, so the input must outlive the
    // script.
    Script(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    // Past the end this returns 0 and does not advance, so an operation that starts near the end
    // of the input still gets all its arguments.
    uint8_t u8() { return p_ == end_ ? 0 : *p_++; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t{u16()} | (uint32_t{u16()} << 16); }
    void bytes(unsigned char* dst, size_t n) {
        for (size_t i = 0; i < n; ++i) dst[i] = u8();
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Xorshift generator that expands a 32-bit script value into a whole block, so long blocks cost
// few input bytes and the same input repeats the same samples.
class Rng {
  public:
    // The added 1 turns seed 0 into state 1. A zero state would stay zero through every shift and
    // xor.
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }

  private:
    uint64_t s_;
};

// Canary bytes differ from position to position, so a shifted copy of the
// surroundings does not pass for them. A table makes filling cheap.
constexpr size_t kPatternSize = 256 + kMaxBlock + 2 * kMaxPad + DCR_BUFFER_SIZE;
// The multiplier 151 is odd, so any 256 consecutive table bytes are all different, and a copy
// shifted by less than 256 differs at every position. The size leaves room for the largest start
// offset, 255, plus the largest region filled from it. The table is built once and only read
// afterwards.
const unsigned char* pattern() {
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(kPatternSize);
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i * 151u + 0x5Bu);
        return t;
    }();
    return table.data();
}

// The seed is a start index into the table, so byte i of the area becomes pattern()[seed + i]. A
// check must use the same seed and count from the same start. The guard keeps the null pointer of
// an empty vector out of memcpy.
void fill_canaries(unsigned char* dst, size_t n, uint8_t seed) {
    if (n > 0) std::memcpy(dst, pattern() + seed, n);
}

// About four in five draws give a valid count. From 200 up, the remainder by 6 selects an odd
// value or, at 5, a raw one: 204 gives 0 channels, 200 gives 255, and 203 reads four more script
// bytes.
uint32_t pick_channels(Script& s) {
    const uint8_t v = s.u8();
    if (v < 100) return 1;
    if (v < 200) return 2;
    static const uint32_t odd[] = {0, 3, 255, 0x80000000u, 0xFFFFFFFFu};
    return v % 6 < 5 ? odd[v % 6] : s.u32();
}

// The first 240 byte values spread evenly over the 16 table entries, 15 each. 240 to 254 read a
// raw rate from the script, and 255 gives the largest value.
uint32_t pick_rate(Script& s) {
    static const uint32_t rates[] = {192000, 96000, 48000, 44100,  32000,       24000,
                                     22050,  16000, 12000, 11025,  8000,        0,
                                     48001,  1,     0x7FFFFFFFu, 0x80000000u};
    const uint8_t v = s.u8();
    if (v < 240) return rates[v % 16];
    return v == 255 ? 0xFFFFFFFFu : s.u32();
}

// A working buffer: arena holds the library's 128 bytes at offset `off`
// between canary bytes (none after them when the allocation ends there);
// ref holds the reference model's copy.
struct Instance {
    // Gates every call that passes this handle. It is set only after both models have opened their
    // buffers, so the record is never processed before it has been initialised.
    bool open = false;
    std::vector<unsigned char> arena;
    size_t off = 0;
    // Start index of this arena's canaries. It has to stay unchanged as long as the arena does,
    // because check() rebuilds the expected bytes from it.
    uint8_t seed = 0;
    unsigned char ref[DCR_BUFFER_SIZE];

    unsigned char* lib() { return arena.data() + off; }

    // Needs an arena filled by open(). Canaries were laid over the whole arena from its start, so
    // the bytes after the buffer are compared at the same index, off + DCR_BUFFER_SIZE, in the
    // expected pattern. The working buffer is then compared whole, so bytes that carry no state
    // must match the reference too.
    void check(const char* when) {
        const unsigned char* expect = pattern() + seed;
        const size_t after = off + DCR_BUFFER_SIZE;
        if (std::memcmp(arena.data(), expect, off) != 0 ||
            std::memcmp(arena.data() + after, expect + after, arena.size() - after) != 0)
            fail("%s: a byte around the working buffer changed", when);
        if (std::memcmp(lib(), ref, DCR_BUFFER_SIZE) != 0) {
            const size_t i = static_cast<size_t>(std::mismatch(lib(), lib() + DCR_BUFFER_SIZE, ref).first - lib());
            fail("%s: working buffer byte %zu is 0x%02x, reference 0x%02x", when, i, lib()[i], ref[i]);
        }
    }
};

// Copied out with memcpy because the record may sit at any byte offset, where reading through a
// DCR_State pointer would be misaligned.
uint32_t record_channels(const unsigned char* record) {
    uint32_t c;
    std::memcpy(&c, record + offsetof(DCR_State, channels), sizeof c);
    return c;
}

uint32_t record_idle(const unsigned char* record) {
    uint32_t v;
    std::memcpy(&v, record + offsetof(DCR_State, idle), sizeof v);
    return v;
}

// The harness's own definition of silence, kept apart from both models. A 16-bit sample is silent
// only at 0, while a 32-bit one is silent from -65536 to 65535, so 65536 is signal and -65536 is
// not. A trailing partial sample is ignored.
bool block_has_signal(const unsigned char* in, size_t bytes, size_t width) {
    for (size_t i = 0; i + width <= bytes; i += width) {
        if (width == 2) {
            int16_t x;
            std::memcpy(&x, in + i, 2);
            if (x != 0) return true;
        } else {
            int32_t x;
            std::memcpy(&x, in + i, 4);
            if (x < -65536 || x > 65535) return true;
        }
    }
    return false;
}

// Fills a block with one of eight kinds of signal. Mode 0 takes the bytes straight from the
// script, which gives the fuzzer full control; the others derive them from value and rng.
void fill_samples(Script& s, Rng& rng, uint8_t mode, uint32_t value, unsigned char* dst,
                  size_t bytes, size_t width) {
    if (mode % 8 == 0) {
        s.bytes(dst, bytes);
        return;
    }
    const size_t samples = bytes / width;
    // The spike position wraps into the block. A block shorter than one sample has no position,
    // and the test avoids a division by zero.
    const size_t spike = samples > 0 ? value % samples : 0;
    const int64_t full_max = width == 2 ? INT16_MAX : INT32_MAX;
    for (size_t i = 0; i < samples; ++i) {
        // Drawn for every sample, even in modes that ignore it, so the generator advances equally
        // in all modes except 0.
        const uint64_t r = rng.next();
        int64_t x = 0;
        switch (mode % 8) {
            case 1: break;  // silence
            case 2:         // within the 32-bit silence range; for 16-bit, rare +-1 among zeros
                // For 32-bit samples the remainder covers exactly -65536 to 65535, both edges of
                // the silence range included. For 16-bit, about one sample in 64 is nonzero, and
                // bit 8 of the draw decides between -1 and 1.
                x = width == 4 ? static_cast<int64_t>(r % 131072) - 65536
                               : (r % 64 == 0 ? static_cast<int64_t>(r >> 8 & 1) * 2 - 1 : 0);
                break;
            case 3: x = static_cast<int64_t>(r); break;  // full-range noise
            case 4: x = static_cast<int32_t>(value); break;  // constant
            case 5: x = i == spike ? static_cast<int64_t>(r) : 0; break;  // one spike in silence
            // Even samples get the maximum and odd ones the minimum, for example 32767 then
            // -32768, the largest step a sample can make. In interleaved stereo this puts one
            // constant extreme on each channel.
            case 6: x = i % 2 == 0 ? full_max : -full_max - 1; break;  // full scale, alternating
            default: x = static_cast<int32_t>(value) + static_cast<int64_t>(r % 512) - 256; break;
        }
        // Wider values keep their low bits.
        if (width == 2) {
            // Narrowing keeps the low 16 bits, so a constant of 0x00018000 becomes -32768.
            const int16_t v = static_cast<int16_t>(x);
            std::memcpy(dst + i * 2, &v, 2);
        } else {
            const int32_t v = static_cast<int32_t>(x);
            std::memcpy(dst + i * 4, &v, 4);
        }
    }
    // A trailing partial sample gets random bytes, even in a silent block, so its handling shows
    // up in the comparison. With 7 bytes of 4-byte samples, bytes 4 to 6 are filled here.
    for (size_t i = samples * width; i < bytes; ++i) dst[i] = static_cast<unsigned char>(rng.next());
}

// Entry 0 takes 2-byte samples, 1 and 2 take 4-byte samples. The numbering must match call_ref()
// and kEntryName, or the comparison would set different functions against each other.
uint32_t call_lib(int entry, void* h, const void* in, uint32_t* ib, void* out, uint32_t* ob) {
    switch (entry) {
        case 0: return DCR_Process(h, static_cast<const int16_t*>(in), ib, static_cast<int16_t*>(out), ob);
        case 1: return DCR_Process_24(h, static_cast<const int32_t*>(in), ib, static_cast<int32_t*>(out), ob);
        default:
            return DCR_Process_24_High_Precision(h, static_cast<const int32_t*>(in), ib,
                                                 static_cast<int32_t*>(out), ob);
    }
}

uint32_t call_ref(int entry, void* h, const void* in, uint32_t* ib, void* out, uint32_t* ob) {
    switch (entry) {
        case 0:
            return dcr_ref::Process(h, static_cast<const int16_t*>(in), ib, static_cast<int16_t*>(out), ob);
        case 1:
            return dcr_ref::Process_24(h, static_cast<const int32_t*>(in), ib, static_cast<int32_t*>(out), ob);
        default:
            return dcr_ref::Process_24_High_Precision(h, static_cast<const int32_t*>(in), ib,
                                                      static_cast<int32_t*>(out), ob);
    }
}

// A sample buffer of `len` bytes at offset `off` in an allocation with `post`
// bytes after it; everything outside [off, off + len) holds canaries.
struct Region {
    std::vector<unsigned char> bytes;
    size_t off = 0;
    size_t len = 0;
    // The vector is sized from the parameters, not from off and len, because members are
    // initialised in declaration order and bytes comes first. With post 0 the allocation ends at
    // the block's last byte.
    Region(size_t o, size_t l, size_t post, uint8_t seed) : bytes(o + l + post), off(o), len(l) {
        fill_canaries(bytes.data(), bytes.size(), seed);
    }
    unsigned char* data() { return bytes.data() + off; }
};

const char* const kEntryName[3] = {"DCR_Process", "DCR_Process_24", "DCR_Process_24_High_Precision"};

class Harness {
  public:
    // Each round consumes at least the operation byte, so the loop ends with the input. Operations
    // 2 to 6 map to entries 0, 1, 2, 0, 1: a byte of 16 gives 6, hence entry 1.
    void run(Script& s) {
        while (!s.done()) {
            ++step_;
            const uint8_t op = s.u8();
            switch (op % 10) {
                case 0: open(s); break;
                case 1: reconfig(s); break;
                case 2: case 3: case 4: case 5: case 6: process(s, (op % 10 - 2) % 3); break;
                case 7: close(s); break;
                case 8: rejected(s); break;
                default: buffer_size(s); break;
            }
        }
    }

  private:
    Instance inst_[2];
    unsigned step_ = 0;

    Instance& pick(Script& s) { return inst_[s.u8() & 1]; }
    // Yields the instance that is not under test, whose arena must stay unchanged while this one
    // is worked on.
    Instance& other(const Instance& i) { return &i == &inst_[0] ? inst_[1] : inst_[0]; }

    void open(Script& s) {
        Instance& in = pick(s);
        const uint8_t flags = s.u8();
        // Reuse opens in place over whatever earlier calls left in the buffer, even without a
        // close in between. It needs an arena from an earlier open, otherwise a new one is made.
        const bool reuse = (flags & 1) && !in.arena.empty();
        if (!reuse) {
            in.off = s.u8() % kMaxPad;
            const size_t post = s.u8() % (kMaxPad + 1);  // 0: the allocation ends with the buffer
            in.seed = s.u8();
            in.arena.assign(in.off + DCR_BUFFER_SIZE + post, 0);
            fill_canaries(in.arena.data(), in.arena.size(), in.seed);
            // Whatever the buffer held before: the library must not care.
            switch ((flags >> 1) % 4) {
                case 0: std::memset(in.lib(), 0x00, DCR_BUFFER_SIZE); break;
                case 1: std::memset(in.lib(), 0xFF, DCR_BUFFER_SIZE); break;
                case 2: std::memset(in.lib(), 0xA5, DCR_BUFFER_SIZE); break;
                default: s.bytes(in.lib(), DCR_BUFFER_SIZE); break;
            }
        }
        // The reference must start from the same bytes. Any byte that opening leaves alone would
        // otherwise differ in the whole-buffer comparison.
        std::memcpy(in.ref, in.lib(), DCR_BUFFER_SIZE);
        const uint32_t channels = pick_channels(s);
        const uint32_t rate = pick_rate(s);
        const uint32_t user = s.u32();
        const Instance& o = other(in);
        std::vector<unsigned char> other_before(o.arena);
        if (DCR_Open(in.lib(), channels, rate, user) != in.lib()) fail("step %u: DCR_Open returned another pointer", step_);
        if (dcr_ref::Open(in.ref, channels, rate, user) != in.ref) fail("step %u: reference Open returned another pointer", step_);
        in.open = true;
        in.check("DCR_Open");
        if (o.arena != other_before) fail("step %u: DCR_Open changed the other instance", step_);
    }

    void reconfig(Script& s) {
        Instance& in = pick(s);
        const uint32_t channels = pick_channels(s);
        const uint32_t rate = pick_rate(s);
        const uint32_t user = s.u32();
        // Tested after the arguments are read, so the operation takes the same script bytes
        // whether or not the instance is open.
        if (!in.open) return;
        DCR_ReConfig(in.lib(), channels, rate, user);
        dcr_ref::ReConfig(in.ref, channels, rate, user);
        in.check("DCR_ReConfig");
    }

    // No reference call is made here. Comparing against the unchanged reference copy therefore
    // requires DCR_Close to leave every byte of the working buffer as it was.
    void close(Script& s) {
        Instance& in = pick(s);
        if (!in.open) return;
        DCR_Close(in.lib());
        in.check("DCR_Close");
        in.open = false;  // the buffer keeps its bytes for a later open in place
    }

    void buffer_size(Script& s) {
        unsigned char room[12];
        // Offsets 0 to 7 cover every alignment, and the 4-byte result ends at byte 10 at the
        // latest, so at least one guard byte always follows it.
        const size_t at = s.u8() % 8;
        std::memset(room, 0xEE, sizeof room);
        DCR_GetBufferSize(reinterpret_cast<uint32_t*>(room + at));
        uint32_t size;
        std::memcpy(&size, room + at, 4);
        if (size != DCR_BUFFER_SIZE) fail("DCR_GetBufferSize stored %u", size);
        for (size_t i = 0; i < sizeof room; ++i) {
            if ((i < at || i >= at + 4) && room[i] != 0xEE) fail("DCR_GetBufferSize wrote byte %zu", i);
        }
        // The null calls have to return without crashing. Only DCR_Open has a result to check, and
        // it must be null.
        DCR_GetBufferSize(nullptr);
        if (DCR_Open(nullptr, pick_channels(s), pick_rate(s), 0) != nullptr) fail("DCR_Open(null) returned a handle");
        DCR_ReConfig(nullptr, 1, 48000, 0);
        DCR_Close(nullptr);
    }

    // Null handle, null counts or null sample pointers; also a null sample
    // pointer with L = 0, which is an ordinary empty block.
    void rejected(Script& s) {
        Instance& in = pick(s);
        const int entry = s.u8() % 3;
        // Case 0 passes a null handle, 1 a null input count, 2 a null output count, 3 a null
        // input, 4 a null output, and 5 both sample pointers null with an output count of 0.
        const uint8_t which = s.u8() % 6;
        uint32_t ib = s.u16() % (kMaxBlock + 1);
        uint32_t ob = s.u16() % (kMaxBlock + 1);
        if (which == 5) ob = 0;
        const size_t len = ib < ob ? ib : ob;
        // A closed instance can only serve the null-handle case, since the others would pass a
        // record that is not open.
        if (!in.open && which != 0) return;
        // The extra byte keeps data() non-null at length 0, so null pointers appear only where the
        // case asks for them. It also shows a write one byte past the block.
        std::vector<unsigned char> lin(len + 1, 0x11), lout(len + 1, 0x22);
        std::vector<unsigned char> rin(lin), rout(lout);
        uint32_t lib_ib = ib, lib_ob = ob, ref_ib = ib, ref_ob = ob;
        void* lh = which == 0 ? nullptr : in.lib();
        void* rh = which == 0 ? nullptr : in.ref;
        const bool null_in = which == 3 || which == 5;
        const bool null_out = which == 4 || which == 5;
        std::vector<unsigned char> record_before(in.open ? in.lib() : nullptr,
                                                 in.open ? in.lib() + DCR_BUFFER_SIZE : nullptr);
        const uint32_t lr = call_lib(entry, lh, null_in ? nullptr : lin.data(), which == 1 ? nullptr : &lib_ib,
                                     null_out ? nullptr : lout.data(), which == 2 ? nullptr : &lib_ob);
        const uint32_t rr = call_ref(entry, rh, null_in ? nullptr : rin.data(), which == 1 ? nullptr : &ref_ib,
                                     null_out ? nullptr : rout.data(), which == 2 ? nullptr : &ref_ob);
        if (lr != rr || lib_ib != ref_ib || lib_ob != ref_ob || lout != rout) {
            fail("step %u: %s rejected-call case %u differs from the reference", step_, kEntryName[entry], which);
        }
        // With nothing to process, null sample pointers are not an error, so such a call may
        // update the counts and only has to match the reference. For example, case 3 with 10 input
        // bytes and 0 output bytes has length 0 and skips the strict checks below.
        const bool empty_ok = which == 5 || ((which == 3 || which == 4) && len == 0);
        if (!empty_ok) {
            if (lr != 0 || lib_ib != ib || lib_ob != ob) fail("step %u: rejected call %u changed a count", step_, which);
            if (lout != std::vector<unsigned char>(len + 1, 0x22)) fail("step %u: rejected call wrote output", step_);
            if (in.open && !std::equal(record_before.begin(), record_before.end(), in.lib()))
                fail("step %u: rejected call %u changed the record", step_, which);
        }
        if (in.open) in.check("rejected call");
    }

    // Runs 1 to 8 blocks of the same length on one instance. Its state carries over from block to
    // block, while the samples and buffers are new each time.
    void process(Script& s, int entry) {
        Instance& in = pick(s);
        const size_t width = entry == 0 ? 2 : 4;
        const uint8_t flags = s.u8();
        const size_t len = s.u16() % (kMaxBlock + 1);
        // Bounded so that len + extra is at most 0x7FFFFFFF, even for the largest block.
        const uint32_t extra = s.u32() % (0x80000000u - kMaxBlock);
        const bool in_place = flags & 4;
        const size_t in_off = s.u8() % kMaxPad;
        // In place, the output region is a copy of the input region, so both must share one offset
        // or the later checks around out_off would look at the wrong bytes.
        const size_t out_off = in_place ? in_off : s.u8() % kMaxPad;
        const size_t in_post = (flags & 8) ? s.u8() % kMaxPad : 0;
        const size_t out_post = (flags & 16) ? s.u8() % kMaxPad : 0;
        const uint8_t mode = s.u8();
        const uint32_t value = s.u32();
        Rng rng(s.u32());
        const int repeats = 1 + (flags >> 5);
        if (!in.open) return;
        // At most one count is enlarged, so the smaller is still len, the size actually allocated.
        // A model that used the larger count would run off the block.
        const uint32_t in_count = static_cast<uint32_t>(len) + ((flags & 3) == 1 ? extra : 0);
        const uint32_t out_count = static_cast<uint32_t>(len) + ((flags & 3) == 2 ? extra : 0);

        for (int r = 0; r < repeats; ++r) {
            Region lin(in_off, len, in_post, 0x31), lout(out_off, len, out_post, 0x47);
            fill_samples(s, rng, mode, value, lin.data(), len, width);
            if (in_place) lout = lin;
            // All copies are taken before either model runs, so both see the same input and the
            // same old output, and the snapshots can prove what was left alone.
            Region rin(lin), rout(lout);
            const Region out_before(lout), in_before(lin);
            const std::vector<unsigned char> record_before(in.lib(), in.lib() + DCR_BUFFER_SIZE);
            const std::vector<unsigned char> other_before(other(in).arena);

            // The library's counts sit at odd addresses.
            unsigned char counts[16];
            std::memset(counts, 0x99, sizeof counts);
            // The input count starts at byte 1, 2 or 3 and the output count at 9 or 10. Each takes
            // 4 bytes, so they never overlap and have guard bytes on both sides.
            uint32_t* lib_ib = reinterpret_cast<uint32_t*>(counts + 1 + len % 3);
            uint32_t* lib_ob = reinterpret_cast<uint32_t*>(counts + 9 + len % 2);
            std::memcpy(lib_ib, &in_count, 4);
            std::memcpy(lib_ob, &out_count, 4);
            uint32_t ref_ib = in_count, ref_ob = out_count;

            const uint32_t lr = call_lib(entry, in.lib(), in_place ? lout.data() : lin.data(), lib_ib,
                                         lout.data(), lib_ob);
            const uint32_t rr = call_ref(entry, in.ref, in_place ? rout.data() : rin.data(), &ref_ib,
                                         rout.data(), &ref_ob);
            uint32_t got_ib, got_ob;
            std::memcpy(&got_ib, lib_ib, 4);
            std::memcpy(&got_ob, lib_ob, 4);

            if (lr != rr || got_ib != ref_ib || got_ob != ref_ob) {
                fail("step %u: %s L=%zu: result %u/%u, in count %u/%u, out count %u/%u (library/reference)",
                     step_, kEntryName[entry], len, lr, rr, got_ib, ref_ib, got_ob, ref_ob);
            }
            // Compares the whole allocation, canaries included. The reported index is relative to
            // the block, so a negative number means a byte before it.
            if (lout.bytes != rout.bytes) {
                const size_t i = static_cast<size_t>(
                    std::mismatch(lout.bytes.begin(), lout.bytes.end(), rout.bytes.begin()).first - lout.bytes.begin());
                fail("step %u: %s L=%zu channels=%u: output byte %zd is 0x%02x, reference 0x%02x", step_,
                     kEntryName[entry], len, record_channels(record_before.data()),
                     static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(out_off), lout.bytes[i], rout.bytes[i]);
            }
            in.check(kEntryName[entry]);
            if (other(in).arena != other_before) fail("step %u: processing changed the other instance", step_);

            // The contract on its own terms.
            const auto end = out_before.bytes.end();
            const auto block_end = static_cast<ptrdiff_t>(out_off + len);
            if (!std::equal(out_before.bytes.begin(), out_before.bytes.begin() + static_cast<ptrdiff_t>(out_off),
                            lout.bytes.begin()) ||
                !std::equal(out_before.bytes.begin() + block_end, end, lout.bytes.begin() + block_end))
                fail("step %u: a byte outside the output block was written", step_);
            if (!in_place && lin.bytes != in_before.bytes) fail("step %u: the input was written", step_);
            for (size_t i = 0; i < sizeof counts; ++i) {
                const unsigned char* b = counts + i;
                const bool in_slot = (b >= reinterpret_cast<unsigned char*>(lib_ib) &&
                                      b < reinterpret_cast<unsigned char*>(lib_ib) + 4) ||
                                     (b >= reinterpret_cast<unsigned char*>(lib_ob) &&
                                      b < reinterpret_cast<unsigned char*>(lib_ob) + 4);
                if (!in_slot && *b != 0x99) fail("step %u: a byte next to the counts was written", step_);
            }
            // Taken from the record as it was before the call, since that is what the call had to
            // decide on. Opening with an odd channel count can leave such a record, and processing
            // it must change nothing.
            const uint32_t channels = record_channels(record_before.data());
            if (channels != 1 && channels != 2) {
                if (lr != 0 || got_ib != in_count || got_ob != out_count || lout.bytes != out_before.bytes ||
                    !std::equal(record_before.begin(), record_before.end(), in.lib()))
                    fail("step %u: a call on channels=%u was not rejected cleanly", step_, channels);
                continue;
            }
            // The result covers the full length, including a trailing partial sample. With len 100
            // and 50 extra input bytes, the call returns 100, stores 100 as the output count and
            // leaves 50 of the 150 input bytes.
            if (lr != len || got_ob != len || got_ib != in_count - len)
                fail("step %u: counts break the contract: L=%zu result %u in %u out %u", step_, len, lr, got_ib, got_ob);
            // An in-place call has overwritten its input, so the original samples come from the
            // snapshot.
            const unsigned char* src = in_place ? in_before.bytes.data() + in_off : lin.data();
            // When the record was already idle and the block is silent, the output must equal the
            // input byte for byte, low-level values and trailing bytes included, and the record
            // must not change at all.
            if (record_idle(record_before.data()) == 1 && !block_has_signal(src, len, width)) {
                if (!std::equal(src, src + len, lout.data()) ||
                    !std::equal(record_before.begin(), record_before.end(), in.lib()))
                    fail("step %u: an idle silent block was not passed through unchanged", step_);
            }
        }
    }
};

}  // namespace

// Script and harness are built anew for each input, so no instance survives from one input to the
// next and a failing input reproduces by itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script(data, size);
    Harness harness;
    harness.run(script);
    return 0;
}
