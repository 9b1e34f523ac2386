// SPDX-License-Identifier: MIT
// The NEON lane loops, shared by armv7 with NEON (filters_armv7.cpp) and
// aarch64 (filters_aarch64.cpp): the one file of each target includes it.
#ifndef DCR_LANES_NEON_H
#define DCR_LANES_NEON_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "fixed_point.h"
#include "simd.h"

// ============================================================================
// Lanes in NEON (filters.h, lane_passes.h): many channels side by side, one
// channel a lane, straight on the interleaved block; kept apart from the
// mono and stereo loops above.
//
// 16-bit: eight lanes a vector (four for layouts of four to seven
// channels). u = 2^14 + a x + b x_prev + c y_prev by three vmlal_s16 onto the
// rounding constant (modular, as the portable loop's 32-bit sum), the last
// one on the chain; y = sat16(u >> 15) is vqshrn_n_s32. The fade's product
// floor(y g / 2^15) is vmull_s16 and vshrn_n_s32.
// 32-bit: four lanes a vector, the sums in two int64x2 halves: u = 2^14 +
// a x + b x_prev + c y_prev by three vmlal_s32 (exact products, sums modulo
// 2^64 as the portable loop's), y = sat32(u >> 15) is vqshrn_n_s64. The
// fade's product 2 floor(y g / 2^16) is vmull_s32 and vshrn_n_s64, doubled.
// The records keep u - 2^14.
// High precision: four lanes a vector, the 64-bit histories in two int64x2
// halves (two channels a 128-bit register), the same fade (its notes below).
#if defined(DCR_SIMD_NEON)
#include "lane_passes.h"

