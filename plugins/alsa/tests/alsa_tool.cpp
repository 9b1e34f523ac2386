// SPDX-License-Identifier: MIT
/*
 * Test material and expected outputs for the dcr ALSA plugin's tests.
 *
 *   alsa_tool make OUT BITS RATE CHANNELS FRAMES
 *       A WAV file (OUT ends in .wav) or raw samples: BITS 16 (S16_LE), 24
 *       (24 bits in the low three bytes of 32-bit words, S24_LE: a WAV with 24
 *       bits per sample and 4 bytes per sample) or 32 (S32_LE). Each channel
 *       is a tone with its own DC offset and some noise, broken by digital
 *       silences long enough for the filters to go idle, at places that are
 *       no multiple of any block size.
 *   alsa_tool expect IN OUT BITS RATE CHANNELS PERIOD wide|exact
 *       The samples of IN (a WAV's data, or raw samples) in blocks of PERIOD
 *       frames, the last block filled up with silence as aplay fills its
 *       last period, through one dcr::Stream (wide: 16-bit samples through
 *       the 32-bit filter); exact: 16-bit samples through direct DCR_Process
 *       calls instead, one instance for mono and stereo, one per channel on
 *       its own samples for more. Written as raw samples.
 *
 * Samples are little-endian in the files and in the host's order in memory;
 * the tests run on little-endian hosts (as aplay's S16_LE, S24_LE, S32_LE).
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcr.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "alsa_tool: %s\n", what.c_str());
    std::exit(2);
}

void put16(std::vector<unsigned char>& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::vector<unsigned char> read_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) fail(std::string("cannot read ") + path);
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}
void write_file(const char* path, const std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
        fail(std::string("cannot write ") + path);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int make(const char* out, int bits, uint32_t rate, uint32_t channels, uint64_t frames) {
    const unsigned bytes = bits == 16 ? 2 : 4;
    // Silences: each longer than the longest fade-out (hold and ramp at the
    // rate) by an odd number of frames, so that every instance goes idle in
    // them and the signal starts again mid-block.
    const uint64_t quiet = static_cast<uint64_t>(dcr::fade_out_frames(rate)) * 3 + 77;
    std::vector<unsigned char> data;
    data.reserve(frames * channels * bytes);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const double full = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
    for (uint64_t f = 0; f < frames; ++f) {
        // signal | silence | signal | silence (to the end).
        const bool silent = (f >= frames / 3 && f < frames / 3 + quiet) || f >= frames - quiet;
        for (uint32_t c = 0; c < channels; ++c) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = static_cast<double>(static_cast<int64_t>(state) >> 11) / 4503599627370496.0;
            const double offset = 0.05 + 0.04 * c;
            double v = silent ? 0.0
                              : 0.5 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * static_cast<double>(f) / rate) +
                                    offset + 0.01 * noise;
            const auto s = static_cast<int64_t>(std::lrint(v * full));
            if (bits == 16)
                put16(data, static_cast<uint32_t>(s) & 0xFFFF);
            else  // 24 bits: sign-extended into the top byte
                put32(data, static_cast<uint32_t>(static_cast<int32_t>(s)));
        }
    }
    std::vector<unsigned char> file;
    if (ends_with(out, ".wav")) {
        const auto size = static_cast<uint32_t>(data.size());
        file.insert(file.end(), {'R', 'I', 'F', 'F'});
        put32(file, 36 + size);
        file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put32(file, 16);
        put16(file, 1);  // PCM
        put16(file, channels);
        put32(file, rate);
        put32(file, rate * channels * bytes);
        put16(file, channels * bytes);
        put16(file, static_cast<uint32_t>(bits));
        file.insert(file.end(), {'d', 'a', 't', 'a'});
        put32(file, size);
    }
    file.insert(file.end(), data.begin(), data.end());
    write_file(out, file);
    return 0;
}

// The data of a WAV file (its "data" chunk), or the whole of a raw file.
std::vector<unsigned char> samples_of(const char* path) {
    std::vector<unsigned char> file = read_file(path);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return file;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t{file[at + 7]} << 24;
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            const size_t end = at + 8 + size <= file.size() ? at + 8 + size : file.size();
            return std::vector<unsigned char>(file.begin() + static_cast<long>(at) + 8,
                                              file.begin() + static_cast<long>(end));
        }
        at += 8 + size + (size & 1);
    }
    fail(std::string(path) + ": no data chunk");
}

template <typename T>
void run_blocks(dcr::Stream& stream, std::vector<unsigned char>& data, uint32_t channels, size_t period) {
    const size_t frames = data.size() / sizeof(T) / channels;
    std::vector<T> block(period * channels);
    for (size_t at = 0; at < frames; at += period) {
        std::memcpy(block.data(), data.data() + at * channels * sizeof(T), period * channels * sizeof(T));
        if (stream.process(block.data(), period) != period) fail("the stream rejected a block");
        std::memcpy(data.data() + at * channels * sizeof(T), block.data(), period * channels * sizeof(T));
    }
}

// DCR_Process called on each block, with no dcr.hpp in between.
void direct_process(std::vector<unsigned char>& data, uint32_t rate, uint32_t channels, size_t period) {
    const uint32_t count = channels <= 2 ? 1 : channels;
    std::vector<std::vector<unsigned char>> records(count, std::vector<unsigned char>(DCR_BUFFER_SIZE + 8));
    std::vector<void*> handles;
    for (auto& r : records) {
        void* at = r.data() + (8 - reinterpret_cast<uintptr_t>(r.data()) % 8) % 8;
        handles.push_back(DCR_Open(at, channels <= 2 ? channels : 1, rate, 0));
    }
    const size_t frames = data.size() / 2 / channels;
    std::vector<int16_t> block(period * channels), one(period);
    for (size_t at = 0; at < frames; at += period) {
        unsigned char* bytes = data.data() + at * channels * 2;
        std::memcpy(block.data(), bytes, block.size() * 2);
        if (count == 1) {
            uint32_t n_in = static_cast<uint32_t>(block.size() * 2), n_out = n_in;
            DCR_Process(handles[0], block.data(), &n_in, block.data(), &n_out);
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                for (size_t f = 0; f < period; ++f) one[f] = block[f * channels + c];
                uint32_t n_in = static_cast<uint32_t>(period * 2), n_out = n_in;
                DCR_Process(handles[c], one.data(), &n_in, one.data(), &n_out);
                for (size_t f = 0; f < period; ++f) block[f * channels + c] = one[f];
            }
        }
        std::memcpy(bytes, block.data(), block.size() * 2);
    }
}

int expect(const char* in, const char* out, int bits, uint32_t rate, uint32_t channels, size_t period, bool wide) {
    const size_t bytes = bits == 16 ? 2 : 4, frame = bytes * channels;
    std::vector<unsigned char> data = samples_of(in);
    data.resize(data.size() / frame * frame);
    const size_t frames = data.size() / frame;
    data.resize((frames + period - 1) / period * period * frame, 0);  // aplay's last period
    const dcr::Sample sample = bits == 16 ? dcr::Sample::s16 : bits == 24 ? dcr::Sample::s24_low : dcr::Sample::s32;
    dcr::Stream stream(sample, channels, rate, period, dcr::Filter32::by_rate,
                       wide ? dcr::Filter16::wide : dcr::Filter16::exact);
    if (!stream.ok()) fail("cannot make the stream");
    if (bits == 16 && !wide)
        direct_process(data, rate, channels, period);
    else if (bits == 16)
        run_blocks<int16_t>(stream, data, channels, period);
    else
        run_blocks<int32_t>(stream, data, channels, period);
    write_file(out, data);
    return 0;
}

int bits_arg(const char* s) {
    const int bits = std::atoi(s);
    if (bits != 16 && bits != 24 && bits != 32) fail("BITS is 16, 24 or 32");
    return bits;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 7)
        return make(argv[2], bits_arg(argv[3]), static_cast<uint32_t>(std::atol(argv[4])),
                    static_cast<uint32_t>(std::atol(argv[5])), std::strtoull(argv[6], nullptr, 10));
    if (mode == "expect" && argc == 9 && (std::strcmp(argv[8], "wide") == 0 || std::strcmp(argv[8], "exact") == 0))
        return expect(argv[2], argv[3], bits_arg(argv[4]), static_cast<uint32_t>(std::atol(argv[5])),
                      static_cast<uint32_t>(std::atol(argv[6])), std::strtoull(argv[7], nullptr, 10),
                      std::strcmp(argv[8], "wide") == 0);
    std::fprintf(stderr,
                 "usage: alsa_tool make OUT BITS RATE CHANNELS FRAMES\n"
                 "       alsa_tool expect IN OUT BITS RATE CHANNELS PERIOD wide|exact\n");
    return 2;
}
