// SPDX-License-Identifier: MIT
// The library against the plain scalar reference model: every call is made on
// both, with identical records, buffers and counts, and afterwards the
// result, both counts, every output byte (guard bands included) and the two
// records must agree byte for byte. Every stream is driven by a fixed seed,
// printed with the failing call.
//
// DifferentialOracle pins the reference model itself to known vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
#include "filters.h"
#include "test_support.h"

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Chooses both the function under test and the sample format: k16 works on int16_t, the other two
// on int32_t. NaturalEntries, Invoke, SampleBytes and Generator::Block branch on it, so a new
// value needs a case in each.
enum class Entry { k16, k24, kHp };

const char* EntryName(Entry e) {
    switch (e) {
        case Entry::k16: return "DCR_Process";
        case Entry::k24: return "DCR_Process_24";
        case Entry::kHp: return "DCR_Process_24_High_Precision";
    }
    return "?";
}

// Converts between samples and the byte counts the calls take. Block and MakeCall size partial
// samples from it, so the tail they add stays below one whole sample: 1 byte for k16, 1 to 3 bytes
// for the others.
size_t SampleBytes(Entry e) { return e == Entry::k16 ? 2 : 4; }

// The rates the streams run at: listed rates of both families and one
// unlisted rate on each side of 48000 Hz.
constexpr uint32_t kStreamRates[] = {8000, 11025, 44100, 48000, 96000, 192000, 37000, 64000};

// The entry points meant for a rate.
std::vector<Entry> NaturalEntries(uint32_t rate) {
    // The split is by comparison, not by a list, so the unlisted stream rates also get entries:
    // 37000 runs the k16 and k24 pair, 64000 runs kHp.
    if (rate <= 48000) return {Entry::k16, Entry::k24};
    return {Entry::kHp};
}

// ---- memory with guard bands ---------------------------------------------------

constexpr size_t kGuard = 24;

// Reproducible filler bytes (xorshift32).
void FillPattern(uint8_t* p, size_t n, uint32_t seed) {
    // The multiplication spreads small consecutive seeds over the word. The lowest bit is then
    // forced on because an xorshift state of zero would stay zero and fill the window with zero
    // bytes.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    x |= 1u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<uint8_t>(x >> 24);
    }
}

// `size` usable bytes at `offset` (0..7) past a 16-byte boundary, with kGuard
// bytes on either side, all filled from `seed`. Two windows made with the same
// arguments hold the same bytes, so a library window and a reference window
// can be compared byte for byte, guards included.
class Window {
  public:
    // The 32 spare bytes pay for alignment: rounding up moves the data by at most 15 bytes and the
    // offset by at most 7, so 22 at worst. The rounding starts after a full guard, which keeps
    // begin() inside the storage. A size of 0 is valid and leaves two guards with nothing between
    // them.
    Window(size_t size, size_t offset, uint32_t seed) : storage_(size + 2 * kGuard + 32), size_(size) {
        uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
        p = (p + 15) & ~uintptr_t{15};
        data_ = reinterpret_cast<uint8_t*>(p) + offset;
        FillPattern(begin(), span(), seed);
    }
    // Copying is off because data_ points into this object's own storage_; a copied window would
    // keep pointing at the source's bytes.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint8_t* begin() { return data_ - kGuard; }
    const uint8_t* begin() const { return data_ - kGuard; }
    size_t span() const { return size_ + 2 * kGuard; }
    // Holds the guards too, so index 0 is data byte -24 and index kGuard is data byte 0.
    // UnchangedOutside relies on this layout.
    std::vector<uint8_t> Snapshot() const { return {begin(), begin() + span()}; }

  private:
    std::vector<uint8_t> storage_;
    size_t size_;
    uint8_t* data_;
};

// Compares two windows' bytes; positions in the message count from the start
// of the data (guard bytes are negative).
AssertionResult SameBytes(const char* what, const uint8_t* lib, const uint8_t* ref, size_t n) {
    // Callers pass begin(), not data(), since the message subtracts kGuard from the index: a
    // difference at index 24 is reported as byte 0, one at index 20 as byte -4.
    if (std::memcmp(lib, ref, n) == 0) return AssertionSuccess();
    // The scan has no bound of its own. It ends because memcmp has already found a difference
    // within the n bytes.
    size_t i = 0;
    while (lib[i] == ref[i]) ++i;
    return AssertionFailure() << what << " differs at byte "
                              << static_cast<long>(i) - static_cast<long>(kGuard) << ": library "
                              << int{lib[i]} << ", reference " << int{ref[i]};
}

// The record field that holds byte `offset`.
std::string FieldAt(size_t offset) {
    struct Field {
        const char* name;
        size_t begin, size;
    };
// Builds the name, start and size of a field from the struct itself, so the table follows a change
// of layout. A field added to the record still needs its own entry here, or its bytes are reported
// as padding.
#define DCR_FIELD(f) \
    Field { #f, offsetof(DCR_State, f), sizeof(DCR_State::f) }
    const Field fields[] = {DCR_FIELD(channels),
                            DCR_FIELD(user_param),
                            DCR_FIELD(sample_rate),
                            DCR_FIELD(rate_index),
                            DCR_FIELD(x1),
                            DCR_FIELD(x2),
                            DCR_FIELD(acc32),
                            DCR_FIELD(acc64),
                            DCR_FIELD(acc64_prev),
                            DCR_FIELD(coef_a),
                            DCR_FIELD(coef_b),
                            DCR_FIELD(coef_c),
                            DCR_FIELD(coef_a1),
                            DCR_FIELD(coef_a2),
                            DCR_FIELD(coef_g),
                            DCR_FIELD(idle),
                            DCR_FIELD(silence_frames),
                            DCR_FIELD(ramp_gain)};
#undef DCR_FIELD
    // Each range is half open. An offset that no field covers falls through to the last line,
    // which tells padding inside the working buffer from bytes in the rear guard.
    for (const Field& f : fields) {
        if (offset >= f.begin && offset < f.begin + f.size) return f.name;
    }
    return offset < DCR_BUFFER_SIZE ? "padding" : "outside the working buffer";
}

// Bytes of a window outside [kGuard + from, kGuard + to) that differ from a
// snapshot taken before the call.
AssertionResult UnchangedOutside(const char* what, const Window& w, const std::vector<uint8_t>& before,
                                 size_t from, size_t to) {
    // Walks the window by snapshot index while from and to count from the data. With from 0 and to
    // 10, indices 24 to 33 are skipped and a change at index 34 is reported as byte 10. With from
    // and to both 0 nothing is skipped, so the whole window must be unchanged.
    const uint8_t* now = w.begin();
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= kGuard + from && i < kGuard + to) continue;
        if (now[i] != before[i]) {
            return AssertionFailure() << what << " byte " << static_cast<long>(i) - static_cast<long>(kGuard)
                                      << " was written (only the first " << to << " may be)";
        }
    }
    return AssertionSuccess();
}

// Goes through memcpy because a window may start at any offset from 0 to 7, where a DCR_State
// pointer could be misaligned. The result is a copy: changing it does not change the buffer.
DCR_State RecordAt(const void* p) {
    DCR_State st;
    std::memcpy(&st, p, sizeof st);
    return st;
}

// ---- one call on both sides ------------------------------------------------------------

struct Call {
    // The defaults describe an accepted form of call, with separate buffers, even addresses and no
    // null pointers. A test sets just the members it wants to vary.
    Entry entry = Entry::k16;
    std::vector<uint8_t> input;  // *in_bytes is its size
    // Kept apart from the input size so that the two counts can differ. The smaller of them is the
    // length L that the call may process and write.
    uint32_t out_count = 0;
    bool in_place = false;
    size_t in_offset = 0;
    size_t out_offset = 0;
    // Shifts both counts together, as they sit side by side in one 8-byte window.
    size_t count_offset = 0;
    // The null flags replace the pointer that is passed, nothing else. The windows are still built
    // and compared, so a rejected call is also checked for stray writes.
    bool null_handle = false;
    bool null_in = false;
    bool null_out = false;
    bool null_in_count = false;
    bool null_out_count = false;
};

// Gives the failing call in the terms needed to repeat it: both counts, the resulting L, the
// address offsets and which pointers were null.
std::string Describe(const Call& c) {
    const size_t in_count = c.input.size();
    std::string s = EntryName(c.entry);
    s += " in_bytes=" + std::to_string(in_count) + " out_bytes=" + std::to_string(c.out_count) +
         " (L=" + std::to_string(std::min<size_t>(in_count, c.out_count)) + ")";
    s += c.in_place ? " in-place" : " separate";
    s += " offsets in/out/counts " + std::to_string(c.in_offset) + "/" + std::to_string(c.out_offset) + "/" +
         std::to_string(c.count_offset);
    if (c.null_handle) s += " null-handle";
    if (c.null_in) s += " null-in";
    if (c.null_out) s += " null-out";
    if (c.null_in_count) s += " null-in_bytes";
    if (c.null_out_count) s += " null-out_bytes";
    return s;
}

