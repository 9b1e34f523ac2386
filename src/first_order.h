// The first-order Q15 filter shared by the 16-bit and 32-bit entry points:
//   acc  = a * x[n] + b * x[n-1] + c * y[n-1]
//   y[n] = sat((acc + 2^14) >> 15)
// The sum is taken modulo 2^32 (16-bit samples) or 2^64 (32-bit samples). A
// Width (the concepts below) supplies the types, the saturation and the fast
// recurrence's forms.
#ifndef DCR_FIRST_ORDER_H
#define DCR_FIRST_ORDER_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "fixed_point.h"
#include "silence_scan.h"
#include "simd.h"

namespace dcr {

// The input coefficients a fast path is specialised for.
enum class Coefs {
    kOpposite,  // b = -a, as in the standard record
    kAny,
};

// The forms of the split recurrence's chains (see FirstOrder::chains and
// masked_chains). One chain is bound by its depth, and takes the step terms,
// the shortest chain; two in flight are bound by the operations they issue,
// and take the form that issues the fewest for the width.
enum class ChainForm {
    kStepTerms,       // the step terms computed as the chain goes
    kStepTermsAhead,  // the step terms computed ahead, data-parallel
    kMasked,          // chain_masked, with y << 15 held for the outputs
};

// What every Width supplies: the sample, the unsigned sum type U and its
// signed counterpart S, the histories, the saturation, the plain sum, and
// which of the fast recurrence's forms it has (one or both).
template <class W>
concept WidthBase = requires(const DCR_State& cst, DCR_State& st, typename W::Sample x, typename W::S acc) {
    typename W::U;
    { W::first_acc(cst, 0) } -> SameAs<typename W::S>;
    W::keep_acc(st, 0, acc);
    { W::first_x(cst, 0) } -> SameAs<typename W::Sample>;
    { W::sat(acc) } -> SameAs<typename W::Sample>;
    { W::plain_sum(cst, x, x, x) } -> SameAs<typename W::U>;  // a x + b x_prev + c y_prev
    requires W::kFused || W::kSplit;
};

// The split form: input terms and outputs data-parallel, in chunks of kChunk
// samples, and the chains in the form kChainForm of each layout.
template <class W, int Channels>
concept SplitLayout = requires(const unsigned char* in, unsigned char* out, uint32_t m,
                               typename W::Sample* x_prev, const DCR_State& st, typename W::U* t) {
    { W::template kChainForm<Channels> } -> SameAs<const ChainForm&>;
    // t = a x + b x_prev + 2^14; x_prev: the last inputs before the chunk, then its own.
    W::template input_terms<Channels, Vectors::kBase>(in, m, x_prev, st, t);
    // Writes the outputs, held as they are (or, by masked chains, as y << 15);
    // true when one lies outside the range.
    {
        W::template emit<W::template kChainForm<Channels> == ChainForm::kMasked, Vectors::kBase>(t, out, m)
    } -> SameAs<bool>;
    // e[i] = step_term<Channels>(t, i), where the chains take them ahead.
    requires W::template kChainForm<Channels> != ChainForm::kStepTermsAhead ||
                 requires { W::template step_terms<Channels, Vectors::kBase>(t, m, t); };
};

template <class W>
concept SplitForm = SplitLayout<W, 1> && SplitLayout<W, 2> && requires {
    { W::kChunk } -> SameAs<const uint32_t&>;
};

// The fused form: the product chain (see FirstOrder::run_products), or the
// group loops with Terms, the coefficients in locals giving a x + b x_prev.
template <class W>
concept ProductChain = requires(typename W::U u, int32_t coef) {
    typename W::Product;  // the type both factors of a product take
    { W::factor(coef) } -> SameAs<typename W::Product>;
    { W::keep_order(u) } -> SameAs<typename W::U>;  // u, computed where it stands
    { W::output(u) } -> SameAs<typename W::Sample>;  // sat(u >> 15)
    { W::kTermsAhead } -> SameAs<const bool&>;  // input terms a frame ahead
};

template <class W>
concept GroupTerms = requires(const DCR_State& st, int64_t x) {
    { typename W::Terms(st).template at<Coefs::kOpposite>(x, x) } -> SameAs<typename W::U>;
    { typename W::Terms(st).template at<Coefs::kAny>(x, x) } -> SameAs<typename W::U>;
};

template <class W>
concept FusedForm = (W::kProductChain && ProductChain<W>) || (!W::kProductChain && GroupTerms<W>);

// With both forms, whether the split form runs for a layout (on this
// processor, with the vector loops V allows); the fused form otherwise.
template <class W>
concept FormChoice = requires {
    { W::template split_usable<1, Vectors::kWide>() } -> SameAs<bool>;
    { W::template split_usable<2, Vectors::kBase>() } -> SameAs<bool>;
};

template <class W>
concept Width = WidthBase<W> && (!W::kSplit || SplitForm<W>) && (!W::kFused || FusedForm<W>) &&
                (!(W::kSplit && W::kFused) || FormChoice<W>);

inline Coefs coefs_of(const DCR_State& st) {
    return int64_t{st.coef_b} == -int64_t{st.coef_a} ? Coefs::kOpposite : Coefs::kAny;
}

// Samples per chunk of the 16-bit fast recurrence: large enough for the
// fixed work of a chunk (its scalar head and tail, the clamp test, the
// hand-over of the chain) to stay small beside its samples, and small enough
// for two chunks' terms and outputs (4 KB) to stay in L1 and on the stack.
// The 32-bit chunks take half as many samples of twice the width.
constexpr uint32_t kFilterChunk = 256;

// The step term of the fast recurrence's chain (see FirstOrder::chains) from
// sample i of a chunk's input terms t (frames counted from the chunk's
// start): 2^15 - 1 + d from an even frame and 2^15 - 1 - d from an odd one,
// d = t[i] - t[i + Channels]. With odd = 0 or all ones, that is
// (d ^ odd) + (2^15 - 1 - odd), the form the vector loops take.
template <int Channels, class U>
inline U step_term(const U* t, uint32_t i) {
    const U odd = (i / Channels) % 2 == 1 ? ~U{0} : U{0};
    return ((t[i] - t[i + Channels]) ^ odd) + (U{0x7FFF} - odd);
}

template <Width W>
struct FirstOrder {
    using Width = W;
    using Sample = typename Width::Sample;
    using U = typename Width::U;
    using S = typename Width::S;
    static constexpr size_t kBytes = sizeof(Sample);
    static constexpr U kRound = U{1} << 14;