namespace dcr {
namespace {
using namespace lanes;

template <int NV>
struct Lanes16Neon {
    int16x8_t xp[NV], y[NV], a[NV], b[NV], c[NV], g[NV], dg[NV];
    uint16x8_t keep[NV], ramp[NV], clear[NV];
    int32x4_t u_lo[NV], u_hi[NV];
};

// Keeps v as computed where it stands: clang would otherwise move the
// rounding constant's addition onto the recurrence's chain, or form a kept
// product again where it is used. No instruction; gcc keeps the
// intrinsics' order itself, and the asm there only costs register moves.
template <class V>
DCR_INLINE inline void keep_neon(V& v) {
#if defined(__clang__)
    __asm__("" : "+w"(v));
#else
    static_cast<void>(v);
#endif
}

// Whether the lanes form t a frame ahead with two or more vectors a pass:
// aarch64's 32 registers hold it, armv7's 16 would spill the state.
#if defined(__aarch64__)
constexpr bool kLanesAhead = true;
#else
constexpr bool kLanesAhead = false;
#endif

// acc + the products of the low or the high halves of two vectors' lanes
// (smlal2 on aarch64 for the high ones).
DCR_INLINE inline int32x4_t mlal_low(int32x4_t acc, int16x8_t a, int16x8_t b) {
    return vmlal_s16(acc, vget_low_s16(a), vget_low_s16(b));
}
DCR_INLINE inline int32x4_t mlal_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
    return vmlal_high_s16(acc, a, b);
#else
    return vmlal_s16(acc, vget_high_s16(a), vget_high_s16(b));
#endif
}

template <int NV, bool Blend, bool Half, bool Fade>
DCR_INLINE inline void lanes16_neon_frames(Lanes16Neon<NV>& s, const unsigned char* in, unsigned char* out,
                                           size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // Each vector's input and output a row a frame on, and the state, in
    // registers (a store through the output could otherwise alias them),
    // the outputs as halves (no moves to pair them on the chain). t = 2^14 +
    // a x + b x_prev is formed a frame ahead where the registers hold it,
    // off the chain, which carries c y_prev and the narrowing alone; the
    // last frame keeps its sums for the records.
    constexpr bool ahead_frame = kLanesAhead || NV == 1;
    const unsigned char* src[NV];
    unsigned char* dst[NV];
    int16x8_t x[NV], xp[NV];
    int16x4_t y_lo[NV], y_hi[NV];
    int32x4_t t_lo[NV], t_hi[NV];
    const int32x4_t round = vdupq_n_s32(1 << 14);
    auto ahead = [&](int v) DCR_INLINE {
        t_lo[v] = mlal_low(mlal_low(round, x[v], s.a[v]), xp[v], s.b[v]);
        keep_neon(t_lo[v]);
        if constexpr (!Half) {
            t_hi[v] = mlal_high(mlal_high(round, x[v], s.a[v]), xp[v], s.b[v]);
            keep_neon(t_hi[v]);
        }
    };
    auto load = [&](int v) DCR_INLINE {
        const int16_t* p = reinterpret_cast<const int16_t*>(src[v]);
        src[v] += row;
        return Half ? vcombine_s16(vld1_s16(p), vdup_n_s16(0)) : vld1q_s16(p);
    };
    auto frame = [&](bool last) DCR_INLINE {
        if constexpr (!ahead_frame) {
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
                x[v] = load(v);
                ahead(v);
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            const int32x4_t u_lo = vmlal_s16(t_lo[v], y_lo[v], vget_low_s16(s.c[v]));
            if (last) s.u_lo[v] = u_lo;
            y_lo[v] = vqshrn_n_s32(u_lo, 15);
            if constexpr (!Half) {
                const int32x4_t u_hi = vmlal_s16(t_hi[v], y_hi[v], vget_high_s16(s.c[v]));
                if (last) s.u_hi[v] = u_hi;
                y_hi[v] = vqshrn_n_s32(u_hi, 15);
            }
        }
        int16x8_t next[NV];
        if (ahead_frame && !last) {
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) next[v] = load(v);
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            int16_t* q = reinterpret_cast<int16_t*>(dst[v]);
            dst[v] += row;
            if constexpr (!Fade && !Blend) {
                vst1_s16(q, y_lo[v]);
                if constexpr (!Half) vst1_s16(q + 4, y_hi[v]);
            } else {
                int16x8_t o = vcombine_s16(y_lo[v], Half ? vdup_n_s16(0) : y_hi[v]);
                if constexpr (Fade) {
                    const int16x8_t faded =
                        vcombine_s16(vshrn_n_s32(vmull_s16(vget_low_s16(o), vget_low_s16(s.g[v])), 15),
                                     vshrn_n_s32(vmull_s16(vget_high_s16(o), vget_high_s16(s.g[v])), 15));
                    o = vbicq_s16(vbslq_s16(s.ramp[v], faded, o), vreinterpretq_s16_u16(s.clear[v]));
                    s.g[v] = vaddq_s16(s.g[v], s.dg[v]);
                }
                if constexpr (Blend) o = vbslq_s16(s.keep[v], x[v], o);
                if constexpr (Half) {
                    vst1_s16(q, vget_low_s16(o));
                } else {
                    vst1q_s16(q, o);
                }
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            if constexpr (ahead_frame) {
                if (!last) {
                    xp[v] = x[v];
                    x[v] = next[v];
                    ahead(v);
                }
            } else {
                xp[v] = x[v];
            }
        }
    };
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        src[v] = in + f0 * row + size_t{offsets[v]} * 2;
        dst[v] = out + f0 * row + size_t{offsets[v]} * 2;
        y_lo[v] = vget_low_s16(s.y[v]);
        y_hi[v] = vget_high_s16(s.y[v]);
        xp[v] = s.xp[v];
        if constexpr (ahead_frame) {
            x[v] = load(v);
            ahead(v);
        }
    }
    for (uint32_t n = f1 - f0 - 1; n != 0; --n) frame(false);
    frame(true);
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        s.y[v] = vcombine_s16(y_lo[v], y_hi[v]);
        s.xp[v] = x[v];
    }
}

template <int NV, bool Blend, bool Half>
void lanes16_neon_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = Half ? 4 : 8;
    const size_t row = size_t{channels} * 2;
    Lanes16Neon<NV> s;
    for (int v = 0; v < NV; ++v) {
        Lanes16Fields f = {};
        load_lanes_16(records, run, offsets[v], W, f);
        s.xp[v] = vld1q_s16(f.x);
        s.y[v] = vld1q_s16(f.y);
        s.a[v] = vld1q_s16(f.a);
        s.b[v] = vld1q_s16(f.b);
        s.c[v] = vld1q_s16(f.c);
        s.keep[v] = vreinterpretq_u16_s16(vld1q_s16(f.keep));
        s.u_lo[v] = s.u_hi[v] = vdupq_n_s32(0);
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false;
        for (int v = 0; v < NV; ++v) {
            int16_t ga[8] = {}, da[8] = {};
            uint16_t ra[8] = {}, za[8] = {};
            for (uint32_t l = 0; l < W; ++l) {
                const LaneMode m = lane_mode(fade, offsets[v] + l, s0, frames);
                ga[l] = gain_q15(m.gain);
                da[l] = gain_q15(m.step);
                ra[l] = m.ramp ? 0xFFFF : 0;
                za[l] = m.clear ? 0xFFFF : 0;
                fades = fades || m.ramp || m.clear;
            }
            s.g[v] = vld1q_s16(ga);
            s.dg[v] = vld1q_s16(da);
            s.ramp[v] = vld1q_u16(ra);
            s.clear[v] = vld1q_u16(za);
        }
        if (fades) {
            lanes16_neon_frames<NV, Blend, Half, true>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes16_neon_frames<NV, Blend, Half, false>(s, in, out, row, offsets, s0, s1);
        }
    }
    for (int v = 0; v < NV; ++v) {
        int16_t xa[8];
        int32_t ua[8];
        vst1q_s16(xa, s.xp[v]);
        vst1q_s32(ua, s.u_lo[v]);
        vst1q_s32(ua + 4, s.u_hi[v]);
        store_lanes_16(records, run, offsets[v], W, xa, ua);
    }
}

