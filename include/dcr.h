/* SPDX-License-Identifier: MIT */
/*
 * libdcr: fixed-point DC-offset removal for 16-bit and 32-bit PCM blocks.
 *
 * The host owns every buffer. It asks DCR_GetBufferSize for the size of the
 * working buffer, allocates it, opens an instance in it with DCR_Open and then
 * passes one block per call to the processing entry point for its sample
 * format. The library allocates nothing, keeps no global state of its own,
 * takes no lock and performs no I/O; a call takes a bounded part of the
 * caller's stack (under 6 KB for DCR_Process and DCR_Process_24, under 2 KB
 * for DCR_Process_24_High_Precision and the rest).
 * (On x86-64 it picks its widest vector loops from the processor's feature
 * bits, which the compiler's runtime reads once when the library is loaded.)
 * Calls on one instance must not overlap; separate instances share nothing
 * and may run on different threads at once.
 *
 * Alignment: no buffer needs any alignment. The working buffer and every
 * sample buffer may start at any address; the library accesses them only
 * through byte-sized copies that compilers turn into plain loads and stores.
 *
 * Samples are signed integers in the host's byte order; stereo is
 * interleaved frame by frame, channel 0 first.
 */
#ifndef DCR_H
#define DCR_H

#include <stdint.h>

#define DCR_VERSION_MAJOR 1
#define DCR_VERSION_MINOR 0
#define DCR_VERSION_PATCH 0
#define DCR_VERSION_STRING "1.0.0"
/* One number that grows with every release: major * 10000 + minor * 100 + patch. */
#define DCR_VERSION (DCR_VERSION_MAJOR * 10000 + DCR_VERSION_MINOR * 100 + DCR_VERSION_PATCH)

/* Size in bytes of the working buffer that DCR_GetBufferSize reports. */
#define DCR_BUFFER_SIZE 128u

#if defined(DCR_STATIC_DEFINE)
#define DCR_EXPORT
#elif defined(_WIN32)
#if defined(DCR_BUILDING_LIBRARY)
#define DCR_EXPORT __declspec(dllexport)
#else
#define DCR_EXPORT __declspec(dllimport)
#endif
#else
#define DCR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Stores the working-buffer size (128) in *size. A null pointer does nothing.
 */
DCR_EXPORT void DCR_GetBufferSize(uint32_t *size);

/*
 * Opens an instance in the host's working buffer of at least 128 bytes (any
 * alignment, any previous contents). Returns the buffer itself, which is the
 * handle for every later call, or null if buffer is null (nothing is written).
 * channels and sample_rate are stored without any test: only 1 (mono) and 2
 * (interleaved stereo) can be processed, and a rate outside 192000, 96000,
 * 48000, 44100, 32000, 24000, 22050, 16000, 12000 and 11025 Hz takes the
 * fade-out timings of 8000 Hz (80 frames held, 128 ramped) whatever it is:
 * hold and ramp then last 2.4 ms at 88200 Hz and 0.27 ms at 768000 Hz.
 * user_param is stored and never read.
 * The instance starts idle with cleared filter histories.
 */
DCR_EXPORT void *DCR_Open(void *buffer, uint32_t channels, uint32_t sample_rate,
                          uint32_t user_param);

/*
 * Re-initialises an open instance between blocks, in whatever state it is,
 * exactly as DCR_Open on the same buffer would. A null handle does nothing.
 */
DCR_EXPORT void DCR_ReConfig(void *handle, uint32_t channels, uint32_t sample_rate,
                             uint32_t user_param);

/*
 * Ends an instance. It touches nothing; the host may free the buffer or pass
 * it to DCR_Open again.
 */
DCR_EXPORT void DCR_Close(void *handle);

/*
 * Processing entry points. All three share one block contract:
 *
 *   L = min(*in_bytes, *out_bytes) is the block length in bytes. The call
 *   reads the first L bytes of in, writes at most the first L bytes of out,
 *   sets *in_bytes to *in_bytes - L and *out_bytes to L, and returns L.
 *   A block of L = 0 returns 0 with *out_bytes set to 0.
 *
 *   Rejected calls return 0 and change nothing (neither count, the output nor
 *   the instance): a null handle, a null in_bytes or out_bytes, a null in or
 *   out when L > 0, or an instance opened with a channel count other than 1
 *   or 2.
 *
 *   The host passes whole frames (one sample per channel). Trailing bytes of
 *   an incomplete sample, and the trailing sample of a stereo block with an
 *   odd sample count, are counted as consumed and produced but are not
 *   filtered or written (the idle pass-through copies them with the rest).
 *
 *   in and out may be the same buffer (in-place processing); any other
 *   overlap is not supported. Byte counts of 2^31 or more are not supported.
 *
 *   A block carries signal when any of its samples lies outside the silence
 *   range. An idle instance (after open, reconfiguration or a completed
 *   fade-out) copies a silent block through unchanged. Otherwise the block is
 *   filtered; signal makes the instance active, and silent blocks on an
 *   active instance are held for 10 ms, then faded out with a linear ramp,
 *   then cleared, after which the instance resets itself to idle. The hold
 *   is 10 ms at the rates of the fade-out tables below; any other rate
 *   (8000, 88200, 176400, 384000 Hz ...) takes the 8000 Hz row: 80 frames
 *   held and 128 ramped, so the hold is 10 ms at 8000 Hz only.
 */

