// SPDX-License-Identifier: MIT
// Bytes for the few test files libsndfile would not write as they must be:
// counts another writer puts in a header, placeholder lengths, chunks built
// by hand. Everything else is written and read through libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcr_cli_test {

inline uint32_t be32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void put_be32_at(std::string& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline std::string riff_chunk(const char* id, std::string body) {
    if (body.size() % 2) body += '\0';
    std::string c(id, 4);
    for (int i = 0; i < 4; ++i) c += static_cast<char>(body.size() >> (8 * i));
    return c + body;
}

inline std::string le32_bytes(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
}

}  // namespace dcr_cli_test
