// The x87 constant loads under each rounding control against this machine's x87, at 80 bits
// and rounded to double by the same control.
#include "softfloat/ExtendedConstants.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

namespace {

struct Load {
    const char* name;
    unsigned row;
};

const Load kLoads[] = {{"fld1", 0}, {"fldz", 1}, {"fldl2t", 2}, {"fldl2e", 3},
                       {"fldpi", 4}, {"fldln2", 5}, {"fldlg2", 6}};

// The constant of `row` as the host's x87 loads it under rounding control rc.
floatx80 hostConstant(unsigned row, unsigned rc)
{
    unsigned short saved, control = uint16_t(0x037F | (rc << 10));
    unsigned char bytes[10];
    __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(control));
    switch (row) {
    case 0: __asm__ volatile("fld1\n\tfstpt %0" : "=m"(bytes)); break;
    case 1: __asm__ volatile("fldz\n\tfstpt %0" : "=m"(bytes)); break;
    case 2: __asm__ volatile("fldl2t\n\tfstpt %0" : "=m"(bytes)); break;
    case 3: __asm__ volatile("fldl2e\n\tfstpt %0" : "=m"(bytes)); break;
    case 4: __asm__ volatile("fldpi\n\tfstpt %0" : "=m"(bytes)); break;
    case 5: __asm__ volatile("fldln2\n\tfstpt %0" : "=m"(bytes)); break;
    default: __asm__ volatile("fldlg2\n\tfstpt %0" : "=m"(bytes)); break;
    }
    __asm__ volatile("fldcw %0" : : "m"(saved));
    floatx80 x;
    memcpy(&x.low, bytes, 8);
    memcpy(&x.high, bytes + 8, 2);
    return x;
}

TEST(X87ConstantOracle, EveryLoadUnderEveryRoundingControl)
{
    for (const Load& load : kLoads)
        for (unsigned rc = 0; rc < 4; ++rc) {
            const floatx80 expected = hostConstant(load.row, rc);
            const floatx80 got = x87ConstantUnderRounding(load.row, rc);
            EXPECT_EQ(expected.low, got.low) << load.name << " rc " << rc;
            EXPECT_EQ(expected.high, got.high) << load.name << " rc " << rc;
        }
}

} // namespace