template <bool Half>
constexpr PassSet kLanes16Neon = {
    {lanes16_neon_pass<1, false, Half>, lanes16_neon_pass<2, false, Half>, lanes16_neon_pass<3, false, Half>,
     lanes16_neon_pass<4, false, Half>},
    {lanes16_neon_pass<1, true, Half>, lanes16_neon_pass<2, true, Half>, lanes16_neon_pass<3, true, Half>,
     lanes16_neon_pass<4, true, Half>}};

// The fade-out of four lanes of 32-bit outputs, shared by the 32-bit and the
// high-precision lanes: each lane's gain, its step a frame, and whether it
// ramps or is cleared in the current segment.
struct Fade32Neon {
    int32x4_t g, dg;
    uint32x4_t ramp, clear;
};

// The fade state of lanes offset .. offset + 3 from frame s0 on; sets `fades`
// when one of them ramps or is cleared there.
inline void load_fade32_neon(Fade32Neon& fd, const LaneFade* fade, uint32_t offset, uint32_t s0, uint32_t frames,
                             bool& fades) {
    int32_t ga[4], da[4];
    uint32_t ra[4], za[4];
    for (uint32_t l = 0; l < 4; ++l) {
        const LaneMode m = lane_mode(fade, offset + l, s0, frames);
        ga[l] = m.gain;
        da[l] = m.step;
        ra[l] = m.ramp ? 0xFFFFFFFFu : 0;
        za[l] = m.clear ? 0xFFFFFFFFu : 0;
        fades = fades || m.ramp || m.clear;
    }
    fd.g = vld1q_s32(ga);
    fd.dg = vld1q_s32(da);
    fd.ramp = vld1q_u32(ra);
    fd.clear = vld1q_u32(za);
}

// One frame's outputs o faded: 2 floor(o g / 2^16) where a lane ramps, 0
// where it is cleared; the gains step on.
DCR_INLINE inline int32x4_t fade32_neon(Fade32Neon& fd, int32x4_t o) {
    const int32x4_t g16 = vshrq_n_s32(vshlq_n_s32(fd.g, 16), 16);  // the gain's low 16 bits, signed
    const int32x4_t half = vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(o), vget_low_s32(g16)), 16),
                                        vshrn_n_s64(vmull_s32(vget_high_s32(o), vget_high_s32(g16)), 16));
    fd.g = vaddq_s32(fd.g, fd.dg);
    return vbicq_s32(vbslq_s32(fd.ramp, vaddq_s32(half, half), o), vreinterpretq_s32_u32(fd.clear));
}

template <int NV>
struct Lanes24Neon {
    int32x4_t xp[NV], y[NV], a[NV], b[NV], c[NV];
    uint32x4_t keep[NV];
    Fade32Neon fade[NV];
    int64x2_t u_lo[NV], u_hi[NV];
    int32x2_t ab, cc;  // a and b, c twice: every lane's, where all lanes have the same
};

// Whether passes of two or more vectors take a form for lanes that all have
// the same coefficients with b = -a (DCR_Open's): a x + b x_prev is then
// p - p_prev with p = a x, one product a frame instead of two, and the
// coefficients are scalars (vmull_lane_s32, vmlal_lane_s32). armv7: its
// 16 registers would otherwise spill the coefficients of two vectors, and
// the products bound the loop there.
template <int NV>
constexpr bool kLanes24Uniform = !kLanesAhead && NV >= 2;