/*
 * 16-bit PCM. Silence: a sample of 0. Filter: first-order Q15 high-pass
 * (zero at DC, pole at 32764/32768) with a 32-bit accumulator that wraps on
 * overflow, rounding to nearest and clamping to -32768..32767.
 * Meant for rates up to 48000 Hz; on any instance it computes this filter.
 *
 * It can leave, and so add, an offset of up to 1/8 of full scale. The
 * output is rounded to 16 bits, and with that rounding every constant output
 * from -4095 to 4096 is a fixed point of the filter: while the input holds
 * steady, the output's decay stops as soon as it enters that range. A constant input settles at its own
 * offset when that lies in the range (it is not removed at all) and at 4096
 * (or -4095) when it lies above (or below); and after a loud passage (a
 * step, a thump, a burst of low frequencies) the output can come to rest
 * anywhere in the range on an input that has no offset. For example, at
 * 48000 Hz, 0.5 s at 16000 between stretches at 1 leaves the output at
 * -4095 (-18 dBFS) for as long as the input stays at 1.
 *
 * A host avoids it by taking 16-bit samples through the 32-bit filter: widen
 * each sample to 32 bits (s << 16), call DCR_Process_24 on the block
 * (DCR_Process_24_High_Precision above 48000 Hz), and round each output y
 * back to the nearest 16-bit value ((y + 32768) >> 16, clamped to 32767).
 * That is dcr::Filter16::wide in dcr.hpp, the default of dcr::Stream and so
 * of every host built on it; DCR_Process remains the 16-bit filter bit for
 * bit (dcr::Filter16::exact, `dcr --narrow`).
 */
DCR_EXPORT uint32_t DCR_Process(void *handle, const int16_t *in, uint32_t *in_bytes,
                                int16_t *out, uint32_t *out_bytes);

/*
 * 32-bit PCM at rates up to 48000 Hz. Silence: a sample within -65536..65535.
 * Filter: the same first-order Q15 high-pass with exact 64-bit products and
 * accumulator, clamped to -2147483648..2147483647. On an instance whose rate
 * is above 48000 Hz it computes exactly the same filter.
 */
DCR_EXPORT uint32_t DCR_Process_24(void *handle, const int32_t *in, uint32_t *in_bytes,
                                   int32_t *out, uint32_t *out_bytes);

/*
 * 32-bit PCM at rates above 48000 Hz. Silence: a sample within -65536..65535.
 * Filter: second-order high-pass with a double zero at DC and Q30 feedback
 * coefficients, 64-bit output histories, the lowest 3 input bits dropped,
 * clamped to -2147483648..2147483647. On an instance whose rate is 48000 Hz
 * or below it computes exactly the same filter.
 */
DCR_EXPORT uint32_t DCR_Process_24_High_Precision(void *handle, const int32_t *in,
                                                  uint32_t *in_bytes, int32_t *out,
                                                  uint32_t *out_bytes);

/*
 * Fade-out timings per rate index (0: 192000 Hz, 1: 96000, 2: 48000,
 * 3: 44100, 4: 32000, 5: 24000, 6: 22050, 7: 16000, 8: 12000, 9: 11025,
 * 10: any other rate). Hold: silent frames left as filtered (10 ms at the
 * row's rate; row 10's 80 frames are 10 ms at 8000 Hz only).
 * Ramp: frames over which the gain falls from 32767/32768 towards zero.
 * Gain step: added to the gain per ramped frame; ramp * step = -32768.
 */
DCR_EXPORT extern const int32_t DC_Removal_Hold_Sample_Count_Table[11];
DCR_EXPORT extern const int32_t DC_Removal_Ramp_Sample_Count_Table[11];
DCR_EXPORT extern const int32_t DC_Removal_Gain_Step_Table[11];

#ifdef __cplusplus
}
#endif

#endif /* DCR_H */