// Both sides go through this one switch, so the library and the reference get their arguments by
// the same route. The reference flag picks the function and changes nothing else. The count
// pointers are passed on as they are, since the call may write through them.
uint32_t Invoke(bool reference, Entry e, void* h, const void* in, uint32_t* ic, void* out, uint32_t* oc) {
    switch (e) {
        case Entry::k16: {
            const auto* i = static_cast<const int16_t*>(in);
            auto* o = static_cast<int16_t*>(out);
            return reference ? dcr_ref::Process(h, i, ic, o, oc) : DCR_Process(h, i, ic, o, oc);
        }
        case Entry::k24: {
            const auto* i = static_cast<const int32_t*>(in);
            auto* o = static_cast<int32_t*>(out);
            return reference ? dcr_ref::Process_24(h, i, ic, o, oc) : DCR_Process_24(h, i, ic, o, oc);
        }
        case Entry::kHp: {
            const auto* i = static_cast<const int32_t*>(in);
            auto* o = static_cast<int32_t*>(out);
            return reference ? dcr_ref::Process_24_High_Precision(h, i, ic, o, oc)
                             : DCR_Process_24_High_Precision(h, i, ic, o, oc);
        }
    }
    return 0;
}

// A library instance and a reference instance in twin working buffers.
class Pair {
  public:
    // Twin windows from the same offset and seed start with equal bytes, padding included. That is
    // what lets Records compare whole buffers: a byte that just one side writes shows up as a
    // difference unless it happens to write the filler value.
    explicit Pair(size_t record_offset = 0, uint32_t garbage_seed = 1)
        : lib_(DCR_BUFFER_SIZE, record_offset, garbage_seed),
          ref_(DCR_BUFFER_SIZE, record_offset, garbage_seed) {}

    // Each side must return its own buffer's address. The records are compared afterwards, so Open
    // is checked for what it writes as well as for what it returns.
    AssertionResult Open(uint32_t channels, uint32_t rate, uint32_t user) {
        void* a = DCR_Open(lib_.data(), channels, rate, user);
        void* b = dcr_ref::Open(ref_.data(), channels, rate, user);
        if (a != lib_.data() || b != ref_.data()) {
            return AssertionFailure() << "Open did not return the buffer";
        }
        return Records("Open");
    }

    AssertionResult ReConfig(uint32_t channels, uint32_t rate, uint32_t user) {
        DCR_ReConfig(lib_.data(), channels, rate, user);
        dcr_ref::ReConfig(ref_.data(), channels, rate, user);
        return Records("ReConfig");
    }

    AssertionResult Close() {
        // The snapshot has to come before the call. Comparing with it shows that Close left the
        // library's buffer and guards alone, which a comparison with the reference alone would
        // miss if both sides wrote the same bytes.
        const std::vector<uint8_t> before = lib_.Snapshot();
        DCR_Close(lib_.data());
        dcr_ref::Close(ref_.data());
        if (lib_.Snapshot() != before) return AssertionFailure() << "DCR_Close wrote the record";
        return Records("Close");
    }

    AssertionResult Records(const char* after) const {
        // Takes the whole span, so a write just before or after the working buffer counts as a
        // record mismatch too.
        AssertionResult r = SameBytes("record", lib_.begin(), ref_.begin(), lib_.span());
        if (!r) {
            // Finds the first differing byte again, because SameBytes returns a message and not an
            // index. FieldAt then turns the position into a field name.
            size_t i = 0;
            while (lib_.begin()[i] == ref_.begin()[i]) ++i;
            const DCR_State a = RecordAt(lib_.data());
            const DCR_State b = RecordAt(ref_.data());
            r << " (";
            // An index below kGuard lies in the front guard. Subtracting kGuard from it would wrap
            // to a huge size_t, so it is handled before FieldAt is asked.
            if (i < kGuard) {
                r << "before the working buffer";
            } else {
                r << FieldAt(i - kGuard);
            }
            r << "; library idle " << a.idle << " silence_frames " << a.silence_frames << " ramp_gain "
              << a.ramp_gain << ", reference idle " << b.idle << " silence_frames " << b.silence_frames
              << " ramp_gain " << b.ramp_gain << "; after " << after << ")";
        }
        return r;
    }

    // Streams read their progress from the reference side, so the choice of the next call does not
    // depend on the library's own record.
    DCR_State Reference() const { return RecordAt(ref_.data()); }
    uint32_t last_result() const { return last_result_; }

    AssertionResult Process(const Call& c);

  private:
    Window lib_;
    Window ref_;
    uint32_t calls_ = 0;
    uint32_t last_result_ = 0;
};

AssertionResult Pair::Process(const Call& c) {
    // The call number feeds the filler seed and the failure message. Each call of a pair therefore
    // gets new filler, while the library and reference windows of one call share theirs.
    ++calls_;
    const auto in_count = static_cast<uint32_t>(c.input.size());
    const uint32_t length = std::min(in_count, c.out_count);
    const uint32_t seed = calls_ * 7919u;
    // In place, one window serves as source and destination and must hold the larger count. With
    // 12 input bytes and an output count of 8 it is 12 bytes long, L is 8, and the last 4 bytes
    // have to survive the call.
    const size_t out_size = c.in_place ? std::max(in_count, c.out_count) : c.out_count;

    // For an in-place call the input windows shrink to their guards. They are still built so that
    // the comparisons below need no second path.
    Window lib_in(c.in_place ? 0 : in_count, c.in_offset, seed);
    Window ref_in(c.in_place ? 0 : in_count, c.in_offset, seed);
    Window lib_out(out_size, c.out_offset, seed + 1);
    Window ref_out(out_size, c.out_offset, seed + 1);
    // The input count lies at byte 0 and the output count at byte 4, surrounded by guards, so a
    // write wider than 32 bits is caught as well.
    Window lib_counts(8, c.count_offset, seed + 2);
    Window ref_counts(8, c.count_offset, seed + 2);

    // In place, the source is the output window itself, so the call gets the same address for both
    // sample pointers.
    uint8_t* lib_src = c.in_place ? lib_out.data() : lib_in.data();
    uint8_t* ref_src = c.in_place ? ref_out.data() : ref_in.data();
    // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
    if (in_count > 0) {
        std::memcpy(lib_src, c.input.data(), in_count);
        std::memcpy(ref_src, c.input.data(), in_count);
    }
    for (Window* w : {&lib_counts, &ref_counts}) {
        std::memcpy(w->data(), &in_count, 4);
        std::memcpy(w->data() + 4, &c.out_count, 4);
    }
    // Taken after the input and the counts are in place and before either call. Any earlier, and
    // the test's own copying would be reported as a write by the library.
    const std::vector<uint8_t> in_before = lib_in.Snapshot();
    const std::vector<uint8_t> out_before = lib_out.Snapshot();

    // The two runs share this lambda, so the null substitutions are the same for both. The library
    // and the reference each get their own handle, samples and counts, and neither run can affect
    // the other's memory.
    auto run = [&](bool reference, void* handle, uint8_t* src, uint8_t* dst, uint8_t* counts) {
        // The count pointers may be misaligned; the library reads them with memcpy.
        auto* ic = c.null_in_count ? nullptr : reinterpret_cast<uint32_t*>(counts);
        auto* oc = c.null_out_count ? nullptr : reinterpret_cast<uint32_t*>(counts + 4);
        return Invoke(reference, c.entry, c.null_handle ? nullptr : handle, c.null_in ? nullptr : src, ic,
                      c.null_out ? nullptr : dst, oc);
    };
    const uint32_t lib_result = run(false, lib_.data(), lib_src, lib_out.data(), lib_counts.data());
    const uint32_t ref_result = run(true, ref_.data(), ref_src, ref_out.data(), ref_counts.data());
    // Stored before the comparisons, so last_result() refers to this call even when one of them
    // fails.
    last_result_ = lib_result;

    // Wraps a mismatch with the call number and the full description. Every failure exit of this
    // method goes through it.
    auto fail = [&](AssertionResult r) {
        return AssertionFailure() << "call " << calls_ << ": " << Describe(c) << "\n  " << r.message();
    };
    // The checks run from the return value to the counts, the samples and then the record, and the
    // first mismatch ends the method. A difference in the record alone therefore means that this
    // call's result, counts and samples already agreed.
    if (lib_result != ref_result) {
        return fail(AssertionFailure() << "result: library " << lib_result << ", reference " << ref_result);
    }
    if (auto r = SameBytes("counts", lib_counts.begin(), ref_counts.begin(), lib_counts.span()); !r) {
        // The counts are copied out bytewise because their window can start at an odd address.
        uint32_t li = 0, lo = 0, ri = 0, ro = 0;
        std::memcpy(&li, lib_counts.data(), 4);
        std::memcpy(&lo, lib_counts.data() + 4, 4);
        std::memcpy(&ri, ref_counts.data(), 4);
        std::memcpy(&ro, ref_counts.data() + 4, 4);
        return fail(r << " (library in/out " << li << "/" << lo << ", reference " << ri << "/" << ro << ")");
    }
    // For an in-place call this comparison also covers the input bytes past L, since they lie in
    // the same window.
    if (auto r = SameBytes("output", lib_out.begin(), ref_out.begin(), lib_out.span()); !r) return fail(r);
    if (auto r = SameBytes("input", lib_in.begin(), ref_in.begin(), lib_in.span()); !r) return fail(r);
    if (auto r = Records("the call"); !r) return fail(r);
    // Outside the first L bytes nothing is written, and a separate input is
    // only read.
    if (auto r = UnchangedOutside("output", lib_out, out_before, 0, length); !r) return fail(r);
    // An empty allowed range means that not one byte of the input window may change. For an
    // in-place call the window is just its guards, and the output check above covers the samples.
    if (auto r = UnchangedOutside("input", lib_in, in_before, 0, 0); !r) return fail(r);
    return AssertionSuccess();
}