// The 32-bit lanes' forms of mlal_low and mlal_high.
DCR_INLINE inline int64x2_t mlal_low(int64x2_t acc, int32x4_t a, int32x4_t b) {
    return vmlal_s32(acc, vget_low_s32(a), vget_low_s32(b));
}
DCR_INLINE inline int64x2_t mlal_high(int64x2_t acc, int32x4_t a, int32x4_t b) {
#if defined(__aarch64__)
    return vmlal_high_s32(acc, a, b);
#else
    return vmlal_s32(acc, vget_high_s32(a), vget_high_s32(b));
#endif
}

template <int NV, bool Blend, bool Fade, bool Uniform>
DCR_INLINE inline void lanes24_neon_frames(Lanes24Neon<NV>& s, const unsigned char* in, unsigned char* out,
                                           size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // As the 16-bit lanes': pointers and state in registers, the outputs as
    // halves, t = 2^14 + a x + b x_prev a frame ahead of the chain where the
    // registers hold it, the sums kept from the last frame only. Formed at
    // the frame itself, the frames go in pairs, the inputs h0 and h1 taking
    // turns as the newest (no moves).
    constexpr bool ahead_frame = kLanesAhead || NV == 1;
    const unsigned char* src[NV];
    unsigned char* dst[NV];
    int32x4_t h0[NV], h1[NV];
    int32x2_t y_lo[NV], y_hi[NV];
    int64x2_t t_lo[NV], t_hi[NV];
    int64x2_t p_lo[NV], p_hi[NV];  // Uniform: a x_prev
    const int64x2_t round = vdupq_n_s64(kQ15Round);
    auto ahead = [&](int v, int32x4_t x, int32x4_t xp) DCR_INLINE {
        if constexpr (Uniform) {
            static_cast<void>(xp);
            int64x2_t q_lo = vmull_lane_s32(vget_low_s32(x), s.ab, 0);
            int64x2_t q_hi = vmull_lane_s32(vget_high_s32(x), s.ab, 0);
            keep_neon(q_lo);  // else clang forms a x_prev again (vmlsl) for p_prev
            keep_neon(q_hi);
            t_lo[v] = vsubq_s64(vaddq_s64(q_lo, round), p_lo[v]);
            t_hi[v] = vsubq_s64(vaddq_s64(q_hi, round), p_hi[v]);
            p_lo[v] = q_lo;
            p_hi[v] = q_hi;
        } else {
            t_lo[v] = mlal_low(mlal_low(round, x, s.a[v]), xp, s.b[v]);
            t_hi[v] = mlal_high(mlal_high(round, x, s.a[v]), xp, s.b[v]);
        }
        keep_neon(t_lo[v]);
        keep_neon(t_hi[v]);
    };
    auto load = [&](int v) DCR_INLINE {
        const int32x4_t r = vld1q_s32(reinterpret_cast<const int32_t*>(src[v]));
        src[v] += row;
        return r;
    };
    auto chain = [&](bool last) DCR_INLINE {
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            const int64x2_t u_lo = Uniform ? vmlal_lane_s32(t_lo[v], y_lo[v], s.cc, 0)
                                           : vmlal_s32(t_lo[v], y_lo[v], vget_low_s32(s.c[v]));
            const int64x2_t u_hi = Uniform ? vmlal_lane_s32(t_hi[v], y_hi[v], s.cc, 0)
                                           : vmlal_s32(t_hi[v], y_hi[v], vget_high_s32(s.c[v]));
            if (last) {
                s.u_lo[v] = u_lo;
                s.u_hi[v] = u_hi;
            }
            y_lo[v] = vqshrn_n_s64(u_lo, 15);
            y_hi[v] = vqshrn_n_s64(u_hi, 15);
        }
    };
    auto store = [&](const int32x4_t (&x)[NV]) DCR_INLINE {
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            int32_t* q = reinterpret_cast<int32_t*>(dst[v]);
            dst[v] += row;
            if constexpr (!Fade && !Blend) {
                vst1_s32(q, y_lo[v]);
                vst1_s32(q + 2, y_hi[v]);
            } else {
                int32x4_t o = vcombine_s32(y_lo[v], y_hi[v]);
                if constexpr (Fade) o = fade32_neon(s.fade[v], o);
                if constexpr (Blend) o = vbslq_s32(s.keep[v], x[v], o);
                vst1q_s32(q, o);
            }
        }
    };
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        src[v] = in + f0 * row + size_t{offsets[v]} * 4;
        dst[v] = out + f0 * row + size_t{offsets[v]} * 4;
        y_lo[v] = vget_low_s32(s.y[v]);
        y_hi[v] = vget_high_s32(s.y[v]);
        h0[v] = s.xp[v];
        if constexpr (Uniform) {
            p_lo[v] = vmull_lane_s32(vget_low_s32(h0[v]), s.ab, 0);
            p_hi[v] = vmull_lane_s32(vget_high_s32(h0[v]), s.ab, 0);
        }
    }
    if constexpr (ahead_frame) {
        // x the frame's input, the next frame's into `next`.
        auto frame = [&](const int32x4_t (&x)[NV], int32x4_t (&next)[NV], bool last) DCR_INLINE {
            chain(last);
            if (!last) {
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v) next[v] = load(v);
            }
            store(x);
            if (!last) {
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v) ahead(v, next[v], x[v]);
            }
        };
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            h1[v] = load(v);
            ahead(v, h1[v], h0[v]);
        }
        uint32_t n = f1 - f0;
        for (; n > 2; n -= 2) {
            frame(h1, h0, false);
            frame(h0, h1, false);
        }
        if (n == 2) {
            frame(h1, h0, false);
            frame(h0, h1, true);
        } else {
            frame(h1, h0, true);
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) s.xp[v] = n == 2 ? h0[v] : h1[v];
    } else {
        auto frame = [&](int32x4_t (&x)[NV], const int32x4_t (&xp)[NV], bool last) DCR_INLINE {
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
                x[v] = load(v);
                ahead(v, x[v], xp[v]);
            }
            chain(last);
            store(x);
        };
        uint32_t n = f1 - f0;
        for (; n > 2; n -= 2) {
            frame(h1, h0, false);
            frame(h0, h1, false);
        }
        if (n == 2) {
            frame(h1, h0, false);
            frame(h0, h1, true);
        } else {
            frame(h1, h0, true);
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) s.xp[v] = n == 2 ? h0[v] : h1[v];
    }
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) s.y[v] = vcombine_s32(y_lo[v], y_hi[v]);
}

