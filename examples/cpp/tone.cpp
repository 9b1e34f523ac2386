// SPDX-License-Identifier: MIT
// tone: a tone on a DC offset through dcr::Stream, the C++ layer of dcr.hpp.
//
//   tone [RATE [CHANNELS]]        (default 48000 Hz, 2 channels)
//
// It synthesises 4 s of 16-bit audio on a DC offset of +0.1 of full scale in
// channel 0, -0.05 in channel 1 and +0.02 in any further channel: for 2 s a
// 1 kHz tone at a quarter of full scale rides on it, then nothing but the
// offset is left (a microphone's DC with nothing to hear). It passes the
// audio through a dcr::Stream in blocks of 10 ms, as an audio callback would,
// and prints per channel the offset (the mean, as a fraction of full scale)
// of the input and of the output's last second.
//
// A second stream, made with Filter16::exact (DCR_Process bit for bit),
// shows why 16-bit samples take the 32-bit filter by default: the 16-bit
// filter's rounding makes every constant output from -4095 to 4096 (up to
// 1/8 of full scale) a fixed point, so when the tone stops its output stays
// wherever the decay had got to, an offset of its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dcr.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

double offset_of(uint32_t channel) { return channel == 0 ? 0.1 : channel == 1 ? -0.05 : 0.02; }

// The input: frame by frame, channels interleaved.
std::vector<int16_t> make_input(uint32_t rate, uint32_t channels, size_t frames) {
    std::vector<int16_t> pcm(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const double tone = f < frames / 2 ? 0.25 * std::sin(2 * kPi * 1000.0 * double(f) / rate) : 0.0;
            const double x = tone + offset_of(ch);
            pcm[f * channels + ch] = static_cast<int16_t>(std::lround(x * 32767));
        }
    return pcm;
}

// The mean of each channel over frames [from, frames), as a fraction of
// full scale.
std::vector<double> dc(const std::vector<int16_t>& pcm, uint32_t channels, size_t from) {
    std::vector<double> sum(channels, 0.0);
    const size_t frames = pcm.size() / channels;
    for (size_t f = from; f < frames; ++f)
        for (uint32_t ch = 0; ch < channels; ++ch) sum[ch] += pcm[f * channels + ch];
    for (double& s : sum) s /= double(frames - from) * 32768.0;
    return sum;
}

// Runs the samples through the stream in blocks of `block` frames, in place.
void filter(dcr::Stream& stream, std::vector<int16_t>& pcm, size_t block) {
    const uint32_t channels = stream.channels();
    const size_t frames = pcm.size() / channels;
    for (size_t at = 0; at < frames; at += block) {
        const size_t n = frames - at < block ? frames - at : block;
        stream.process(pcm.data() + at * channels, n);  // allocates nothing: fine on an audio thread
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t rate = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 48000;
    const uint32_t channels = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 2;
    if (argc > 3 || rate < 100 || channels == 0 || channels > 64) {
        std::fprintf(stderr, "usage: tone [RATE [CHANNELS]] (RATE from 100, CHANNELS 1 to 64)\n");
        return 2;
    }
    const size_t block = rate / 100;  // 10 ms
    const size_t frames = 4 * size_t{rate};

    // Everything a stream needs is allocated here, once: mono and stereo take
    // one library instance, wider layouts one mono instance per channel.
    // 16-bit samples go through the 32-bit filter by default.
    dcr::Stream stream(dcr::Sample::s16, channels, rate, block);
    dcr::Stream exact(dcr::Sample::s16, channels, rate, block, dcr::Filter32::by_rate, dcr::Filter16::exact);
    if (!stream.ok() || !exact.ok()) {
        std::fprintf(stderr, "tone: the streams cannot be made\n");
        return 1;
    }

    const std::vector<int16_t> input = make_input(rate, channels, frames);
    std::vector<int16_t> out = input, out_exact = input;
    filter(stream, out, block);
    filter(exact, out_exact, block);

    const size_t last_second = frames - rate;
    const std::vector<double> before = dc(input, channels, 0), after = dc(out, channels, last_second),
                              after_exact = dc(out_exact, channels, last_second);
    std::printf("%u Hz, %u channels, %zu instance(s) of %s, blocks of %zu frames\n", static_cast<unsigned>(rate),
                static_cast<unsigned>(channels), stream.instance_count(), dcr::entry_point_name(stream.entry_point()),
                block);
    for (uint32_t ch = 0; ch < channels; ++ch)
        std::printf("channel %u: DC %+.4f before, %+.4f after (Filter16::exact: %+.4f)\n", static_cast<unsigned>(ch),
                    before[ch], after[ch], after_exact[ch]);
    return 0;
}
