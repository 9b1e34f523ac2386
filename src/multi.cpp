// SPDX-License-Identifier: MIT
// The multichannel instance's lifecycle (dcr_multi.h): a header and one mono
// record per channel, each written as DCR_Open writes a mono instance.
// Its processing entry points are dispatch.cpp's.

#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_state.h"

namespace {

// Both Open and ReConfig end here, so a reconfigured instance restarts with every active record
// opened afresh. Records from `channels` up to `capacity` are left untouched.
void open_channels(void* buffer, uint32_t channels, uint32_t capacity, uint32_t sample_rate, uint32_t user_param) {
    dcr::MultiHeader header;
    // Clearing the whole struct first gives any byte not assigned below, padding included, a fixed
    // value in the buffer.
    std::memset(&header, 0, sizeof header);
    header.channels = channels;
    header.capacity = capacity;
    std::memcpy(buffer, &header, sizeof header);
    for (uint32_t k = 0; k < channels; ++k) DCR_Open(dcr::channel_record(buffer, k), 1, sample_rate, user_param);
}

}  // namespace

extern "C" {

DCR_MULTI_EXPORT void DCR_Multi_GetBufferSize(uint32_t channels, uint32_t* size) {
    if (size == nullptr) return;
    // Widening to size_t comes before the multiplication; an unusable count reports 0 bytes.
    const uint32_t bytes = dcr::lanes_channels_usable(channels)
                               ? static_cast<uint32_t>(dcr::kMultiHeaderBytes + size_t{channels} * dcr::kRecordBytes)
                               : 0u;
    std::memcpy(size, &bytes, sizeof bytes);
}

DCR_MULTI_EXPORT void* DCR_Multi_Open(void* buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    if (buffer == nullptr || !dcr::lanes_channels_usable(channels)) return nullptr;
    // The opening count also becomes the capacity, the ceiling for later ReConfig calls.
    open_channels(buffer, channels, channels, sample_rate, user_param);
    return buffer;
}

DCR_MULTI_EXPORT uint32_t DCR_Multi_ReConfig(void* handle, uint32_t channels, uint32_t sample_rate,
                                             uint32_t user_param) {
    if (handle == nullptr || channels == 0) return 0;
    // Capacity is read back and written again unchanged, so shrinking loses no room: opened for 4
    // and reconfigured to 2, a handle can return to 4, but 5 returns 0.
    const uint32_t capacity = dcr::load_field<uint32_t>(handle, offsetof(dcr::MultiHeader, capacity));
    if (!dcr::lanes_channels_usable(capacity) || channels > capacity) return 0;
    open_channels(handle, channels, capacity, sample_rate, user_param);
    return 1;
}

// Open places everything in the caller's buffer, which the caller still owns.
DCR_MULTI_EXPORT void DCR_Multi_Close(void* /*handle*/) {}

DCR_MULTI_EXPORT uint32_t DCR_Multi_GetChannelRecord(const void* handle, uint32_t channel, void* mono) {
    if (handle == nullptr || mono == nullptr) return 0;
    const uint32_t channels = dcr::load_field<uint32_t>(handle, offsetof(dcr::MultiHeader, channels));
    // The bound is the active count, not the capacity: after shrinking from 4 to 2, channel 2
    // returns 0.
    if (!dcr::lanes_channels_usable(channels) || channel >= channels) return 0;
    // memmove allows `mono` to overlap the instance.
    std::memmove(mono, dcr::channel_record(const_cast<void*>(handle), channel), dcr::kRecordBytes);
    return 1;
}

}  // extern "C"