// ---- block generation ------------------------------------------------------------------------

enum class Kind {
    kSilent,       // all zero
    kSilentEdges,  // within the silence range, its edges included (32-bit)
    kRandom,       // full-scale uniform
    kScaled,       // uniform within a random power of two
    kConstant,     // one value throughout (a DC offset), often full scale
    kExtreme,      // full-scale values and the silence boundaries
    kAlternating,  // full scale +, full scale -, alternately
    kLoneSignal,   // silent except one sample just outside the silence range
};

// The default pool for the non-silent calls of a stream. The two silent kinds are left out because
// RunStream decides on silence first and picks those itself.
constexpr Kind kSignalKinds[] = {Kind::kRandom,  Kind::kScaled,      Kind::kConstant,
                                 Kind::kExtreme, Kind::kAlternating, Kind::kLoneSignal};

constexpr int32_t kExtremes16[] = {-32768, 32767, -32767, 32766, 0, 1, -1};
constexpr int32_t kExtremes32[] = {
    INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 65535, 65536, -65536, -65537, 0, 1, -1, -8};
// 65535 and -65536 are the outermost values that still count as silent in the 32-bit formats.
// kLoneSignal32 below starts one step further out on each side, at 65536 and -65537.
constexpr int32_t kSilentEdges32[] = {65535, -65536, 0, 1, -1, 65534, -65535, 7};
constexpr int32_t kLoneSignal32[] = {65536, -65537, INT32_MAX, INT32_MIN};

class Generator {
  public:
    // All random choices come from this one engine, so the order of the draws is part of a stream.
    // Adding or removing a draw changes everything after it for the same seed, and with it the
    // fades that the stream tests expect to see.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    uint32_t Uniform(uint32_t lo, uint32_t hi) {
        // Both ends are included. Callers that index an array or vector therefore pass its size
        // minus one, and the container must not be empty.
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
    }
    // The draw is 0 to 99, so 0 percent is never true and 100 percent is always true.
    bool Chance(uint32_t percent) { return Uniform(0, 99) < percent; }
    template <class T, size_t N>
    T Pick(const T (&pool)[N]) {
        return pool[Uniform(0, N - 1)];
    }

    // `samples` whole samples of the kind, then `tail` bytes of a partial one.
    std::vector<uint8_t> Block(Entry e, Kind kind, size_t samples, size_t tail) {
        // Samples are made as int32_t for both formats and narrowed at the end. The 16-bit
        // branches keep to the int16_t range, so the narrowing does not change a value.
        const bool wide = e != Entry::k16;
        std::vector<int32_t> v(samples, 0);
        // The power of two, the constant and the starting sign are drawn once, before the loop,
        // because they hold for the whole block. They are drawn for every kind, including those
        // that do not use them.
        const uint32_t bits = Uniform(0, wide ? 31 : 15);
        const int32_t constant = Chance(50) ? (wide ? Pick(kExtremes32) : Pick(kExtremes16)) : Any(wide);
        const bool positive_first = Chance(50);
        for (size_t k = 0; k < samples; ++k) {
            switch (kind) {
                case Kind::kSilent: break;
                case Kind::kSilentEdges: v[k] = wide ? Pick(kSilentEdges32) : 0; break;
                case Kind::kRandom: v[k] = Any(wide); break;
                case Kind::kScaled: v[k] = Scaled(bits); break;
                case Kind::kConstant: v[k] = constant; break;
                case Kind::kExtreme: v[k] = wide ? Pick(kExtremes32) : Pick(kExtremes16); break;
                case Kind::kAlternating: {
                    // The sign follows the sample index, not the frame index. In an interleaved
                    // two-channel block one channel therefore holds the positive bound throughout
                    // and the other the negative one; a mono block flips at each frame.
                    const bool high = (k % 2 == 0) == positive_first;
                    v[k] = high ? (wide ? INT32_MAX : 32767) : (wide ? INT32_MIN : -32768);
                    break;
                }
                // The background is silent here, and the one loud sample is placed after the loop.
                case Kind::kLoneSignal: v[k] = wide ? Pick(kSilentEdges32) : 0; break;
            }
        }
        // With no samples there is nowhere to put the signal, and samples - 1 would wrap. An empty
        // kLoneSignal block is therefore simply empty.
        if (kind == Kind::kLoneSignal && samples > 0) {
            // Often the last sample: the trailing half frame of a stereo block counts too.
            const size_t k = Chance(30) ? samples - 1 : Uniform(0, static_cast<uint32_t>(samples - 1));
            // In the 16-bit format one step from zero is enough to be signal, so 1 or -1 is used.
            // The 32-bit values lie just past the silence range or at full scale.
            v[k] = wide ? Pick(kLoneSignal32) : (Chance(50) ? 1 : -1);
        }
        std::vector<uint8_t> bytes(samples * SampleBytes(e) + tail);
        for (size_t k = 0; k < samples; ++k) {
            if (wide) {
                std::memcpy(&bytes[k * 4], &v[k], 4);
            } else {
                const auto s = static_cast<int16_t>(v[k]);
                std::memcpy(&bytes[k * 2], &s, 2);
            }
        }
        // The bytes of the partial sample are random, not zero, so a call that takes them for
        // sample data is likely to disagree with the reference.
        for (size_t i = samples * SampleBytes(e); i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(Uniform(0, 255));
        return bytes;
    }

  private:
    int32_t Any(bool wide) {
        // The 16-bit case keeps the low half of the draw and reads it as signed, which covers
        // -32768 to 32767 evenly.
        const uint32_t u = static_cast<uint32_t>(rng_());
        return wide ? static_cast<int32_t>(u) : static_cast<int16_t>(u & 0xFFFFu);
    }
    // Uniform within -2^bits .. 2^bits - 1 (bits up to 31).
    int32_t Scaled(uint32_t bits) {
        // For bits = 3 the mask is 15, so the draw is 0 to 15 and the result -8 to 7. For bits =
        // 31 the mask is 2^32 - 1 and the result spans the int32_t range; the 64-bit type is
        // needed because 2 << 31 does not fit in 32 bits.
        const uint64_t mask = (uint64_t{2} << bits) - 1;
        const auto u = static_cast<int64_t>(static_cast<uint64_t>(rng_()) & mask);
        return static_cast<int32_t>(u - (int64_t{1} << bits));
    }

    std::mt19937 rng_;
};

// Frames for a silent block: often exactly at, or one off, the end of the
// hold or of the ramp for the record's progress.
size_t SilentFrames(Generator& g, const DCR_State& st, uint32_t max_frames) {
    // The row check protects the two table reads, as the hold and ramp tables have 11 rows.
    if (g.Chance(50) && st.rate_index < 11) {
        const int64_t h = dcr_ref::kHoldFrames[st.rate_index];
        const int64_t r = dcr_ref::kRampFrames[st.rate_index];
        const int64_t n = st.silence_frames;
        // Each target is the number of frames still missing to a boundary. At 48000 Hz the hold is
        // 480 frames and the ramp 512, so a record at 450 gives 29, 30 and 31 for the hold's end
        // and 541, 542 and 543 for the ramp's end. These targets may exceed max_frames.
        const int64_t targets[] = {h - n - 1, h - n, h - n + 1, h + r - n - 1, h + r - n, h + r - n + 1, 0, 1,
                                   15,        16,    17};
        const int64_t t = g.Pick(targets);
        // Past the end of the hold the first targets become negative. Such a pick is dropped and
        // the length falls back to the uniform draw.
        if (t >= 0) return static_cast<size_t>(t);
    }
    return g.Uniform(0, max_frames);
}

// A call of `frames` frames; with `vary`, sometimes a trailing partial sample,
// a trailing half frame, differing counts, in place, and odd addresses.
Call MakeCall(Generator& g, Entry e, uint32_t channels, size_t frames, Kind kind, bool vary) {
    const size_t sb = SampleBytes(e);
    // Any channel count other than 2 is laid out as one sample per frame, so unusable counts such
    // as 0 or 3 still get a block with data in it.
    size_t samples = frames * (channels == 2 ? 2 : 1);
    size_t tail = 0;
    if (vary) {
        // The extra sample leaves a stereo block with half a frame at its end. The tail below can
        // come on top of it, so both kinds of remainder also occur together.
        if (channels == 2 && g.Chance(10)) ++samples;
        if (g.Chance(15)) tail = g.Uniform(1, static_cast<uint32_t>(sb - 1));
    }
    Call c;
    c.entry = e;
    c.input = g.Block(e, kind, samples, tail);
    // Equal counts are the plain case. The variation below then makes one of them longer, not
    // both.
    c.out_count = static_cast<uint32_t>(c.input.size());
    if (vary && g.Chance(30)) {
        if (g.Chance(50)) {
            // Input beyond L: signal that the block must not see.
            const std::vector<uint8_t> more = g.Block(e, Kind::kRandom, g.Uniform(1, 4), g.Uniform(0, 1));
            // The input grows while out_count stays, so L remains the original length. A silent
            // 20-byte block followed by 6 bytes of signal must still be treated as silence.
            c.input.insert(c.input.end(), more.begin(), more.end());
        } else {
            // Here the output has more room than there is input. L stays the input size, and the
            // surplus output bytes must keep their filler.
            c.out_count += g.Uniform(1, 12);
        }
    }
    if (vary) {
        // In place, the samples sit at out_offset, and in_offset then moves just the empty input
        // window.
        c.in_place = g.Chance(50);
        c.in_offset = g.Uniform(0, 7);
        c.out_offset = g.Uniform(0, 7);
        c.count_offset = g.Uniform(0, 3);
    }
    return c;
}

