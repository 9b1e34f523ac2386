/* SPDX-License-Identifier: MIT */
/*
 * libdcr_multi: the filters of libdcr for interleaved audio of any channel
 * count from 1 to DCR_MULTI_MAX_CHANNELS in one instance.
 *
 * A multichannel instance is N mono instances of libdcr (include/dcr.h) in
 * one working buffer, one per channel: each channel has its own record, its
 * own silence scan, idle pass-through, hold, ramp and reset, exactly as a
 * mono instance fed that channel's samples in the same blocks. Every output
 * sample and every channel's record are the same bits as those N mono
 * instances give. The channels run side by side in vector lanes, straight on
 * the interleaved block.
 *
 * As for dcr.h: the host owns every buffer, which may have any alignment; the
 * library allocates nothing, keeps no global state, takes no lock and performs
 * no I/O. Calls on one instance must not overlap; separate instances share
 * nothing. A processing call takes a bounded part of the caller's stack:
 * under 12 KB for an instance of up to 256 channels, under 28 KB for a wider
 * one.
 */
#ifndef DCR_MULTI_H
#define DCR_MULTI_H

#include <stdint.h>

#include "dcr.h"

/* The widest layout one instance takes. */
#define DCR_MULTI_MAX_CHANNELS 1024u

#if defined(DCR_STATIC_DEFINE)
#define DCR_MULTI_EXPORT
#elif defined(_WIN32)
#if defined(DCR_BUILDING_LIBRARY)
#define DCR_MULTI_EXPORT __declspec(dllexport)
#else
#define DCR_MULTI_EXPORT __declspec(dllimport)
#endif
#else
#define DCR_MULTI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Stores in *size the bytes of working buffer an instance of `channels`
 * channels needs: 0 when channels is 0 or above DCR_MULTI_MAX_CHANNELS.
 * A null pointer does nothing.
 */
DCR_MULTI_EXPORT void DCR_Multi_GetBufferSize(uint32_t channels, uint32_t *size);

/*
 * Opens an instance of `channels` interleaved channels at `sample_rate` in a
 * buffer of at least the size DCR_Multi_GetBufferSize reports for them (any
 * alignment, any previous contents). Returns the buffer, the handle for every
 * later call, or null (nothing written) for a null buffer or a channel count
 * of 0 or above DCR_MULTI_MAX_CHANNELS. Each channel starts as DCR_Open(buffer,
 * 1, sample_rate, user_param) starts: idle, with cleared histories.
 */
DCR_MULTI_EXPORT void *DCR_Multi_Open(void *buffer, uint32_t channels, uint32_t sample_rate,
                                      uint32_t user_param);

/*
 * Re-initialises an open instance between blocks, as DCR_Multi_Open on the
 * same buffer would, with up to the channel count it was opened with (the
 * buffer's size). Returns 1, or 0 and changes nothing for a null handle or a
 * channel count of 0 or above the one the instance was opened with.
 */
DCR_MULTI_EXPORT uint32_t DCR_Multi_ReConfig(void *handle, uint32_t channels, uint32_t sample_rate,
                                             uint32_t user_param);

/* Ends an instance. It touches nothing. */
DCR_MULTI_EXPORT void DCR_Multi_Close(void *handle);

/*
 * Processing: the arguments, counts and results of dcr.h's entry points, with
 * frames of N interleaved samples, channel 0 first. L = min(*in_bytes,
 * *out_bytes); the call consumes and produces L bytes and returns L. The
 * block's whole frames are processed, each channel on its own as its mono
 * instance processes its samples; the bytes after the last whole frame are
 * counted but neither read nor written. Rejected calls return 0 and change
 * nothing: a null handle or count pointer, a null in or out when L > 0, or a
 * record whose channel count is 0 or above DCR_MULTI_MAX_CHANNELS. in and out
 * may be the same buffer; no other overlap is supported.
 */
DCR_MULTI_EXPORT uint32_t DCR_Multi_Process(void *handle, const int16_t *in, uint32_t *in_bytes,
                                            int16_t *out, uint32_t *out_bytes);
DCR_MULTI_EXPORT uint32_t DCR_Multi_Process_24(void *handle, const int32_t *in, uint32_t *in_bytes,
                                               int32_t *out, uint32_t *out_bytes);
DCR_MULTI_EXPORT uint32_t DCR_Multi_Process_24_High_Precision(void *handle, const int32_t *in,
                                                              uint32_t *in_bytes, int32_t *out,
                                                              uint32_t *out_bytes);

/*
 * Copies channel `channel`'s record into `mono`, a buffer of DCR_BUFFER_SIZE
 * bytes, which is then an open mono instance of dcr.h in exactly the state of
 * that channel (the same bytes as the mono instance fed the channel's samples
 * would hold). Returns 1, or 0 and writes nothing for a null pointer or a
 * channel the instance does not have.
 */
DCR_MULTI_EXPORT uint32_t DCR_Multi_GetChannelRecord(const void *handle, uint32_t channel, void *mono);

#ifdef __cplusplus
}
#endif

#endif /* DCR_MULTI_H */