    // The rest of the block contract's Format: the silence scans and the
    // fade-out of the sample width.
    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return kBytes == 2 ? has_signal_16(in, samples) : has_signal_32(in, samples);
    }

    static bool scan_copy(const unsigned char* in, unsigned char* out, uint32_t samples,
                          size_t copy_limit, size_t& copied) {
        return kBytes == 2 ? scan_copy_16(in, out, samples, copy_limit, copied)
                           : scan_copy_32(in, out, samples, copy_limit, copied);
    }

    static constexpr auto fade_out = kBytes == 2 ? dcr_fade_out_16 : dcr_fade_out_32;

    // Filters `frames` whole frames; the channel state lives in locals for the block.
    template <int Channels, Vectors V = Vectors::kWide>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        if (frames == 0) return;
        if (st.coef_c == kCoefC) {
            run_fast<Channels, V>(st, in, out, frames);
        } else {
            run_plain<Channels>(st, in, out, frames);
        }
    }

    // Fast recurrence for c = 32764 = 2^15 - 4. The chain carries the rounded
    // sum u = acc + 2^14 instead of y: while y = u >> 15 needs no clamp,
    // c * y = (u with its low 15 bits cleared) - 4 * (u >> 15), so the next
    // sum is two logic operations and two additions away, with no multiply
    // on the chain. A clamped y replaces u by y << 15, which gives the same
    // c * y. The input terms t = a * x + b * x_prev + 2^14 are added to the
    // masked u first, so that the chain stays three operations deep.
    static U chain(U u, U t) {
        U v = (u & ~U{0x7FFF}) + t;
        DCR_KEEP(v);
        return v - (static_cast<U>(static_cast<S>(u) >> 13) & ~U{3});
    }

    // One sample with the clamp; returns the rounded sum before the clamp.
    static U step_clamped(U& u, U t, unsigned char* out) {
        const U raw = chain(u, t);
        const Sample y = Width::sat(static_cast<S>(raw) >> 15);
        u = static_cast<U>(static_cast<S>(y)) << 15;
        store_sample<Sample>(out, y);
        return raw;
    }

    // Each chunk: the input terms (and, in one form, the step terms below)
    // for all its samples, data-parallel, then the chains with no clamp,
    // whose outputs go to a buffer. The outputs of a chunk, and one
    // test of all of them for the clamp, are written (data-parallel) after
    // the next chunk's chains: by then the buffer has left the store buffer,
    // and the work overlaps with those chains. A chunk in which a sample
    // needs the clamp, rare in audio, runs again from its start with the
    // clamp sample by sample, from the same input terms (so in place works:
    // the inputs are read before the outputs are written), and the following
    // chunk's chains are run again.
    //
    // While no clamp is needed,
    //   y[n] = y[n-1] + floor(z[n] / 2^15),  z[n] = t[n] - 4 * y[n-1],
    // as c * y = y * 2^15 - 4 * y, and z follows from the one before it:
    //   z[n+1] = (t[n+1] - t[n]) + z[n] - 4 * floor(z[n] / 2^15).
    // The chain carries z on even frames and Z = 2^15 - 1 - z on odd ones,
    // as floor(z / 2^15) = -floor(Z / 2^15); then every step has one form,
    //   v[n+1] = (e[n] - v[n]) + 4 * (v[n] >> 15),
    //   e[n] = 2^15 - 1 + (t[n] - t[n+1]) from an even frame,
    //          2^15 - 1 - (t[n] - t[n+1]) from an odd one,
    // a shift and one address computation deep, with e - v beside the shift
    // (frames are counted from the chunk's start; step_term gives e).
    // y moves by the shift's result (+ on even frames, - on odd ones), off
    // the chain. If the wrapped arithmetic leaves the range, the y that
    // starts it lies outside the sample range, so the clamp test catches it.
    static U shift15(U v) { return static_cast<U>(static_cast<S>(v) >> 15); }

    // One step of the chain into the next frame, with its step term e:
    // returns s = v >> 15, by which y moves (+ on an even frame, - on an odd
    // one), and leaves the next v. e - v comes before the shift, which then
    // takes v's register.
    static U step(U& v, U e) {
        U w = e - v;
        DCR_KEEP(w);
        const U s = shift15(v);
        v = w + (s << 2);
        return s;
    }

    // The chains of a chunk of m samples from u (y << 15 of each channel's
    // last output) and its input terms t (padded by a frame); the outputs go
    // to `held`, which holds the step terms beforehand where the width
    // computes them ahead; leaves u for the next chunk. Ahead, each step
    // takes one load instead of two loads and two additions, but the step
    // terms take a pass of their own.
    template <int Channels>
    static void chains(U* u, const U* t, U* held, uint32_t m) {
        constexpr bool kAhead = Width::template kChainForm<Channels> == ChainForm::kStepTermsAhead;
        constexpr uint32_t C = Channels;
        const U kOdd = U{0x7FFF};
        U y[Channels], v[Channels];
        for (int k = 0; k < Channels; ++k) {
            y[k] = shift15(u[k]);
            v[k] = t[k] - (y[k] << 2);
        }
        // Two frames of each channel, an even one and an odd one, from the
        // input terms at tp or the step terms at yp; the outputs go to yp.
        // With two channels, the pointer the outputs go through is hidden
        // from the compiler, which would otherwise gather their stores into
        // vectors (four instructions more per store).
        auto pair = [&](const U* tp, U* yp) {
            U* out = yp;
            if constexpr (Channels > 1) DCR_KEEP(out);
            for (uint32_t k = 0; k < C; ++k) {
                U e = kAhead ? yp[k] : (kOdd + tp[k]) - tp[C + k];  // off the chain
                DCR_KEEP(e);
                y[k] += step(v[k], e);
                out[k] = y[k];
                U e2 = kAhead ? yp[C + k] : (kOdd - tp[C + k]) + tp[2 * C + k];
                DCR_KEEP(e2);
                y[k] -= step(v[k], e2);
                out[C + k] = y[k];
            }
        };
        const U* tp = t;
        U* yp = held;
        U* const end = held + m;
        for (; end - yp >= 4 * Channels; tp += 4 * Channels, yp += 4 * Channels) {
            pair(tp, yp);
            pair(tp + 2 * Channels, yp + 2 * Channels);
        }
        if (end - yp >= 2 * Channels) {
            pair(tp, yp);
            yp += 2 * Channels;
        }
        if (yp != end) {
            for (uint32_t k = 0; k < C; ++k) {
                y[k] += shift15(v[k]);
                yp[k] = y[k];
            }
        }
        for (int k = 0; k < Channels; ++k) u[k] = y[k] << 15;
    }

    struct Chunk {
        alignas(16) U t[Width::kChunk + 2];  // a frame more, for the last step term
        alignas(16) U held[Width::kChunk];   // the outputs (or y << 15), the step terms before them
        U start[2];
        uint32_t s, m;
    };

    // The chains of chain_masked: three operations deep per sample, but
    // fewer in all than those above. The buffer receives the rounded sums
    // with their low 15 bits clear, y << 15 of each output y. Two frames a
    // pass keep the loop's own bookkeeping small.
    template <int Channels>
    static void masked_chains(U* u, const U* t, U* sums, uint32_t m) {
        U c[Channels];
        for (int k = 0; k < Channels; ++k) c[k] = u[k];
        auto frame = [&](const U* tp, U* sp) {
            for (int k = 0; k < Channels; ++k) {
                c[k] = chain_masked(c[k], tp[k]);
                sp[k] = c[k];
            }
        };
        const U* const end = t + m;
        for (; end - t >= 2 * Channels; t += 2 * Channels, sums += 2 * Channels) {
            frame(t, sums);
            frame(t + Channels, sums + Channels);
        }
        if (t != end) frame(t, sums);
        for (int k = 0; k < Channels; ++k) u[k] = c[k];
    }

    // Whether a layout's chunk buffer holds the sums y << 15 (masked_chains)
    // rather than the outputs y (chains).
    template <int Channels>
    static constexpr bool kHoldsSums = Width::template kChainForm<Channels> == ChainForm::kMasked;

    // The output y of a value the chunk buffer holds.
    template <int Channels>
    static U output_of(U held) {
        return kHoldsSums<Channels> ? shift15(held) : held;
    }

    // The chains of chunk c in the width's form for the layout.
    template <int Channels, Vectors V>
    static void run_chains(Chunk& c, U* u) {
        constexpr ChainForm kForm = Width::template kChainForm<Channels>;
        for (int k = 0; k < Channels; ++k) c.start[k] = u[k];
        if constexpr (kForm == ChainForm::kMasked) {
            masked_chains<Channels>(u, c.t, c.held, c.m);
        } else {
            if constexpr (kForm == ChainForm::kStepTermsAhead) {
                Width::template step_terms<Channels, V>(c.t, c.m, c.held);
            }
            chains<Channels>(u, c.t, c.held, c.m);
        }
    }

    // The outputs of chunk c; true when it had to run again (u then holds
    // the chains' state after it).
    template <int Channels, Vectors V>
    static bool finish(Chunk& c, U* u, unsigned char* out) {
        constexpr bool kSums = kHoldsSums<Channels>;
        if (DCR_LIKELY(!Width::template emit<kSums, V>(c.held, out + c.s * kBytes, c.m))) return false;
        for (int k = 0; k < Channels; ++k) u[k] = c.start[k];
        for (uint32_t i = 0; i < c.m; i += Channels) {
            for (int k = 0; k < Channels; ++k) {
                step_clamped(u[k], c.t[i + k], out + (c.s + i + k) * kBytes);
                c.held[i + k] = kSums ? u[k] : shift15(u[k]);
            }
        }
        return true;
    }

    // The split form where the width has it and, if it needs them, the
    // processor has its vector loops; the fused form otherwise.
    template <int Channels, Vectors V>
    static void run_fast(DCR_State& st, const unsigned char* in, unsigned char* out,
                         uint32_t frames) {
        if constexpr (Width::kSplit) {
            if constexpr (!Width::kFused) {
                return run_split<Channels, V>(st, in, out, frames);
            } else if (Width::template split_usable<Channels, V>()) {
                return run_split<Channels, V>(st, in, out, frames);
            }
        }
        if constexpr (Width::kFused) run_fused<Channels>(st, in, out, frames);
    }

    // The chains' state at the start of a block: u = y_prev << 15, with
    // y_prev recomputed from the kept sum, and the last input.
    template <int Channels>
    static void first_state(const DCR_State& st, U* u, Sample* x_prev) {
        for (int k = 0; k < Channels; ++k) {
            const Sample y =
                Width::sat(static_cast<S>(static_cast<U>(Width::first_acc(st, k)) + kRound) >> 15);
            u[k] = static_cast<U>(static_cast<S>(y)) << 15;
            x_prev[k] = Width::first_x(st, k);
        }
    }

    // first_state() with the last inputs widened, for the group loops.
    template <int Channels>
    static void first_chains(const DCR_State& st, U* u, int64_t* xp) {
        Sample x_prev[Channels];
        first_state<Channels>(st, u, x_prev);
        for (int k = 0; k < Channels; ++k) xp[k] = x_prev[k];
    }

    // The fused form: the width's product chain (the 16-bit filter on ARM,
    // the 32-bit filter on armv7), or the group loops
    // (the 32-bit filter on x86-64 without AVX2 and on aarch64), where one
    // loop computes each input term off the chain, steps the chain and
    // collects the clamp test of a group of samples in registers; the
    // group's outputs are written only when none of them needs the clamp.
    // A group that does, rare in audio, runs again from its start with the
    // clamp sample by sample, from the inputs (still unwritten, so in place
    // works). The last frame always takes the clamped step, whose sums before
    // the clamp are the ones the record keeps.
    template <int Channels>
    static void run_fused(DCR_State& st, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
        if constexpr (Width::kProductChain) {
            run_products<Channels>(st, in, out, frames);
        } else {
            switch (coefs_of(st)) {
                case Coefs::kOpposite: return run_layout<Channels, Coefs::kOpposite>(st, in, out, frames);
                case Coefs::kAny: return run_layout<Channels, Coefs::kAny>(st, in, out, frames);
            }
        }
    }

    // The product chain, the fused form for widths whose products are
    // cheap multiply-accumulates on the target: the chain carries the last
    // output y itself, in one register, and each sum
    //   u = 2^14 + a * x + b * x_prev + c * y
    // is three multiply-accumulates onto the rounding constant (smlabb for
    // 16-bit samples on armv7, smlal for 32-bit), the last one on the chain;
    // the width's output() takes y from u with the clamp. The chain is one
    // multiply and y's extraction deep, and nothing is held back: each
    // output is written as it is computed, after its input was read, so in
    // place works, and a clamped sample costs no more than any other. It
    // takes any c, as the recurrence is the plain one.
    template <int Channels>
    static void run_products(DCR_State& st, const unsigned char* in, unsigned char* out,
                             uint32_t frames) {
        using P = typename Width::Product;
        const P a = Width::factor(st.coef_a), b = Width::factor(st.coef_b), c = Width::factor(st.coef_c);
        Sample y[Channels], xp[Channels];
        U u[Channels];
        for (int k = 0; k < Channels; ++k) {
            u[k] = static_cast<U>(Width::first_acc(st, k)) + kRound;
            y[k] = Width::sat(static_cast<S>(u[k]) >> 15);
            xp[k] = Width::first_x(st, k);
        }
        auto term = [&](int k, const unsigned char* p) {
            const Sample x = load_sample<Sample>(p);
            const U t = kRound + static_cast<U>(a * x) + static_cast<U>(b * xp[k]);
            xp[k] = x;
            return t;
        };
        auto step = [&](int k, U t, unsigned char* q) {
            u[k] = Width::keep_order(t) + static_cast<U>(c * y[k]);
            y[k] = Width::output(u[k]);
            store_sample<Sample>(q, y[k]);
        };
        // One frame (inputs at p, outputs at q). Where the width asks for it,
        // the input terms are computed a frame ahead (v), where they fill
        // the chain's wait for the multiply on an in-order core; otherwise
        // with their frame, and they take no registers across frames.
        constexpr uint32_t kFrame = Channels * kBytes;
        constexpr uint32_t kAhead = Width::kTermsAhead ? 1 : 0;
        U v[Channels] = {};
        auto frame = [&](const unsigned char* p, unsigned char* q) DCR_INLINE {
            for (int k = 0; k < Channels; ++k) {
                if constexpr (kAhead == 1) {
                    const U next = term(k, p + kFrame + k * kBytes);
                    step(k, v[k], q + k * kBytes);
                    v[k] = next;
                } else {
                    step(k, term(k, p + k * kBytes), q + k * kBytes);
                }
            }
        };
        if constexpr (kAhead == 1) {
            for (int k = 0; k < Channels; ++k) v[k] = term(k, in + k * kBytes);
        }
        // Two frames a pass, so that x and x_prev swap registers, not values;
        // ahead, the last frame has none after it and goes alone.
        const uint32_t paired = frames - kAhead;
        const unsigned char* const pairs_end = in + (paired & ~1u) * kFrame;
        for (; in != pairs_end; in += 2 * kFrame, out += 2 * kFrame) {
            frame(in, out);
            frame(in + kFrame, out + kFrame);
        }
        if (paired % 2 != 0) {
            frame(in, out);
            out += kFrame;
        }
        if constexpr (kAhead == 1) {
            for (int k = 0; k < Channels; ++k) step(k, v[k], out + k * kBytes);
        }
        for (int k = 0; k < Channels; ++k) {
            Width::keep_acc(st, k, static_cast<S>(u[k] - kRound));
            st.x1[k] = xp[k];  // sign-extended
        }
    }

    // One chain is bound by its depth: the shortest chain suits it. Two are
    // bound by the operations they issue: the form with the fewest suits them.
    template <int Channels, Coefs C>
    static void run_layout(DCR_State& st, const unsigned char* in, unsigned char* out,
                           uint32_t frames) {
        if constexpr (Channels == 1) {
            run_groups<Channels, C>(st, in, out, frames);
        } else {
            run_groups_masked<Channels, C>(st, in, out, frames);
        }
    }

    // Samples per group: whole pairs of frames (so that the odd frames sit at
    // the same places in every group), few enough for the group to stay in
    // registers.
    static constexpr uint32_t kGroup = 4;

    // The chain of chains() above, with the input terms computed as the loop
    // goes: each frame shifts v, moves y, and steps v with the next frame's
    // term, read one frame ahead. The loop keeps, per channel, v, the last
    // output y, and the term and input of the next frame.
    template <int Channels, Coefs C>
    static void run_groups(DCR_State& st, const unsigned char* in, unsigned char* out,
                           uint32_t frames) {
        static_assert(kGroup % (2 * Channels) == 0);
        // The chains at the next group's start (u = y << 15 of the last
        // output, and the last input), for a group that runs again and for
        // the clamped last frames; kept in memory, as only those read them.
        Chains<Channels> start;
        first_chains<Channels>(st, start.u, start.xp);
        const typename Width::Terms terms(st);
        constexpr int kBits = static_cast<int>(8 * kBytes);
        const U kOdd = U{0x7FFF};
        const U bias = U{1} << (kBits - 1);  // y + bias < 2^bits exactly in the sample range
        const uint32_t samples = frames * Channels;
        // Whole groups while more than one frame is left after them (the
        // loop reads one frame ahead).
        const uint32_t grouped = samples > kGroup ? (samples - 1) / kGroup * kGroup : 0;
        const unsigned char* const end = in + grouped * kBytes;
        U y[Channels], v[Channels], t[Channels];
        int64_t x[Channels];
        // Starts the chains at the frame at p, from start.
        auto start_at = [&](const unsigned char* p) {
            for (int k = 0; k < Channels; ++k) {
                y[k] = shift15(start.u[k]);
                x[k] = load_sample<Sample>(p + static_cast<uint32_t>(k) * kBytes);
                t[k] = terms.template at<C>(x[k], start.xp[k]);
                v[k] = t[k] + kRound - (y[k] << 2);
            }
        };
        if (in != end) start_at(in);
        int64_t x_last[Channels] = {};  // the inputs of the group's last frame
        for (; in != end; in += kGroup * kBytes, out += kGroup * kBytes) {
            U ys[kGroup];
            U over = 0;
            for (uint32_t j = 0; j < kGroup; ++j) {
                const int k = static_cast<int>(j % Channels);
                const bool odd = (j / Channels) % 2 == 1;
                // The shift first: the loads and terms after it fill the
                // chain's gaps.
                const U sh = shift15(v[k]);
                y[k] = odd ? y[k] - sh : y[k] + sh;
                ys[j] = y[k];
                over |= y[k] + bias;
                const int64_t x1 = load_sample<Sample>(in + (j + Channels) * kBytes);
                const U t1 = terms.template at<C>(x1, x[k]);
                // e = 2^15 - 1 -/+ (t[n+1] - t[n]) into an odd/even frame.
                U e = odd ? (t1 - t[k]) + kOdd : (t[k] - t1) + kOdd;
                DCR_KEEP(e);
                U w = e - v[k];
                DCR_KEEP(w);
                v[k] = w + (sh << 2);
                if (j >= kGroup - Channels) x_last[k] = x[k];
                x[k] = x1;
                t[k] = t1;
            }
            if (DCR_LIKELY(over >> kBits == 0)) {
                for (uint32_t j = 0; j < kGroup; ++j) {
                    store_sample<Sample>(out + j * kBytes, static_cast<Sample>(ys[j]));
                }
                for (int k = 0; k < Channels; ++k) {
                    start.u[k] = y[k] << 15;
                    start.xp[k] = x_last[k];
                }
            } else {
                start = redo_group<Channels, C>(terms, in, out, start);
                if (in + kGroup * kBytes != end) start_at(in + kGroup * kBytes);
            }
        }
        last_frames<Channels, C>(st, terms, in, out, samples - grouped, start.u, start.xp);
    }

    // chain() for a u with its low 15 bits clear, giving such a u: the mask
    // moves to the end, where it clears the bits the next step would, and
    // 4 * (u >> 15) is u >> 13 with nothing to clear. y = u >> 15 and the
    // clamp test are the same with and without the low bits.
    static U chain_masked(U u, U t) {
        const U four_y = static_cast<U>(static_cast<S>(u) >> 13);
        u += t;
        DCR_KEEP(u);
        return (u - four_y) & ~U{0x7FFF};
    }

    // The group loop on chain_masked: three operations deep per sample, but
    // fewer in all than the shift-and-address form, which has to carry the
    // term and input of the frame ahead.
    template <int Channels, Coefs C>
    static void run_groups_masked(DCR_State& st, const unsigned char* in, unsigned char* out,
                                  uint32_t frames) {
        static_assert(kGroup % Channels == 0);
        U u[Channels];  // low 15 bits clear throughout
        int64_t xp[Channels];
        first_chains<Channels>(st, u, xp);
        const typename Width::Terms terms(st);
        // u >> 15 lies in the sample range exactly when u + 2^(bits + 14)
        // has no bit from bits + 15 up.
        constexpr int kBits = static_cast<int>(8 * kBytes);
        const U bias = U{1} << (kBits + 14);
        const uint32_t samples = frames * Channels;
        // Whole groups while more than one frame is left after them.
        const uint32_t grouped = samples > kGroup ? (samples - 1) / kGroup * kGroup : 0;
        const unsigned char* const end = in + grouped * kBytes;
        for (; in != end; in += kGroup * kBytes, out += kGroup * kBytes) {
            Chains<Channels> start;
            for (int k = 0; k < Channels; ++k) {
                start.u[k] = u[k];
                start.xp[k] = xp[k];
            }
            U v[kGroup];
            U over = 0;
            for (uint32_t j = 0; j < kGroup; ++j) {
                const int k = static_cast<int>(j % Channels);
                const int64_t x = load_sample<Sample>(in + j * kBytes);
                u[k] = chain_masked(u[k], terms.template at<C>(x, xp[k]) + kRound);
                xp[k] = x;
                v[j] = u[k];
                over |= u[k] + bias;
            }
            if (DCR_LIKELY(over >> (kBits + 15) == 0)) {
                for (uint32_t j = 0; j < kGroup; ++j) {
                    store_sample<Sample>(out + j * kBytes, static_cast<Sample>(v[j] >> 15));
                }
            } else {
                const Chains<Channels> next = redo_group<Channels, C>(terms, in, out, start);
                for (int k = 0; k < Channels; ++k) {
                    u[k] = next.u[k];
                    xp[k] = next.xp[k];
                }
            }
        }
        last_frames<Channels, C>(st, terms, in, out, samples - grouped, u, xp);
    }

    // The block's last m samples (at least one frame) with the clamp, from
    // the chains u, xp; the record keeps the last frame's sums before the
    // clamp and its inputs.
    template <int Channels, Coefs C, class Terms>
    static void last_frames(DCR_State& st, const Terms& terms, const unsigned char* in,
                            unsigned char* out, uint32_t m, U* u, int64_t* xp) {
        U last[Channels] = {};
        clamped_steps<Channels, C>(terms, in, out, m, u, xp, last);
        for (int k = 0; k < Channels; ++k) {
            Width::keep_acc(st, k, static_cast<S>(last[k] - kRound));
            st.x1[k] = static_cast<Sample>(xp[k]);  // sign-extended
        }
    }

    // The chains' state between samples: u and the last input, per channel.
    template <int Channels>
    struct Chains {
        U u[Channels];
        int64_t xp[Channels];
    };

    // A group in which some sample left the range, again from its start
    // with the clamp on every sample (each input is read before its output
    // is written, so in place works); takes the chains at the group's start
    // and returns them at its end. Out of line: the loop keeps only the
    // chains' start for it (in registers, for one channel).
    template <int Channels, Coefs C, class Terms>
    DCR_NOINLINE static Chains<Channels> redo_group(const Terms& terms, const unsigned char* in,
                                                    unsigned char* out, Chains<Channels> c) {
        U raw[Channels];
        clamped_steps<Channels, C>(terms, in, out, kGroup, c.u, c.xp, raw);
        return c;
    }

    // m samples (a multiple of Channels, at least one frame) with the clamp;
    // raw receives the last frame's sums before the clamp.
    template <int Channels, Coefs C, class Terms>
    static void clamped_steps(const Terms& terms, const unsigned char* in,
                              unsigned char* out, uint32_t m, U* u, int64_t* xp, U* raw) {
        for (uint32_t i = 0; i < m; i += Channels) {
            for (int k = 0; k < Channels; ++k) {
                const uint32_t j = i + static_cast<uint32_t>(k);
                const int64_t x = load_sample<Sample>(in + j * kBytes);
                raw[k] = step_clamped(u[k], terms.template at<C>(x, xp[k]) + kRound, out + j * kBytes);
                xp[k] = x;
            }
        }
    }

    template <int Channels, Vectors V>
    static void run_split(DCR_State& st, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
        U u[Channels];
        Sample x_prev[Channels];
        first_state<Channels>(st, u, x_prev);
        Chunk chunk[2];
        for (Chunk& c : chunk) {
            c.s = c.m = 0;
            c.start[0] = c.start[1] = 0;
        }
        const uint32_t samples = frames * Channels;
        Chunk* prev = nullptr;
        Chunk* cur = &chunk[0];
        for (uint32_t s = 0; s < samples; s += cur->m) {
            cur = prev == &chunk[0] ? &chunk[1] : &chunk[0];
            cur->s = s;
            cur->m = min_of(Width::kChunk, samples - s);  // a multiple of Channels
            Width::template input_terms<Channels, V>(in + s * kBytes, cur->m, x_prev, st, cur->t);
            for (int k = 0; k < Channels; ++k) cur->t[cur->m + static_cast<uint32_t>(k)] = 0;
            run_chains<Channels, V>(*cur, u);
            if (prev != nullptr && DCR_UNLIKELY(finish<Channels, V>(*prev, u, out))) {
                run_chains<Channels, V>(*cur, u);
            }
            prev = cur;
        }
        finish<Channels, V>(*cur, u, out);
        // The last sum: t of the last sample plus c times the output before it.
        for (int k = 0; k < Channels; ++k) {
            const uint32_t last = cur->m - Channels + static_cast<uint32_t>(k);
            const U y_before = cur->m > Channels
                                   ? output_of<Channels>(cur->held[last - Channels])
                                   : static_cast<U>(static_cast<S>(cur->start[k]) >> 15);
            const U sum = cur->t[last] + U{static_cast<uint32_t>(kCoefC)} * y_before;
            Width::keep_acc(st, k, static_cast<S>(sum - kRound));
            st.x1[k] = x_prev[k];  // sign-extended
        }
    }

    // Any coefficients: the recurrence as written.
    template <int Channels>
    static void run_plain(DCR_State& st, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
        U acc[Channels];
        Sample x_prev[Channels], y_prev[Channels];
        for (int k = 0; k < Channels; ++k) {
            acc[k] = static_cast<U>(Width::first_acc(st, k));
            x_prev[k] = Width::first_x(st, k);
            y_prev[k] = Width::sat(static_cast<S>(acc[k] + kRound) >> 15);
        }
        for (uint32_t n = 0; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                const Sample x = load_sample<Sample>(in);
                acc[k] = Width::plain_sum(st, x, x_prev[k], y_prev[k]);
                const Sample y = Width::sat(static_cast<S>(acc[k] + kRound) >> 15);
                store_sample<Sample>(out, y);
                x_prev[k] = x;
                y_prev[k] = y;
                in += kBytes;
                out += kBytes;
            }
        }
        for (int k = 0; k < Channels; ++k) {
            Width::keep_acc(st, k, static_cast<S>(acc[k]));
            st.x1[k] = x_prev[k];  // sign-extended
        }
    }
};

}  // namespace dcr

#endif  // DCR_FIRST_ORDER_H
