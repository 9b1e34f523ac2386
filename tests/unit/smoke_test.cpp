/*
 * Pins exact output samples of the three filters: each test opens a fresh mono instance in a
 * 128-byte buffer and runs one block, so filter history starts empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dcr.h"

TEST(Smoke, ConstantInput16) {
    alignas(8) unsigned char buf[128];
    void* h = DCR_Open(buf, 1, 48000, 0);
    std::vector<int16_t> in(6, 16384), out(6);
    uint32_t ib = 12, ob = 12;
    EXPECT_EQ(DCR_Process(h, in.data(), &ib, out.data(), &ob), 12u);
    // The first sample is scaled by 32766/32768 (16384 to 16383); then each step leaks 4y/32768,
    // about 2 units here.
    EXPECT_EQ(out, (std::vector<int16_t>{16383, 16381, 16379, 16377, 16375, 16373}));
}

TEST(Smoke, Sequence24) {
    alignas(8) unsigned char buf[128];
    void* h = DCR_Open(buf, 1, 48000, 0);
    std::vector<int32_t> in{100000, -200000, 300000, 12345678, -5000000, 2147483647, -2147483648, 70000}, out(8);
    uint32_t ib = 32, ob = 32;
    EXPECT_EQ(DCR_Process_24(h, in.data(), &ib, out.data(), &ob), 32u);
    // The seventh result would be about -2147615625 and is clamped; 201068 follows only if the
    // clamped value is fed back.
    EXPECT_EQ(out, (std::vector<int32_t>{99994, -200000, 299994, 12344900, -5001226, 2147351654, -2147483648, 201068}));
}

TEST(Smoke, SequenceHp) {
    alignas(8) unsigned char buf[128];
    void* h = DCR_Open(buf, 1, 96000, 0);
    std::vector<int32_t> in{1000000, -2000000, 3000000, 123456, -5, 2147483647, -2147483648, 7777777, 196608, -99}, out(10);
    uint32_t ib = 40, ob = 40;
    EXPECT_EQ(DCR_Process_24_High_Precision(h, in.data(), &ib, out.data(), &ob), 40u);
    // The first gain is 0x7FFF781F/2^31, so 1000000 loses about 16.2 and rounds to 999984.
    EXPECT_EQ(out, (std::vector<int32_t>{999984, -2000000, 2999984, 123389, -77, 2147448786, -2147483648, 7777581, 196284, -431}));
}