// ---- streams -------------------------------------------------------------------------------------

struct StreamPlan {
    // One seed fixes the generator and the filler of the working buffers, so a stream can be
    // repeated from the plan alone. entries has no default and must be filled, because RunStream
    // indexes it.
    uint32_t seed = 1;
    uint32_t channels = 1;
    uint32_t rate = 48000;
    std::vector<Entry> entries;  // one is picked per call
    int calls = 60;
    uint32_t max_frames = 400;
    std::vector<Kind> signal_kinds{std::begin(kSignalKinds), std::end(kSignalKinds)};
    bool reconfigure = false;  // ReConfig now and then, mostly in the middle of a fade
};

// Counts what a stream really reached, so that a test can tell agreement in the fade paths from a
// stream that did not get there. RunStream adds to the counters without clearing them, which lets
// several streams share one object.
struct StreamStats {
    int completions = 0;    // fade-outs that reset the instance to idle
    int pass_throughs = 0;  // silent blocks copied by an idle instance
    int ramped = 0;         // calls that advanced the fade-out gain
    int mid_fade_reconfigs = 0;
};

AssertionResult RunStream(const StreamPlan& s, StreamStats* stats) {
    Generator g(s.seed);
    // The record is placed at a random offset too, so the streams also cover working buffers that
    // are not aligned.
    Pair pair(g.Uniform(0, 7), s.seed);
    uint32_t channels = s.channels;
    uint32_t rate = s.rate;
    std::vector<Entry> entries = s.entries;
    // Captures channels and rate by reference, so after a ReConfig the message names the
    // configuration in force and not the one in the plan. Index -1 stands for the opening call.
    auto where = [&](int i) {
        return "\n  stream seed " + std::to_string(s.seed) + ", call index " + std::to_string(i) + ", " +
               std::to_string(channels) + " channel(s) at " + std::to_string(rate) + " Hz";
    };
    if (auto r = pair.Open(channels, rate, g.Uniform(0, 1000)); !r) return r << where(-1);
    for (int i = 0; i < s.calls; ++i) {
        // Read before the call because both the choice of the next block and the statistics depend
        // on the change from one record to the next.
        const DCR_State before = pair.Reference();
        if (s.reconfigure) {
            // Any silent frames counted while not idle qualify, so this covers the hold as well as
            // the ramp itself.
            const bool mid_fade = before.idle == 0 && before.silence_frames > 0;
            // A stream can be switched to 3 channels, where calls return 0 and the fade makes no
            // progress. The 30 percent chance gets it back to a usable count before the remaining
            // calls are used up.
            const bool unusable = channels != 1 && channels != 2;
            if ((mid_fade && g.Chance(25)) || (unusable && g.Chance(30)) || g.Chance(3)) {
                const uint32_t counts[] = {1, 2, 1, 2, 3};
                channels = g.Pick(counts);
                rate = g.Pick(kStreamRates);
                // The entries must follow the new rate, or the stream would go on calling the
                // functions meant for the old one.
                entries = NaturalEntries(rate);
                if (mid_fade) ++stats->mid_fade_reconfigs;
                if (auto r = pair.ReConfig(channels, rate, g.Uniform(0, 1000)); !r) return r << where(i);
                // A ReConfig takes the place of a block and uses up one of the stream's calls.
                // Skipping the statistics also keeps a reset by ReConfig from being counted as a
                // completed fade.
                continue;
            }
        }
        const Entry e = entries[g.Uniform(0, static_cast<uint32_t>(entries.size() - 1))];
        // An active instance gets silence more often, so that its fade can build up to the end. An
        // idle one gets signal slightly more often than silence, so that it leaves the idle state
        // and another fade can follow.
        const bool silent = before.idle == 1 ? g.Chance(45) : g.Chance(65);
        const size_t frames = silent ? SilentFrames(g, before, s.max_frames) : g.Uniform(0, s.max_frames);
        const Kind kind =
            silent ? (g.Chance(50) ? Kind::kSilent : Kind::kSilentEdges)
                   : s.signal_kinds[g.Uniform(0, static_cast<uint32_t>(s.signal_kinds.size() - 1))];
        const Call c = MakeCall(g, e, channels, frames, kind, true);
        if (auto r = pair.Process(c); !r) return r << where(i);

        const DCR_State after = pair.Reference();
        // The step from active to idle marks a finished fade, since a ReConfig does not get this
        // far.
        if (before.idle == 0 && after.idle == 1) ++stats->completions;
        // The result must be above zero, because empty and rejected calls also leave an idle
        // instance idle without copying anything.
        if (before.idle == 1 && after.idle == 1 && pair.last_result() > 0) ++stats->pass_throughs;
        // Requiring an active record afterwards keeps a completed fade, which is counted above,
        // from being counted here as well.
        if (after.ramp_gain != before.ramp_gain && after.idle == 0) ++stats->ramped;
    }
    return AssertionSuccess();
}

// ---- the reference on its own ------------------------------------------------------------------

// Runs blocks of the given sample counts through one reference instance and
// returns the concatenated output.
std::vector<int32_t> ReferenceRun(Entry e, uint32_t channels, uint32_t rate, const std::vector<int32_t>& in,
                                  const std::vector<size_t>& block_samples) {
    // The one instance is opened before the loop and kept through all blocks, so history carries
    // over from call to call. Splitting the same input differently must therefore give the same
    // output. The block sizes count samples over all channels, and their sum must not exceed the
    // input's length.
    alignas(8) uint8_t buffer[DCR_BUFFER_SIZE];
    void* h = dcr_ref::Open(buffer, channels, rate, 0);
    std::vector<int32_t> out;
    size_t pos = 0;
    for (size_t n : block_samples) {
        if (e == Entry::k16) {
            std::vector<int16_t> a(n), b(n);
            for (size_t k = 0; k < n; ++k) a[k] = static_cast<int16_t>(in[pos + k]);
            uint32_t ib = static_cast<uint32_t>(2 * n), ob = ib;
            // The result is a byte count, hence twice the sample count here and four times below.
            // The counts are set anew for every block because they are passed by pointer.
            EXPECT_EQ(dcr_ref::Process(h, a.data(), &ib, b.data(), &ob), 2 * n);
            out.insert(out.end(), b.begin(), b.end());
        } else {
            std::vector<int32_t> a(in.begin() + static_cast<ptrdiff_t>(pos),
                                   in.begin() + static_cast<ptrdiff_t>(pos + n));
            std::vector<int32_t> b(n);
            uint32_t ib = static_cast<uint32_t>(4 * n), ob = ib;
            const uint32_t r = e == Entry::k24
                                   ? dcr_ref::Process_24(h, a.data(), &ib, b.data(), &ob)
                                   : dcr_ref::Process_24_High_Precision(h, a.data(), &ib, b.data(), &ob);
            EXPECT_EQ(r, 4 * n);
            out.insert(out.end(), b.begin(), b.end());
        }
        pos += n;
    }
    return out;
}

std::vector<int32_t> Repeat(const std::vector<int32_t>& unit, size_t times) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < times; ++i) v.insert(v.end(), unit.begin(), unit.end());
    return v;
}

TEST(DifferentialOracle, FloorProductIsExact) {
    // The function under test is floor(s * a / 2^32). The histories sit on both sides of a
    // multiple of 2^32 and at the ends of the 64-bit range, where splitting a product into halves
    // is easiest to get wrong by a carry.
    const int64_t histories[] = {0,
                                 1,
                                 -1,
                                 2,
                                 -2,
                                 INT64_MAX,
                                 INT64_MIN,
                                 INT64_MIN + 1,
                                 int64_t{1} << 32,
                                 -(int64_t{1} << 32),
                                 (int64_t{1} << 32) - 1,
                                 -(int64_t{1} << 32) + 1,
                                 int64_t{0x123456789ABCDEF},
                                 (int64_t{1} << 62) + 12345};
    const int32_t coefs[] = {0, 1, -1, INT32_MAX, INT32_MIN, 0x7FFF781F, static_cast<int32_t>(0xC00087E0u),
                             3, -3};
    // Identities that hold without a wider type: a whole multiple of 2^32
    // divides exactly, and a factor of +-1 is a floored shift.
    for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{123456789}, -(int64_t{1} << 30)}) {
        for (int32_t a : coefs) {
            EXPECT_EQ(dcr_ref::floor_mul_shift32(k * (int64_t{1} << 32), a), k * a) << k << " " << a;
        }
    }
    for (int64_t s : histories) {
        EXPECT_EQ(dcr_ref::floor_mul_shift32(s, 1), s >> 32) << s;
        // Negating INT64_MIN would overflow, so that history is left out here. For s = 1 the
        // expected value is -1 >> 32 = -1: the floor, where rounding towards zero would give 0.
        if (s != INT64_MIN) {
            EXPECT_EQ(dcr_ref::floor_mul_shift32(s, -1), (-s) >> 32) << s;
        }
    }
