// SPDX-License-Identifier: MIT
// Includes nothing but dcr.hpp and uses each of its calls, so that a host's
// compiler sees every template it instantiates.
#include "dcr.hpp"

int main() {
    dcr::Instance a(2, 48000);
    dcr::Instance b(std::move(a));
    int16_t s16[8] = {};
    int32_t s32[8] = {};
    b.process(s16, 4);
    b.process(s16, s16, 4);
    b.process(s32, 4);
    b.process(s32, s32, 4);
    b.reconfigure(1, 96000, dcr::Filter32::process_24);
    b.reset();
    dcr::Stream stream(dcr::Sample::s24_low, 6, 96000, 4);
    dcr::IdleModel model(stream);
    model.observe(s32, 1);
    stream.process(s32, 1);
    stream.process(s32, s32, 1);
    stream.reconfigure(48000);
    stream.reset();
#if DCR_HPP_SPAN
    stream.process(std::span<int32_t>(s32));
    b.process(std::span<int16_t>(s16));
#endif
    return static_cast<int>(model.went_idle(0) + static_cast<int64_t>(stream.instance_count())) &
           (dcr::entry_point_name(stream.entry_point())[0] == 'D' ? 0 : 1);
}