template <int NV, bool Blend>
void lanes24_neon_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    Lanes24Neon<NV> s;
    const int32_t abc[3] = {record_field<int32_t>(records, offsets[0], offsetof(DCR_State, coef_a)),
                            record_field<int32_t>(records, offsets[0], offsetof(DCR_State, coef_b)),
                            record_field<int32_t>(records, offsets[0], offsetof(DCR_State, coef_c))};
    bool uniform = true;
    for (int v = 0; v < NV; ++v) {
        int32_t xa[W], ya[W], aa[W], ba[W], ca[W];
        uint32_t ka[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            const uint64_t acc = static_cast<uint64_t>(record_field<int64_t>(records, k, offsetof(DCR_State, acc64)));
            xa[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            ya[i] = sat32(static_cast<int64_t>(acc + kQ15Round) >> 15);
            aa[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a));
            ba[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_b));
            ca[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_c));
            ka[i] = run[k] != 0 ? 0 : 0xFFFFFFFFu;
            uniform = uniform && aa[i] == abc[0] && ba[i] == abc[1] && ca[i] == abc[2] &&
                      int64_t{abc[1]} == -int64_t{abc[0]};
        }
        s.xp[v] = vld1q_s32(xa);
        s.y[v] = vld1q_s32(ya);
        s.a[v] = vld1q_s32(aa);
        s.b[v] = vld1q_s32(ba);
        s.c[v] = vld1q_s32(ca);
        s.keep[v] = vld1q_u32(ka);
        s.u_lo[v] = s.u_hi[v] = vdupq_n_s64(0);
    }
    s.ab = vld1_s32(abc);
    s.cc = vdup_n_s32(abc[2]);
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false;
        for (int v = 0; v < NV; ++v) load_fade32_neon(s.fade[v], fade, offsets[v], s0, frames, fades);
        if constexpr (kLanes24Uniform<NV>) {
            if (uniform) {
                if (fades) {
                    lanes24_neon_frames<NV, Blend, true, true>(s, in, out, row, offsets, s0, s1);
                } else {
                    lanes24_neon_frames<NV, Blend, false, true>(s, in, out, row, offsets, s0, s1);
                }
                continue;
            }
        }
        if (fades) {
            lanes24_neon_frames<NV, Blend, true, false>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes24_neon_frames<NV, Blend, false, false>(s, in, out, row, offsets, s0, s1);
        }
    }
    for (int v = 0; v < NV; ++v) {
        int32_t xa[W];
        int64_t ua[W];
        vst1q_s32(xa, s.xp[v]);
        vst1q_s64(ua, s.u_lo[v]);
        vst1q_s64(ua + 2, s.u_hi[v]);
        store_lanes_24(records, run, offsets[v], W, xa, ua);
    }
}