#if defined(__SIZEOF_INT128__)
    // Where a 128-bit type exists, the full product fits and its arithmetic shift gives the exact
    // floor to compare with. Other compilers run just the identities above.
    __extension__ typedef __int128 wide;
    auto exact = [](int64_t s, int32_t a) { return static_cast<int64_t>((static_cast<wide>(s) * a) >> 32); };
    for (int64_t s : histories) {
        for (int32_t a : coefs) {
            ASSERT_EQ(dcr_ref::floor_mul_shift32(s, a), exact(s, a)) << s << " * " << a;
        }
    }
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        // The random right shift of 0 to 63 bits varies the magnitude. Without it nearly all draws
        // would be close to the 64-bit limits and small histories would hardly occur.
        const auto s = static_cast<int64_t>(rng()) >> (rng() % 64);
        const auto a = static_cast<int32_t>(static_cast<uint32_t>(rng()));
        ASSERT_EQ(dcr_ref::floor_mul_shift32(s, a), exact(s, a))
            << "seed 20240611, draw " << i << ": " << s << " * " << a;
    }
#endif
}

// One fixed input and output for the reference alone. Since the library is compared with the
// reference elsewhere, these numbers keep both from drifting together without being noticed.
struct Vector {
    const char* name;
    Entry entry;
    uint32_t channels;
    uint32_t rate;
    std::vector<int32_t> input;
    std::vector<size_t> blocks;  // samples per call
    std::vector<int32_t> expected;
};

TEST(DifferentialOracle, KnownVectors) {
    const std::vector<int32_t> seq16{1000, -2000, 3000, 123, -5, 32767, -32768, 7};
    const std::vector<int32_t> out16{1000, -2000, 3000, 123, -5, 32765, -32768, 9};
    const std::vector<int32_t> seq24{100000,   -200000,    300000,      12345678,
                                     -5000000, 2147483647, -2147483648, 70000};
    const std::vector<int32_t> out24{99994,    -200000,    299994,      12344900,
                                     -5001226, 2147351654, -2147483648, 201068};
    const std::vector<int32_t> seq_hp{1000000,    -2000000,    3000000, 123456, -5,
                                      2147483647, -2147483648, 7777777, 196608, -99};
    const std::vector<int32_t> out_hp{999984,     -2000000,    2999984, 123389, -77,
                                      2147448786, -2147483648, 7777581, 196284, -431};
    // The sequences appear twice, in one block and split in two, with the same expected output;
    // that pins the history kept between calls. The 24-bit value 65536 gives 65536 * 32766 / 32768
    // = 65532 from rest, and the following zero gives -8 because the earlier sample is still in
    // the history.
    const Vector vectors[] = {
        {"16 sequence, one block", Entry::k16, 1, 48000, seq16, {8}, out16},
        {"16 sequence, 3 + 5", Entry::k16, 1, 48000, seq16, {3, 5}, out16},
        {"16 stereo constant",
         Entry::k16,
         2,
         44100,
         Repeat({16384, -16384}, 4),
         {8},
         {16383, -16383, 16381, -16381, 16379, -16379, 16377, -16377}},
        {"16 extremes",
         Entry::k16,
         1,
         48000,
         {32767, -32768, 32767, -32768},
         {4},
         {32765, -32768, 32767, -32768}},
        {"16 ones", Entry::k16, 1, 48000, {1, 1, 0, 0}, {4}, {1, 1, 0, 0}},
        {"24 sequence, one block", Entry::k24, 1, 48000, seq24, {8}, out24},
        {"24 sequence, 3 + 5", Entry::k24, 1, 48000, seq24, {3, 5}, out24},
        {"24 edge of silence", Entry::k24, 1, 48000, {0, 0, 65536, 0}, {4}, {0, 0, 65532, -8}},
        {"24 below silence", Entry::k24, 1, 48000, {0, -65537, 0, 0}, {4}, {0, -65533, 8, 8}},
        {"24 extremes",
         Entry::k24,
         1,
         48000,
         Repeat({2147483647, -2147483648}, 2),
         {4},
         {2147352575, -2147483648, 2147483647, -2147483648}},
        {"hp sequence, one block", Entry::kHp, 1, 96000, seq_hp, {10}, out_hp},
        {"hp sequence, 3 + 7", Entry::kHp, 1, 96000, seq_hp, {3, 7}, out_hp},
        {"hp impulse",
         Entry::kHp,
         1,
         192000,
         {268435456, 0, 0, 0, 0, 0, 0, 0},
         {8},
         {268431108, -8696, -8696, -8696, -8696, -8696, -8696, -8696}},
        {"hp extremes",
         Entry::kHp,
         1,
         96000,
         Repeat({2147483647, -2147483648}, 4),
         {8},
         {2147448855, -2147483648, 2147448855, -2147483648, 2147448856, -2147483648, 2147448856,
          -2147483648}},
        {"hp negative full scale",
         Entry::kHp,
         1,
         96000,
         std::vector<int32_t>(6, INT32_MIN),
         {6},
         {-2147448863, -2147379294, -2147309726, -2147240157, -2147170589, -2147101021}},
        {"hp edge of silence", Entry::kHp, 1, 96000, {65536, 0, 0, 0}, {4}, {65535, -2, -2, -2}},
        {"hp stereo constant",
         Entry::kHp,
         2,
         96000,
         Repeat({16777216, -16777216}, 4),
         {8},
         {16776944, -16776944, 16776401, -16776401, 16775857, -16775857, 16775314, -16775314}},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(ReferenceRun(v.entry, v.channels, v.rate, v.input, v.blocks), v.expected) << v.name;
    }

    // Channel 0 of stereo blocks of 3 and 5 frames.
    std::vector<int32_t> stereo;
    // The second channel carries a different signal, a third of the first. If the reference mixed
    // up the channels' histories, channel 0 would no longer match the mono result.
    for (int32_t x : seq24) {
        stereo.push_back(x);
        stereo.push_back(x / 3);
    }
    // Block sizes are in samples, so 6 and 10 stand for 3 and 5 stereo frames.
    const std::vector<int32_t> out = ReferenceRun(Entry::k24, 2, 48000, stereo, {6, 10});
    for (size_t i = 0; i < out24.size(); ++i) EXPECT_EQ(out[2 * i], out24[i]) << "stereo frame " << i;

    // The accumulator keeps the unrounded sum.
    alignas(8) uint8_t buffer[DCR_BUFFER_SIZE];
    // From rest the sum is the sample times the coefficient: 1048576 * 32766 = 34357641216. The
    // output is that sum shifted down by 15 bits, 1048512, so a record that kept the output
    // instead would fail here.
    void* h = dcr_ref::Open(buffer, 1, 48000, 0);
    int32_t x = 1048576, y = 0;
    uint32_t ib = 4, ob = 4;
    dcr_ref::Process_24(h, &x, &ib, &y, &ob);
    EXPECT_EQ(RecordAt(buffer).acc64[0], 34357641216);
    EXPECT_EQ(RecordAt(buffer).x1[0], 1048576);
}

TEST(DifferentialOracle, FadeLifecycle) {
    struct Case {
        Entry entry;
        uint32_t channels;
        uint32_t rate;
        uint32_t frames;          // per block
        std::vector<int> blocks;  // 1 = signal, 0 = silent
        std::vector<int32_t> silence_after;
        std::vector<uint32_t> idle_after;
    };
    // At 48000 Hz a fade takes 480 + 512 = 992 frames, so silent blocks of 480 count 480, 960 and
    // then finish, which resets the count to 0 and sets idle. In the second case the signal block
    // leaves the count at 480 and the next silence goes on from there. At 96000 Hz 1920 frames are
    // not yet enough, so the last case stays active.
    const Case cases[] = {
        {Entry::k16, 1, 48000, 480, {1, 0, 0, 0, 0}, {0, 480, 960, 0, 0}, {0, 0, 0, 1, 1}},
        {Entry::k16, 1, 48000, 480, {1, 0, 1, 0, 0}, {0, 480, 480, 960, 0}, {0, 0, 0, 0, 1}},
        {Entry::k24, 2, 48000, 480, {1, 0, 0, 0, 0}, {0, 480, 960, 0, 0}, {0, 0, 0, 1, 1}},
        {Entry::kHp, 1, 96000, 960, {1, 0, 0, 0, 0}, {0, 960, 1920, 0, 0}, {0, 0, 0, 1, 1}},
        {Entry::kHp, 2, 96000, 480, {1, 0, 0, 0, 0}, {0, 480, 960, 1440, 1920}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        alignas(8) uint8_t buffer[DCR_BUFFER_SIZE];
        void* h = dcr_ref::Open(buffer, c.channels, c.rate, 0);
        // The count in the record is in frames, while the buffers hold frames times channels: a
        // stereo block of 480 frames has 960 samples and adds 480.
        const size_t samples = size_t{c.frames} * c.channels;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            // Silent 32-bit blocks carry low-level samples, so that a copy is
            // told apart from a filtered block.
            std::vector<int32_t> in(samples, c.blocks[b] ? 1000000 : (c.entry == Entry::k16 ? 0 : 65535));
            std::vector<int32_t> out(samples, 0);
            uint32_t ib = 0, ob = 0;
            if (c.entry == Entry::k16) {
                std::vector<int16_t> in16(samples, c.blocks[b] ? 1000 : 0), out16(samples, 0);
                ib = ob = static_cast<uint32_t>(2 * samples);
                dcr_ref::Process(h, in16.data(), &ib, out16.data(), &ob);
            } else {
                ib = ob = static_cast<uint32_t>(4 * samples);
                if (c.entry == Entry::k24) {
                    dcr_ref::Process_24(h, in.data(), &ib, out.data(), &ob);
                } else {
                    dcr_ref::Process_24_High_Precision(h, in.data(), &ib, out.data(), &ob);
                }
            }
            const DCR_State st = RecordAt(buffer);
            EXPECT_EQ(st.silence_frames, c.silence_after[b]) << EntryName(c.entry) << " block " << b;
            EXPECT_EQ(st.idle, c.idle_after[b]) << EntryName(c.entry) << " block " << b;
            // The instance must have been idle before the block, since the block that completes
            // the fade is itself filtered and faded. The 16-bit case is left out because its
            // samples go through in16 and out16 and never reach these vectors.
            if (b > 0 && c.idle_after[b - 1] == 1 && c.entry != Entry::k16) {
                EXPECT_EQ(out, in) << "idle pass-through, block " << b;
            }
        }
    }
}

