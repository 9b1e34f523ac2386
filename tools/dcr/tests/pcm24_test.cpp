// SPDX-License-Identifier: MIT
// 24-bit packing and unpacking against the byte layout, at every length
// around the vector loops' steps and their tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pcm24.h"

namespace {

struct Pair {
    const char* name;
    void (*unpack)(const unsigned char*, int32_t*, size_t);
    void (*pack)(const int32_t*, unsigned char*, size_t);
};

TEST(Pcm24, UnpackAndPackMatchTheByteLayoutAtEveryLength) {
    for (const Pair& f : {Pair{"fastest", dcrtool::unpack24, dcrtool::pack24},
                          Pair{"portable", dcrtool::unpack24_portable, dcrtool::pack24_portable}}) {
        for (size_t count = 0; count <= 70; ++count) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << count << " samples");
            std::vector<unsigned char> bytes(3 * count);
            uint32_t noise = 2463534242u + static_cast<uint32_t>(count);
            for (unsigned char& b : bytes) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                b = static_cast<unsigned char>(noise);
            }
            if (count > 0) bytes[2] = 0x80, bytes[1] = bytes[0] = 0;  // the most negative sample
            // One more sample and byte than asked for: neither may be touched.
            std::vector<int32_t> samples(count + 1, 0x5A5A5A5A);
            f.unpack(bytes.data(), samples.data(), count);
            for (size_t i = 0; i < count; ++i) {
                const uint32_t want = uint32_t{bytes[3 * i]} << 8 | uint32_t{bytes[3 * i + 1]} << 16 |
                                      uint32_t{bytes[3 * i + 2]} << 24;
                ASSERT_EQ(static_cast<uint32_t>(samples[i]), want) << "sample " << i;
            }
            EXPECT_EQ(samples[count], 0x5A5A5A5A);

            // Packing drops the low byte, whatever it holds.
            for (size_t i = 0; i < count; ++i) samples[i] |= static_cast<int32_t>(i * 37 % 256);
            std::vector<unsigned char> back(3 * count + 1, 0xA5);
            f.pack(samples.data(), back.data(), count);
            EXPECT_EQ(back[3 * count], 0xA5);
            back.pop_back();
            EXPECT_EQ(back, bytes);
        }
    }
}

}  // namespace
