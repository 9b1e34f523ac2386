// SPDX-License-Identifier: MIT
// Input files for the host examples of the GStreamer and LV2 pages, and what
// their outputs must be, without any audio library:
//
//   wav_check make OUT BITS
//       3 s of 48 kHz stereo integer PCM (16 or 24 bits): a 440 Hz tone of
//       0.3 of full scale on an offset of +0.25 (left) and -0.2 (right).
//   wav_check check FILE FORMAT
//       FILE is a WAV file (plain or WAVE_FORMAT_EXTENSIBLE) of FORMAT (s16,
//       s24, s32 or f32), 48 kHz stereo, 3 s long; in its last second each
//       channel has an offset under 0.001 of full scale and keeps the tone.
//       Prints what it found; exit status 1 when it is not so.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000, kChannels = 2, kFrames = 3 * kRate;
constexpr double kOffset[kChannels] = {0.25, -0.2};

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint32_t get(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b[at + size_t(i)]} << (8 * i);
    return v;
}

int make(const char* path, int bits) {
    if (bits != 16 && bits != 24) return std::fprintf(stderr, "wav_check: bits must be 16 or 24\n"), 2;
    const uint32_t bytes = uint32_t(bits) / 8, data = kFrames * kChannels * bytes;
    const double full = bits == 16 ? 32768.0 : 8388608.0;
    Bytes b;
    for (char c : std::string("RIFF")) b.push_back(static_cast<unsigned char>(c));
    put(b, 36 + data, 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<unsigned char>(c));
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, kChannels, 2);
    put(b, kRate, 4);
    put(b, kRate * kChannels * bytes, 4);
    put(b, kChannels * bytes, 2);
    put(b, uint32_t(bits), 2);
    for (char c : std::string("data")) b.push_back(static_cast<unsigned char>(c));
    put(b, data, 4);
    for (uint32_t i = 0; i < kFrames; ++i)
        for (uint32_t c = 0; c < kChannels; ++c) {
            const double v = kOffset[c] + 0.3 * std::sin(2 * M_PI * 440.0 * i / kRate);
            put(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * full))), int(bytes));
        }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return f ? 0 : (std::fprintf(stderr, "wav_check: cannot write %s\n", path), 2);
}

int check(const char* path, const std::string& want) {
    std::ifstream f(path, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return std::fprintf(stderr, "%s: not a WAV file\n", path), 1;
    uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    size_t data = 0, size = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t n = get(b, at + 4, 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
            tag = get(b, at + 8, 2);
            channels = get(b, at + 10, 2);
            rate = get(b, at + 12, 4);
            bits = get(b, at + 22, 2);
            if (tag == 0xFFFE && n >= 40 && at + 34 <= b.size()) tag = get(b, at + 32, 2);  // the subformat
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            data = at + 8;
            size = n > b.size() - data ? b.size() - data : n;  // a placeholder length runs to the end
            break;
        }
        at += 8 + size_t(n) + (n & 1);
    }
    const std::string format = tag == 3 && bits == 32 ? "f32" : tag == 1 ? "s" + std::to_string(bits) : "tag " + std::to_string(tag);
    const size_t bytes = bits / 8, frames = channels && bytes ? size / (channels * bytes) : 0;
    std::printf("%s: %s, %u Hz, %u channels, %zu frames;", path, format.c_str(), rate, channels, frames);
    bool ok = format == want && rate == kRate && channels == kChannels && frames == kFrames;
    for (uint32_t c = 0; c < channels && ok; ++c) {
        double sum = 0, sum2 = 0;
        for (size_t i = frames - kRate; i < frames; ++i) {
            const size_t at = data + (i * channels + c) * bytes;
            double v;
            if (tag == 3) {
                float x;
                std::memcpy(&x, &b[at], 4);
                v = x;
            } else {
                const uint32_t u = get(b, at, int(bytes)) << (32 - bits);
                v = static_cast<int32_t>(u) / 2147483648.0;
            }
            sum += v;
            sum2 += v * v;
        }
        const double dc = sum / kRate, rms = std::sqrt(sum2 / kRate - dc * dc);
        std::printf(" channel %u: offset %+.6f (in %+.2f), tone rms %.4f;", c, dc, kOffset[c], rms);
        ok = ok && std::fabs(dc) < 0.001 && std::fabs(rms - 0.3 / std::sqrt(2.0)) < 0.01;
    }
    std::printf(" %s (want %s, 48000 Hz stereo, %u frames, no offset, the tone)\n", ok ? "ok" : "WRONG", want.c_str(),
                kFrames);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "check") == 0) return check(argv[2], argv[3]);
    std::fprintf(stderr, "usage: wav_check make OUT 16|24 | wav_check check FILE s16|s24|s32|f32\n");
    return 2;
}