TEST(DifferentialOracle, FadeOut) {
    alignas(8) uint8_t buffer[DCR_BUFFER_SIZE];
    // Open supplies the channels and the table row, and the three fade fields are then set by
    // hand. done is the number of silent frames before the block, gain the value for the next
    // ramped frame; the two have to fit each other.
    auto record = [&](uint32_t channels, uint32_t rate, int32_t done, int32_t gain) {
        dcr_ref::Open(buffer, channels, rate, 0);
        DCR_State st = RecordAt(buffer);
        st.idle = 0;
        st.silence_frames = done;
        st.ramp_gain = gain;
        return st;
    };
    {
        // The hold of 480 frames is over, so the ramp acts from the first sample. Gains run 32767,
        // 32703, 32639, 32575: 10000 * 32767 >> 15 is 9999, and -10000 * 32703 >> 15 is -9981,
        // rounded down. Four steps of -64 leave 32511.
        DCR_State st = record(1, 48000, 480, 32767);
        std::vector<int16_t> b16{10000, -10000, 1, -1};
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b16.data(), 4), 0u);
        EXPECT_EQ(b16, (std::vector<int16_t>{9999, -9981, 0, -1}));
        EXPECT_EQ(st.ramp_gain, 32511);
        // The 32-bit form shifts by 16 and then doubles, so its results are even: 10000 * 32767 >>
        // 16 is 4999, doubled 9998, and -1 becomes -1 doubled, -2. That is why these values differ
        // from the 16-bit ones above.
        st = record(1, 48000, 480, 32767);
        std::vector<int32_t> b32{10000, -10000, 1, -1};
        EXPECT_EQ(dcr_ref::fade_out_32(&st, b32.data(), 4), 0u);
        EXPECT_EQ(b32, (std::vector<int32_t>{9998, -9982, 0, -2}));
        // The operation moves the gain but leaves the frame count alone; advancing it is up to the
        // caller. The next block of checks does this by hand when it sets 550.
        EXPECT_EQ(st.silence_frames, 480);
    }
    {
        // Hold, ramp and clear across two blocks.
        DCR_State st = record(1, 48000, 450, 32767);
        // At 450 silent frames 30 of the hold remain, so samples 0 to 29 pass unchanged and sample
        // 30 is the first with a gain. The other 70 frames each take 64 off: 32767 - 70 * 64 =
        // 28287.
        std::vector<int16_t> b(100, 10000);
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b.data(), 100), 0u);
        EXPECT_EQ(b[29], 10000);
        EXPECT_EQ(b[30], 9999);
        EXPECT_EQ(b[31], 9980);
        EXPECT_EQ(b[99], 8652);
        EXPECT_EQ(st.ramp_gain, 28287);
        // 450 + 100 frames are done, of which 70 were ramped, so 442 of the ramp's 512 are left.
        // Sample 441 gets the last gain, 63, and gives 10000 * 63 >> 15 = 19. The remaining 558
        // samples are cleared, and the result 1 reports the end of the fade.
        st.silence_frames = 550;
        b.assign(1000, 10000);
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b.data(), 1000), 1u);
        EXPECT_EQ(b[0], 8632);
        EXPECT_EQ(b[1], 8612);
        EXPECT_EQ(b[440], 38);
        EXPECT_EQ(b[441], 19);
        EXPECT_EQ(std::count(b.begin() + 442, b.end(), 0), 558);
        EXPECT_EQ(st.ramp_gain, -1);
    }
    {
        // The whole fade in a single block: 80 frames of hold, 128 of ramp and 48 cleared. With a
        // step of -256 the last ramped frame has a gain of 255, giving 155, and the gain ends at
        // -1.
        DCR_State st = record(1, 8000, 0, 32767);
        std::vector<int16_t> b(256, 20000);
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b.data(), 256), 1u);
        EXPECT_EQ(b[79], 20000);
        EXPECT_EQ(b[80], 19999);
        EXPECT_EQ(b[81], 19843);
        EXPECT_EQ(b[206], 311);
        EXPECT_EQ(b[207], 155);
        EXPECT_EQ(std::count(b.begin() + 208, b.end(), 0), 48);
        EXPECT_EQ(st.ramp_gain, -1);
    }
    {
        // The gain moves once per frame, not per sample: samples 40 and 41 are one frame and share
        // 32767. The hold has 20 of its 120 frames left, so 10 of the 30 frames are ramped and the
        // gain ends at 32767 - 10 * 256 = 30207.
        DCR_State st = record(2, 12000, 100, 32767);
        std::vector<int32_t> b = Repeat({1073741824, -1073741824}, 30);
        EXPECT_EQ(dcr_ref::fade_out_32(&st, b.data(), 60), 0u);
        EXPECT_EQ(b[38], 1073741824);
        EXPECT_EQ(b[40], 1073709056);
        EXPECT_EQ(b[41], -1073709056);
        EXPECT_EQ(b[42], 1065320448);
        EXPECT_EQ(b[59], -998211584);
        EXPECT_EQ(st.ramp_gain, 30207);
    }
    {
        // Seven samples are three stereo frames and a half. The last sample belongs to no whole
        // frame and stays at 1000.
        DCR_State st = record(2, 48000, 480, 32767);
        std::vector<int16_t> b(7, 1000);
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b.data(), 7), 0u);
        EXPECT_EQ(b, (std::vector<int16_t>{999, 999, 998, 998, 996, 996, 1000}));
        // At 992 frames the ramp is over and the gain is -1. The frames are set to zero and not
        // multiplied, which would turn 1000 into -1. The trailing half frame is left alone here
        // too.
        st = record(2, 48000, 992, -1);
        b.assign(7, 1000);
        EXPECT_EQ(dcr_ref::fade_out_16(&st, b.data(), 7), 1u);
        EXPECT_EQ(b, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 1000}));
    }
    {
        // The most negative sample at full gain: -2^31 * 32767 >> 16, doubled, is -2147418112. The
        // record is made anew for every value because each call lowers the gain.
        DCR_State st = record(1, 48000, 480, 32767);
        std::vector<int32_t> b{INT32_MIN};
        dcr_ref::fade_out_32(&st, b.data(), 1);
        EXPECT_EQ(b[0], -2147418112);
        for (auto [x, y] :
             {std::pair{INT32_MAX, 2147418110}, std::pair{-1, -2}, std::pair{1, 0}, std::pair{3, 2}}) {
            st = record(1, 48000, 480, 32767);
            dcr_ref::fade_out_32(&st, &x, 1);
            EXPECT_EQ(x, y);
        }
        for (auto [x, y] :
             {std::pair<int16_t, int16_t>{-32768, -32767}, std::pair<int16_t, int16_t>{32767, 32766}}) {
            st = record(1, 48000, 480, 32767);
            dcr_ref::fade_out_16(&st, &x, 1);
            EXPECT_EQ(x, y);
        }
    }
}

TEST(DifferentialOracle, Configuration) {
    alignas(8) uint8_t buffer[DCR_BUFFER_SIZE];
    // The fill makes a field that Open leaves unwritten stand out as a wrong value instead of
    // passing as a zero.
    std::memset(buffer, 0xA5, sizeof buffer);
    ASSERT_EQ(dcr_ref::Open(buffer, 2, 44100, 7), buffer);
    const DCR_State st = RecordAt(buffer);
    EXPECT_EQ(st.channels, 2u);
    EXPECT_EQ(st.user_param, 7u);
    EXPECT_EQ(st.sample_rate, 44100u);
    EXPECT_EQ(st.rate_index, 3u);
    dcr_test::expect_configured(st);
    // The OR is zero just when all of its parts are, so one check covers the second channel's
    // whole history.
    EXPECT_EQ(st.x1[1] | st.x2[1] | st.acc32[1], 0);
    EXPECT_EQ(st.acc64[1] | st.acc64_prev[1], 0);
    // Rates that are not listed, 0 and the largest value among them, fall into row 10, which 8000
    // Hz uses as well. An exact match is needed: 48001 gives row 10, not row 2.
    const std::pair<uint32_t, uint32_t> rates[] = {{48000, 2}, {48001, 10}, {96000, 1},       {192000, 0},
                                                   {8000, 10}, {0, 10},     {4294967295u, 10}};
    for (auto [rate, index] : rates) {
        dcr_ref::ReConfig(buffer, 1, rate, 0);
        EXPECT_EQ(RecordAt(buffer).rate_index, index) << rate;
    }
}