constexpr PassSet kLanes24Neon = {
    {lanes24_neon_pass<1, false>, lanes24_neon_pass<2, false>, lanes24_neon_pass<3, false>, lanes24_neon_pass<4, false>},
    {lanes24_neon_pass<1, true>, lanes24_neon_pass<2, true>, lanes24_neon_pass<3, true>, lanes24_neon_pass<4, true>}};

// High precision: four lanes a vector as two int64x2 halves, the histories
// s1, s2 in full. floor(s a / 2^32) = hi a + floor(lo a / 2^32) with hi the
// upper half of s (signed) and lo the lower (unsigned), the halves of four
// lanes parted by one vuzpq_u32: vmull_s32 of hi and a, and the upper half of
// vmull_u32 of lo and a mod 2^32 added by vsraq_n_u64, less lo where a is
// negative (fixed_point.h, mul64x32_floor32_halves), all sums modulo 2^64
// as the portable loop's. d is formed in 32-bit lanes (exact) and g d is one
// vmlal_s32. y = sat32((acc + 2^27) >> 28) is vqrshrn_n_s64 (its rounding
// adds 2^27 without overflow, its narrowing saturates to the 32-bit range);
// the fade is the 32-bit lanes'.
template <int NV>
struct LanesHpNeon {
    int64x2_t s1_lo[NV], s1_hi[NV], s2_lo[NV], s2_hi[NV];
    int32x4_t x1[NV], x2[NV], a1[NV], a2[NV], g[NV];
    uint32x4_t n1[NV], n2[NV], keep[NV];
    Fade32Neon fade[NV];
};

// floor(s a / 2^32) of two lanes added to t, modulo 2^64: t + hi a is the
// caller's, this adds the lower halves' term.
DCR_INLINE inline uint64x2_t add_low_term(uint64x2_t t, uint32x2_t lo, uint32x2_t a, uint32x2_t negative) {
    return vsubw_u32(vsraq_n_u64(t, vmull_u32(lo, a), 32), vand_u32(lo, negative));
}

// The histories of NV vectors: the newest (s1, x1) and the one before.
template <int NV>
struct HpHistories {
    int64x2_t (&s_lo)[NV];
    int64x2_t (&s_hi)[NV];
    int32x4_t (&x)[NV];
};

