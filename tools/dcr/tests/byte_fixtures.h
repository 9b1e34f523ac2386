// SPDX-License-Identifier: MIT
// Bytes for the few test files libsndfile would not write as they must be:
// counts another writer puts in a header, placeholder lengths, chunks built
// by hand. Everything else is written and read through libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dcr_cli_test {

inline uint32_t be32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void put_be32_at(std::string& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline std::string le32_bytes(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
}

// A chunk of odd size gets its pad byte, counted in the size field (as
// libsndfile writes it) or, with `size_counts_pad` false, not (the body's
// own size, as most writers give it).
inline std::string riff_chunk(const char* id, std::string body, bool size_counts_pad = true) {
    const size_t size = body.size();
    if (body.size() % 2) body += '\0';
    return std::string(id, 4) + le32_bytes(static_cast<uint32_t>(size_counts_pad ? body.size() : size)) + body;
}

// A 16-bit PCM WAV file: its fmt chunk, `chunks` (whole chunks), then the
// data chunk with the interleaved `samples`.
inline std::string wav16_file(int channels, int rate, const std::string& chunks, const std::vector<int16_t>& samples) {
    const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    const std::string fmt = le16(1) + le16(static_cast<unsigned>(channels)) + le32_bytes(static_cast<uint32_t>(rate)) +
                            le32_bytes(static_cast<uint32_t>(rate * channels * 2)) +
                            le16(static_cast<unsigned>(channels * 2)) + le16(16);
    std::string data;
    for (const int16_t v : samples) data += le16(static_cast<uint16_t>(v));
    const std::string body = "WAVE" + riff_chunk("fmt ", fmt) + chunks + riff_chunk("data", data);
    return "RIFF" + le32_bytes(static_cast<uint32_t>(body.size())) + body;
}

}  // namespace dcr_cli_test