// ---- library against reference --------------------------------------------------------------------

TEST(Differential, Configuration) {
    // Besides the listed rates there are neighbours such as 7999, 48001 and 192001, and values
    // around the sign bit, where a signed comparison would go another way.
    const uint32_t rates[] = {0,     1,      7999,   8000,        11025,       12000,      16000,
                              22050, 24000,  32000,  44100,       48000,       48001,      64000,
                              96000, 192000, 192001, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    const uint32_t channel_counts[] = {0, 1, 2, 3, 0xFFFFFFFFu};
    uint32_t seed = 1;
    for (uint32_t rate : rates) {
        for (uint32_t channels : channel_counts) {
            Pair pair(seed % 8, seed);  // the buffers start with random bytes
            ASSERT_TRUE(pair.Open(channels, rate, seed * 31u)) << "Open(" << channels << ", " << rate << ")";
            const uint32_t other = rates[(seed * 7) % std::size(rates)];
            // Maps the channel count to a different kind of case: 1 becomes 2, 2 becomes 1, and 0,
            // 3 and 0xFFFFFFFF become 3. The rate comes from elsewhere in the list, so ReConfig
            // mostly has to replace the whole configuration.
            ASSERT_TRUE(pair.ReConfig(3 - channels % 3, other, seed)) << "ReConfig to " << other;
            ASSERT_TRUE(pair.Close());
            ++seed;
        }
    }
    EXPECT_EQ(DCR_Open(nullptr, 1, 48000, 0), nullptr);
    EXPECT_EQ(dcr_ref::Open(nullptr, 1, 48000, 0), nullptr);
    // There is nothing to compare for a null handle without a result; the test passes if both
    // calls return.
    DCR_ReConfig(nullptr, 1, 48000, 0);
    dcr_ref::ReConfig(nullptr, 1, 48000, 0);

    uint32_t lib_size = 0, ref_size = 0;
    DCR_GetBufferSize(&lib_size);
    dcr_ref::GetBufferSize(&ref_size);
    EXPECT_EQ(lib_size, ref_size);
    DCR_GetBufferSize(nullptr);
    dcr_ref::GetBufferSize(nullptr);

    // The fade tables of the two sides are compared entry by entry, which separates a wrong table
    // from a wrong fade when the streams disagree.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(DC_Removal_Hold_Sample_Count_Table[i], dcr_ref::kHoldFrames[i]) << i;
        EXPECT_EQ(DC_Removal_Ramp_Sample_Count_Table[i], dcr_ref::kRampFrames[i]) << i;
        EXPECT_EQ(DC_Removal_Gain_Step_Table[i], dcr_ref::kGainStep[i]) << i;
    }
}

TEST(Differential, RejectedCalls) {
    struct Fault {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // spoils a single argument of an otherwise accepted call.
        void (*apply)(Call&);
    };
    const Fault faults[] = {
        {"null handle", [](Call& c) { c.null_handle = true; }},
        {"null in_bytes", [](Call& c) { c.null_in_count = true; }},
        {"null out_bytes", [](Call& c) { c.null_out_count = true; }},
        {"null in", [](Call& c) { c.null_in = true; }},
        {"null out", [](Call& c) { c.null_out = true; }},
    };
    Generator g(77);
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        const uint32_t rate = e == Entry::kHp ? 96000 : 48000;
        for (int phase = 0; phase < 3; ++phase) {  // idle, active, in the fade
            SCOPED_TRACE(std::string(EntryName(e)) + " phase " + std::to_string(phase));
            Pair pair(3, 5);
            ASSERT_TRUE(pair.Open(2, rate, 0));
            // The phases build on each other: phase 2 first plays the signal of phase 1 and then
            // goes silent. At 48000 Hz its block has 490 frames, 10 past the hold, so the faults
            // arrive while the gain is already moving.
            if (phase >= 1) {
                ASSERT_TRUE(pair.Process(MakeCall(g, e, 2, 40, Kind::kRandom, false)));
            }
            if (phase >= 2) {
                ASSERT_TRUE(pair.Process(MakeCall(g, e, 2, rate / 100 + 10, Kind::kSilent, false)));
            }
            for (const Fault& f : faults) {
                for (Kind kind : {Kind::kRandom, Kind::kSilent}) {
                    Call c = MakeCall(g, e, 2, 16, kind, false);
                    // Different counts make it visible which of them a rejected call changes, and
                    // to what. With equal counts a mix-up of the two would go unnoticed.
                    c.out_count += 8;
                    f.apply(c);
                    ASSERT_TRUE(pair.Process(c)) << f.name;
                    EXPECT_EQ(pair.last_result(), 0u) << f.name;
                }
            }
            // With L = 0 the sample pointers are not needed: the call goes through.
            Call empty = MakeCall(g, e, 2, 0, Kind::kSilent, false);
            empty.null_in = empty.null_out = true;
            ASSERT_TRUE(pair.Process(empty));
            // Now the input count is 8 while the output count is still 0. L is again 0, so the
            // null sample pointers must be accepted here as well.
            empty.input.assign(8, 0x7F);
            ASSERT_TRUE(pair.Process(empty));
            // The instance is as it was: the next real block still agrees.
            ASSERT_TRUE(pair.Process(MakeCall(g, e, 2, 33, Kind::kRandom, true)));
        }
        for (uint32_t channels : {0u, 3u, 0xFFFFFFFFu}) {
            Pair pair(1, 9);
            ASSERT_TRUE(pair.Open(channels, rate, 0));
            for (Kind kind : {Kind::kRandom, Kind::kSilent}) {
                // The block is laid out as mono whatever the instance was opened with, since these
                // channel counts have no usable frame layout. The result has to be 0 for signal
                // and silence alike.
                ASSERT_TRUE(pair.Process(MakeCall(g, e, 1, 20, kind, true))) << channels << " channels";
                EXPECT_EQ(pair.last_result(), 0u);
            }
        }
    }
}

TEST(Differential, EveryBlockLength) {
    struct Case {
        Entry entry;
        uint32_t channels;
        uint32_t rate;
    };
    const Case cases[] = {{Entry::k16, 1, 44100}, {Entry::k16, 2, 8000},  {Entry::k24, 1, 48000},
                          {Entry::k24, 2, 11025}, {Entry::kHp, 1, 96000}, {Entry::kHp, 2, 192000}};
    uint32_t seed = 100;
    for (const Case& k : cases) {
        ++seed;
        Generator g(seed);
        Pair pair(0, seed);
        ASSERT_TRUE(pair.Open(k.channels, k.rate, 0));
        const size_t sb = SampleBytes(k.entry);
        const size_t frame_bytes = sb * k.channels;
        StreamStats seen;
        // Past twice the longest stretch any fast path works on at once.
        for (size_t n = 0; n <= 600; ++n) {
            // Whole frames, then the same with a partial sample or half frame.
            for (size_t extra : {size_t{0}, 1 + n % (frame_bytes - 1)}) {
                // The second extra runs from 1 to frame_bytes - 1, so it never makes up a whole
                // frame. For 24-bit stereo with n = 10 it is 1 + 10 % 7 = 4, half a frame, and the
                // length is 84 bytes.
                const size_t length = n * frame_bytes + extra;
                // Rotating the four kinds over the lengths mixes signal with silence on one
                // instance, so the lengths are met in the idle state, in the hold and in the ramp.
                const size_t pick = (n + extra) % 4;
                const Kind kind = pick == 0   ? Kind::kRandom
                                  : pick == 1 ? Kind::kSilent
                                  : pick == 2 ? Kind::kSilentEdges
                                              : Kind::kLoneSignal;
                Call c;
                c.entry = k.entry;
                c.input = g.Block(k.entry, kind, length / sb, length % sb);
                c.out_count = static_cast<uint32_t>(length);
                // Taken from the length and not at random, so the combinations are fixed. The
                // input offset changes with every n and the output offset with every eighth, which
                // covers all 64 pairs within 64 lengths.
                c.in_place = n % 2 == 1;
                c.in_offset = n % 8;
                c.out_offset = (n / 8) % 8;
                c.count_offset = n % 4;
                const DCR_State before = pair.Reference();
                ASSERT_TRUE(pair.Process(c)) << "seed " << seed << ", " << k.channels << " channel(s) at "
                                             << k.rate << " Hz, " << n << " frames + " << extra << " bytes";
                const DCR_State after = pair.Reference();
                if (before.idle == 0 && after.idle == 1) ++seen.completions;
                if (after.ramp_gain != before.ramp_gain && after.idle == 0) ++seen.ramped;
            }
        }
        // Without these two checks the sweep could pass with hardly any fade in it. They depend on
        // the seed and on the order of the generator's draws.
        EXPECT_GT(seen.completions, 1) << EntryName(k.entry);
        EXPECT_GT(seen.ramped, 1) << EntryName(k.entry);
    }
}