// One frame from the histories `now` and `before`; the frame's own replace
// `before`, which holds the newest ones after it.
template <int NV, bool Blend, bool Fade>
DCR_INLINE inline void lanes_hp_neon_frame(LanesHpNeon<NV>& s, const HpHistories<NV>& now,
                                           const HpHistories<NV>& before, const unsigned char* p, unsigned char* q,
                                           const size_t* off) {
    int32x4_t x[NV];
    for (int v = 0; v < NV; ++v) x[v] = vld1q_s32(reinterpret_cast<const int32_t*>(p + off[v]));
    for (int v = 0; v < NV; ++v) {
        const int32x4_t q1 = vshrq_n_s32(now.x[v], 3);
        const int32x4_t d = vaddq_s32(vsubq_s32(vsubq_s32(vshrq_n_s32(x[v], 3), q1), q1), vshrq_n_s32(before.x[v], 3));
        const uint32x4x2_t h1 = vuzpq_u32(vreinterpretq_u32_s64(now.s_lo[v]), vreinterpretq_u32_s64(now.s_hi[v]));
        const uint32x4x2_t h2 = vuzpq_u32(vreinterpretq_u32_s64(before.s_lo[v]), vreinterpretq_u32_s64(before.s_hi[v]));
        const int32x4_t hi1 = vreinterpretq_s32_u32(h1.val[1]), hi2 = vreinterpretq_s32_u32(h2.val[1]);
        const uint32x4_t a1 = vreinterpretq_u32_s32(s.a1[v]), a2 = vreinterpretq_u32_s32(s.a2[v]);
        int64x2_t t_lo = vmull_s32(vget_low_s32(hi1), vget_low_s32(s.a1[v]));
        int64x2_t t_hi = vmull_s32(vget_high_s32(hi1), vget_high_s32(s.a1[v]));
        t_lo = vmlal_s32(t_lo, vget_low_s32(hi2), vget_low_s32(s.a2[v]));
        t_hi = vmlal_s32(t_hi, vget_high_s32(hi2), vget_high_s32(s.a2[v]));
        t_lo = vmlal_s32(t_lo, vget_low_s32(d), vget_low_s32(s.g[v]));
        t_hi = vmlal_s32(t_hi, vget_high_s32(d), vget_high_s32(s.g[v]));
        uint64x2_t u_lo = vreinterpretq_u64_s64(t_lo), u_hi = vreinterpretq_u64_s64(t_hi);
        u_lo = add_low_term(u_lo, vget_low_u32(h1.val[0]), vget_low_u32(a1), vget_low_u32(s.n1[v]));
        u_hi = add_low_term(u_hi, vget_high_u32(h1.val[0]), vget_high_u32(a1), vget_high_u32(s.n1[v]));
        u_lo = add_low_term(u_lo, vget_low_u32(h2.val[0]), vget_low_u32(a2), vget_low_u32(s.n2[v]));
        u_hi = add_low_term(u_hi, vget_high_u32(h2.val[0]), vget_high_u32(a2), vget_high_u32(s.n2[v]));
        int32x4_t o = vcombine_s32(vqrshrn_n_s64(vreinterpretq_s64_u64(u_lo), 28),
                                   vqrshrn_n_s64(vreinterpretq_s64_u64(u_hi), 28));
        before.s_lo[v] = vreinterpretq_s64_u64(vshlq_n_u64(u_lo, 2));
        before.s_hi[v] = vreinterpretq_s64_u64(vshlq_n_u64(u_hi, 2));
        before.x[v] = x[v];
        if constexpr (Fade) o = fade32_neon(s.fade[v], o);
        if constexpr (Blend) o = vbslq_s32(s.keep[v], x[v], o);
        vst1q_s32(reinterpret_cast<int32_t*>(q + off[v]), o);
    }
}

// Frames f0 .. f1 - 1 in pairs, the histories trading places (no copies).
template <int NV, bool Blend, bool Fade>
DCR_INLINE inline void lanes_hp_neon_frames(LanesHpNeon<NV>& s, const unsigned char* in, unsigned char* out,
                                            size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 4;
    const HpHistories<NV> one{s.s1_lo, s.s1_hi, s.x1}, two{s.s2_lo, s.s2_hi, s.x2};
    uint32_t f = f0;
    for (; f + 2 <= f1; f += 2) {
        lanes_hp_neon_frame<NV, Blend, Fade>(s, one, two, in + f * row, out + f * row, off);
        lanes_hp_neon_frame<NV, Blend, Fade>(s, two, one, in + (f + 1) * row, out + (f + 1) * row, off);
    }
    if (f < f1) {
        lanes_hp_neon_frame<NV, Blend, Fade>(s, one, two, in + f * row, out + f * row, off);
        for (int v = 0; v < NV; ++v) {
            const int64x2_t lo = s.s1_lo[v], hi = s.s1_hi[v];
            const int32x4_t x = s.x1[v];
            s.s1_lo[v] = s.s2_lo[v];
            s.s1_hi[v] = s.s2_hi[v];
            s.x1[v] = s.x2[v];
            s.s2_lo[v] = lo;
            s.s2_hi[v] = hi;
            s.x2[v] = x;
        }
    }
}

