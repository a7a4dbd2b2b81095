// The packed-multiply lane kernels on lane values whose products and sums wrap.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include <gtest/gtest.h>

namespace {

uint64_t lanes(int16_t l0, int16_t l1, int16_t l2, int16_t l3)
{
    return uint64_t(uint16_t(l0)) | uint64_t(uint16_t(l1)) << 16 | uint64_t(uint16_t(l2)) << 32 |
           uint64_t(uint16_t(l3)) << 48;
}

// PMADDWD: the pair of -32768 * -32768 products sums to 2^31, which wraps to -2^31.
TEST(LaneKernelTest, MultiplyAddLanePair)
{
    struct Case {
        uint64_t a, b;
        unsigned n;
        int32_t sum;
    } const cases[] = {
        {lanes(-32768, -32768, 1, 2), lanes(-32768, -32768, 3, 4), 0, INT32_MIN},
        {lanes(-32768, -32768, 1, 2), lanes(-32768, -32768, 3, 4), 1, 11},
        {lanes(32767, -32768, 0, 0), lanes(32767, 32767, 0, 0), 0, 1073676289 - 1073709056},
        {lanes(0, 0, -1, 7), lanes(0, 0, 5, -3), 1, -26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(multiplyAddLanePair(c.a, c.b, c.n), c.sum) << std::hex << c.a << " " << c.b << " " << c.n;
}

// PMULLW keeps the product's low 16 bits, PMULHW its high 16 bits; both sign-extended.
TEST(LaneKernelTest, MultiplyLaneBothHalves)
{
    const uint64_t a = lanes(-32768, 32767, -1, 300), b = lanes(-32768, 32767, 1, -300);
    struct Case {
        unsigned n;
        int32_t low, high;
    } const cases[] = {
        {0, 0, 0x4000},           // 0x40000000
        {1, 1, 0x3FFF},           // 0x3FFF0001
        {2, -1, -1},              // 0xFFFFFFFF
        {3, 0xA070 - 0x10000, -2}, // -90000 = 0xFFFEA070
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multiplyLane(a, b, c.n, false), c.low) << c.n;
        EXPECT_EQ(multiplyLane(a, b, c.n, true), c.high) << c.n;
    }
}

} // namespace