TEST(Differential, FadeLifecycleAtEveryRate) {
    uint32_t seed = 200;
    for (uint32_t rate : kStreamRates) {
        for (uint32_t channels : {1u, 2u}) {
            for (Entry e : NaturalEntries(rate)) {
                StreamPlan s;
                s.seed = ++seed;
                s.channels = channels;
                s.rate = rate;
                // One entry point per stream, so a failure points to a single function and both
                // natural ones are covered in full at the lower rates.
                s.entries = {e};
                s.calls = 70;
                StreamStats stats;
                ASSERT_TRUE(RunStream(s, &stats));
                // The seeds are fixed, so these counts are repeatable. A change to Generator,
                // MakeCall or RunStream can make one of them fail without any change in the
                // library; the stream then needs another seed or more calls.
                EXPECT_GE(stats.completions, 1) << "seed " << s.seed;
                EXPECT_GE(stats.pass_throughs, 1) << "seed " << s.seed;
                EXPECT_GE(stats.ramped, 1) << "seed " << s.seed;
            }
        }
    }
}

TEST(Differential, ExtremeInputs) {
    uint32_t seed = 300;
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (uint32_t channels : {1u, 2u}) {
            StreamPlan s;
            s.seed = ++seed;
            s.channels = channels;
            s.rate = e == Entry::kHp ? 192000 : 48000;
            s.entries = {e};
            // Restricts the signal to values that drive the sums to their limits or sit at the
            // edge of silence. The silent blocks between them still come from RunStream.
            s.signal_kinds = {Kind::kExtreme, Kind::kAlternating, Kind::kConstant, Kind::kLoneSignal};
            s.calls = 50;
            StreamStats stats;
            ASSERT_TRUE(RunStream(s, &stats));
        }
    }
}

TEST(Differential, EntryPointOfTheOtherFamily) {
    uint32_t seed = 400;
    for (uint32_t rate : {8000u, 44100u, 48000u, 96000u, 192000u, 0u, 48001u, 0xFFFFFFFFu}) {
        for (uint32_t channels : {1u, 2u}) {
            StreamPlan s;
            s.seed = ++seed;
            s.channels = channels;
            s.rate = rate;
            // The 16-bit and 32-bit functions take turns on one record, so each of them starts
            // from a history and a fade position that another may have left behind.
            s.entries = {Entry::k16, Entry::k24, Entry::kHp};  // mixed on one instance
            s.calls = 50;
            StreamStats stats;
            ASSERT_TRUE(RunStream(s, &stats));
        }
    }
}

TEST(Differential, ReConfigMidFade) {
    // Shared by all twelve streams, so the final count is a total: a single stream may have no
    // change of configuration during a fade.
    StreamStats stats;
    for (uint32_t seed = 500; seed < 512; ++seed) {
        StreamPlan s;
        s.seed = seed;
        s.channels = 1 + seed % 2;
        // The rate given here is just the start. Every ReConfig picks a new one from the same
        // list.
        s.rate = kStreamRates[seed % std::size(kStreamRates)];
        s.entries = NaturalEntries(s.rate);
        s.calls = 60;
        s.reconfigure = true;
        ASSERT_TRUE(RunStream(s, &stats));
    }
    EXPECT_GE(stats.mid_fade_reconfigs, 5);
}

TEST(Differential, OddAddresses) {
    Generator g(600);
    const Entry entries[] = {Entry::k16, Entry::k24, Entry::kHp};
    for (size_t record_offset = 0; record_offset < 8; ++record_offset) {
        for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
            // Equal offsets keep source and destination aligned alike; adding 3 modulo 8 makes
            // their alignment differ, so a loop cannot bring both to a boundary at once.
            for (size_t out_offset : {in_offset, (in_offset + 3) % 8}) {
                const Entry e = entries[(record_offset + in_offset) % 3];
                const uint32_t channels = 1 + static_cast<uint32_t>(in_offset % 2);
                Pair pair(record_offset, static_cast<uint32_t>(record_offset * 64 + in_offset));
                ASSERT_TRUE(pair.Open(channels, e == Entry::kHp ? 96000 : 44100, 0));
                // Signal, then a silent block long enough to ramp, then an
                // idle pass-through.
                for (Kind kind : {Kind::kRandom, Kind::kSilentEdges, Kind::kSilentEdges, Kind::kSilent}) {
                    Call c = MakeCall(g, e, channels, kind == Kind::kRandom ? 37 : 1100, kind, false);
                    // An in-place call has a single address, so it is used just where the two
                    // offsets are equal, at 1 and 5.
                    c.in_place = out_offset == in_offset && in_offset % 4 == 1;
                    c.in_offset = in_offset;
                    c.out_offset = out_offset;
                    c.count_offset = record_offset % 4;
                    ASSERT_TRUE(pair.Process(c)) << "record offset " << record_offset;
                }
            }
        }
    }
}

// The fade-out operations on their own, from every consistent fade position.
TEST(Differential, FadeOutOperations) {
    Generator g(700);
    // Goes by table row and not by sample rate, so every hold, ramp and step is used regardless of
    // which rates select it.
    for (uint32_t row = 0; row < 11; ++row) {
        const int32_t h = dcr_ref::kHoldFrames[row];
        const int32_t r = dcr_ref::kRampFrames[row];
        const int32_t d = dcr_ref::kGainStep[row];
        for (uint32_t channels : {1u, 2u}) {
            for (int wide = 0; wide < 2; ++wide) {
                for (int trial = 0; trial < 40; ++trial) {
                    // The positions lie on and beside the two boundaries, at the start, past the
                    // end and at one random point of the fade.
                    const int32_t positions[] = {
                        0,         h - 1,
                        h,         h + 1,
                        h + r - 1, h + r,
                        h + r + 5, static_cast<int32_t>(g.Uniform(0, static_cast<uint32_t>(h + r - 1)))};
                    const int32_t done = g.Pick(positions);
                    // The gain must match the position, or the record would describe a fade that
                    // cannot occur. At row 2, done = 500 means 20 ramped frames and a gain of
                    // 32767 - 20 * 64 = 31487. The clamp to r gives every position past the end
                    // the final gain of -1.
                    const int32_t ramped_before = std::min(std::max(done - h, 0), r);
                    const int32_t frame_choices[] = {0,
                                                     1,
                                                     2,
                                                     3,
                                                     static_cast<int32_t>(g.Uniform(0, 600)),
                                                     h - done,
                                                     h + r - done,
                                                     h + r - done - 1,
                                                     h - done + 17};
                    // Differences such as h - done are negative once the boundary is passed; they
                    // become an empty block.
                    const int32_t frames = std::max(g.Pick(frame_choices), 0);
                    int32_t samples = frames * static_cast<int32_t>(channels);
                    if (channels == 2 && g.Chance(25)) ++samples;

                    DCR_State st;
                    // Both records are copied from this one and later compared whole, so the
                    // fields that the test does not set need a defined value first.
                    std::memset(&st, 0, sizeof st);
                    st.channels = channels;
                    st.rate_index = row;
                    st.silence_frames = done;
                    st.ramp_gain = 32767 + d * ramped_before;
                    DCR_State lib_st = st;
                    DCR_State ref_st = st;
                    const size_t bytes = static_cast<size_t>(samples) * (wide ? 4 : 2);
                    const size_t offset = g.Uniform(0, 7);
                    const uint32_t seed = row * 1000 + static_cast<uint32_t>(trial);
                    // No samples are written here: the windows' filler, equal on both sides,
                    // serves as the audio. The pattern reaches into the guards, so a loop that
                    // runs past the block changes bytes that are compared.
                    Window lib_block(bytes, offset, seed), ref_block(bytes, offset, seed);
                    // Calls the fade operations directly, without an entry point in front. That
                    // allows positions and odd sample counts to be set up that a stream would
                    // reach by chance.
                    const dcr::BlockForms& forms = dcr::target_forms();
                    const uint32_t lib_flag = wide ? forms.fade_out_32(&lib_st, lib_block.data(), samples)
                                                   : forms.fade_out_16(&lib_st, lib_block.data(), samples);
                    const uint32_t ref_flag = wide ? dcr_ref::fade_out_32(&ref_st, ref_block.data(), samples)
                                                   : dcr_ref::fade_out_16(&ref_st, ref_block.data(), samples);
                    const std::string what = std::string(wide ? "fade_out_32" : "fade_out_16") +
                                             " rate index " + std::to_string(row) + ", " +
                                             std::to_string(channels) + " channel(s), N " +
                                             std::to_string(done) + ", S " + std::to_string(samples);
                    ASSERT_EQ(lib_flag, ref_flag) << what;
                    ASSERT_TRUE(SameBytes("block", lib_block.begin(), ref_block.begin(), lib_block.span()))
                        << what;
                    // Compares the whole record and not just the gain, so a fade operation that
                    // also touched the frame count or the history would be noticed.
                    ASSERT_EQ(std::memcmp(&lib_st, &ref_st, sizeof st), 0)
                        << what << ": ramp_gain library " << lib_st.ramp_gain << ", reference "
                        << ref_st.ramp_gain;
                }
            }
        }
    }
}

}  // namespace