// NV vectors frame by frame; channels below owned_from are another pass's
// (kept as they come in, their records untouched).
template <int NV, bool Blend>
void lanes_hp_neon_joint(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                         uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets,
                         uint32_t owned_from) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    LanesHpNeon<NV> s;
    for (int v = 0; v < NV; ++v) {
        int64_t s1a[W], s2a[W];
        int32_t x1a[W], x2a[W], a1[W], a2[W], ga[W];
        uint32_t n1[W], n2[W], ka[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            s1a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64));
            s2a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64_prev));
            x1a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            x2a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x2));
            a1[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a1));
            a2[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a2));
            ga[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_g));
            n1[i] = a1[i] < 0 ? 0xFFFFFFFFu : 0;
            n2[i] = a2[i] < 0 ? 0xFFFFFFFFu : 0;
            ka[i] = run[k] != 0 && k >= owned_from ? 0 : 0xFFFFFFFFu;
        }
        s.s1_lo[v] = vld1q_s64(s1a);
        s.s1_hi[v] = vld1q_s64(s1a + 2);
        s.s2_lo[v] = vld1q_s64(s2a);
        s.s2_hi[v] = vld1q_s64(s2a + 2);
        s.x1[v] = vld1q_s32(x1a);
        s.x2[v] = vld1q_s32(x2a);
        s.a1[v] = vld1q_s32(a1);
        s.a2[v] = vld1q_s32(a2);
        s.g[v] = vld1q_s32(ga);
        s.n1[v] = vld1q_u32(n1);
        s.n2[v] = vld1q_u32(n2);
        s.keep[v] = vld1q_u32(ka);
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false;
        for (int v = 0; v < NV; ++v) load_fade32_neon(s.fade[v], fade, offsets[v], s0, frames, fades);
        if (fades) {
            lanes_hp_neon_frames<NV, Blend, true>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes_hp_neon_frames<NV, Blend, false>(s, in, out, row, offsets, s0, s1);
        }
    }
    for (int v = 0; v < NV; ++v) {
        int64_t s1a[W], s2a[W];
        int32_t x1a[W], x2a[W];
        vst1q_s64(s1a, s.s1_lo[v]);
        vst1q_s64(s1a + 2, s.s1_hi[v]);
        vst1q_s64(s2a, s.s2_lo[v]);
        vst1q_s64(s2a + 2, s.s2_hi[v]);
        vst1q_s32(x1a, s.x1[v]);
        vst1q_s32(x2a, s.x2[v]);
        store_lanes_hp(records, run, offsets[v], W, owned_from, x1a, x2a, s1a, s2a);
    }
}

// A pass of NV vectors: all of them frame by frame (aarch64: 32 vector
// registers hold two to four vectors' histories), or (armv7, 16 registers,
// where a second vector's histories would be spilt every frame) one vector
// over the whole block after another. Then the last vector, which may share
// channels with the one before it, goes first and leaves those channels to
// it: in place, a shared channel's input stays as it was until its own
// vector reads it.
#if defined(__aarch64__)
constexpr bool kHpJointVectors = true;
#else
constexpr bool kHpJointVectors = false;
#endif

template <int NV, bool Blend>
void lanes_hp_neon_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                        uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    if constexpr (kHpJointVectors || NV == 1) {
        lanes_hp_neon_joint<NV, Blend>(records, channels, in, out, frames, run, fade, offsets, 0);
    } else {
        const uint32_t shared_to = offsets[NV - 2] + 4;
        if (shared_to > offsets[NV - 1]) {
            lanes_hp_neon_joint<1, true>(records, channels, in, out, frames, run, fade, offsets + NV - 1, shared_to);
        } else {
            lanes_hp_neon_joint<1, Blend>(records, channels, in, out, frames, run, fade, offsets + NV - 1, 0);
        }
        for (int v = 0; v + 1 < NV; ++v) {
            lanes_hp_neon_joint<1, Blend>(records, channels, in, out, frames, run, fade, offsets + v, 0);
        }
    }
}

constexpr PassSet kLanesHpNeon = {
    {lanes_hp_neon_pass<1, false>, lanes_hp_neon_pass<2, false>, lanes_hp_neon_pass<3, false>,
     lanes_hp_neon_pass<4, false>},
    {lanes_hp_neon_pass<1, true>, lanes_hp_neon_pass<2, true>, lanes_hp_neon_pass<3, true>,
     lanes_hp_neon_pass<4, true>}};

}  // namespace

void lanes_16_neon(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                   uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels >= 8) {
        run_passes(kLanes16Neon<false>, 8, 2, records, channels, in, out, frames, run, fade);
    } else if (channels >= 4) {
        run_passes(kLanes16Neon<true>, 4, 2, records, channels, in, out, frames, run, fade);
    } else {
        lanes_16_portable(records, channels, in, out, frames, run, fade);
    }
}

void lanes_24_neon(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                   uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_24_portable(records, channels, in, out, frames, run, fade);
    run_passes(kLanes24Neon, 4, 4, records, channels, in, out, frames, run, fade);
}

void lanes_hp_neon(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                   uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_hp_portable(records, channels, in, out, frames, run, fade);
    run_passes(kLanesHpNeon, 4, 4, records, channels, in, out, frames, run, fade);
}

}  // namespace dcr

#endif  // DCR_SIMD_NEON

#endif  // DCR_LANES_NEON_H
