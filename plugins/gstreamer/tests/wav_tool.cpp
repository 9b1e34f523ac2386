// SPDX-License-Identifier: MIT
// Test files for the element's pipelines, written without any audio library:
//
//   wav_tool make OUT BITS RATE CHANNELS FRAMES
//       integer PCM (16, 24 or 32 bits) riding on a DC offset per channel:
//       tones and noise, then digital silence long enough for the fade-out
//       to end and the instance to go idle, then signal again, then silence.
//       More than two channels are written as WAVE_FORMAT_EXTENSIBLE.
//   wav_tool same EXPECTED ACTUAL
//       the data chunks' bytes are equal (headers are not compared).
//   wav_tool same-raw RAW WAV...
//       the raw bytes equal the data chunks of the files, one after another.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
uint32_t get(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

bool read_file(const char* path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The data chunk of a RIFF/WAVE file (a data size past the end, as a writer
// that did not finish leaves it, is cut to the file).
bool data_chunk(const char* path, Bytes& data) {
    Bytes f;
    if (!read_file(path, f) || f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4)) {
        std::fprintf(stderr, "%s: not a WAV file\n", path);
        return false;
    }
    for (size_t at = 12; at + 8 <= f.size();) {
        const size_t size = get(f, at + 4, 4);
        if (!std::memcmp(f.data() + at, "data", 4)) {
            const size_t end = at + 8 + size < f.size() ? at + 8 + size : f.size();
            data.assign(f.begin() + static_cast<long>(at + 8), f.begin() + static_cast<long>(end));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "%s: no data chunk\n", path);
    return false;
}

int compare(const Bytes& want, const Bytes& got, const char* what) {
    if (want.empty()) {
        std::fprintf(stderr, "%s: nothing to compare\n", what);
        return 1;
    }
    if (want == got) {
        std::printf("%s: %zu bytes equal\n", what, want.size());
        return 0;
    }
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::fprintf(stderr, "%s: %zu bytes expected, %zu got, first difference at byte %zu\n", what, want.size(),
                 got.size(), i);
    return 1;
}

int make(const char* path, int bits, uint32_t rate, uint32_t channels, uint32_t frames) {
    const uint32_t bytes = static_cast<uint32_t>(bits / 8);
    const double full = std::ldexp(1.0, bits - 1);
    const double max = full - 1;
    Bytes data;
    data.reserve(size_t{frames} * channels * bytes);
    uint32_t noise = 12345;
    const uint32_t silence = rate / 8 + 64;  // 125 ms: far longer than any fade-out
    const uint32_t quiet_from = frames * 2 / 5, quiet_to = quiet_from + silence;
    for (uint32_t f = 0; f < frames; ++f) {
        const bool quiet = (f >= quiet_from && f < quiet_to) || f + silence / 2 >= frames;
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 0;
            if (!quiet) {
                const double t = double(f) / rate;
                noise = noise * 1664525u + 1013904223u;
                const double dc = (c % 2 ? -0.25 : 0.3) + 0.02 * c;
                v = dc + 0.45 * std::sin(2 * M_PI * (110.0 + 50.0 * c) * t) +
                    0.2 * std::sin(2 * M_PI * 3000.0 * t) + 0.04 * (double(noise >> 8) / 16777216.0 - 0.5);
                // the first channel touches full scale now and then
                if (c == 0 && (f / (rate / 20 + 1)) % 7 == 3) v = v > 0 ? 1.2 : -1.2;
            }
            double s = std::floor(v * full + 0.5);
            if (s > max) s = max;
            if (s < -full) s = -full;
            put(data, static_cast<uint32_t>(static_cast<int32_t>(s)), static_cast<int>(bytes));
        }
    }
    const bool extensible = channels > 2;
    Bytes fmt;
    put(fmt, extensible ? 0xFFFE : 1, 2);
    put(fmt, channels, 2);
    put(fmt, rate, 4);
    put(fmt, rate * channels * bytes, 4);
    put(fmt, channels * bytes, 2);
    put(fmt, static_cast<uint32_t>(bits), 2);
    if (extensible) {
        put(fmt, 22, 2);
        put(fmt, static_cast<uint32_t>(bits), 2);
        put(fmt, channels >= 32 ? 0 : (1u << channels) - 1, 4);  // the first speaker positions in order
        const unsigned char pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), pcm, pcm + 16);
    }
    Bytes file;
    for (char ch : std::string("RIFF")) file.push_back(static_cast<unsigned char>(ch));
    put(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
    for (char ch : std::string("WAVEfmt ")) file.push_back(static_cast<unsigned char>(ch));
    put(file, static_cast<uint32_t>(fmt.size()), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    for (char ch : std::string("data")) file.push_back(static_cast<unsigned char>(ch));
    put(file, static_cast<uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 7) {
        const int bits = std::atoi(argv[3]);
        if (bits != 16 && bits != 24 && bits != 32) return 2;
        return make(argv[2], bits, static_cast<uint32_t>(std::atol(argv[4])), static_cast<uint32_t>(std::atol(argv[5])),
                    static_cast<uint32_t>(std::atol(argv[6])));
    }
    if (mode == "same" && argc == 4) {
        Bytes want, got;
        if (!data_chunk(argv[2], want) || !data_chunk(argv[3], got)) return 1;
        return compare(want, got, argv[3]);
    }
    if (mode == "same-raw" && argc >= 4) {
        Bytes want, got;
        for (int i = 3; i < argc; ++i) {
            Bytes part;
            if (!data_chunk(argv[i], part)) return 1;
            want.insert(want.end(), part.begin(), part.end());
        }
        if (!read_file(argv[2], got)) return 1;
        return compare(want, got, argv[2]);
    }
    std::fprintf(stderr,
                 "usage: wav_tool make OUT BITS RATE CHANNELS FRAMES | same EXPECTED ACTUAL | same-raw RAW WAV...\n");
    return 2;
}
