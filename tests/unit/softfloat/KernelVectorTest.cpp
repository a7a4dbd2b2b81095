// The kernels, the partial remainder and the multiply-subtract give the recorded bits here too.
#include "KernelVectors.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

using namespace kernelvectors;

namespace {

// Replays the table compiled in from KernelVectors.inc through replayKernel and requires equal
// result words and condition codes.
const KernelVector kVectors[] = {
#include "KernelVectors.inc"
};

TEST(KernelVectors, ReplayGivesTheRecordedBits)
{
    int bad = 0;
    for (const KernelVector& v : kVectors) {
        KernelOutcome out = replayKernel(v);
        // The step count in the outcome is not compared, since a vector has no field for it.
        if (out.r0 == v.r0 && out.r1 == v.r1 && out.codes == v.codes)
            continue;
        // Details are printed for ten mismatches; the total is still counted.
        if (++bad <= 10)
            ADD_FAILURE() << "operation " << int(v.operation) << " mode " << int(v.roundingMode)
                          << " operand " << std::hex << v.a0 << ":" << v.a1 << " " << v.b0 << ":"
                          << v.b1 << " gives " << out.r0 << ":" << out.r1 << " codes " << int(out.codes)
                          << ", recorded " << v.r0 << ":" << v.r1 << " codes " << int(v.codes);
    }
    EXPECT_EQ(0, bad) << "of " << sizeof kVectors / sizeof kVectors[0];
    // A table cut short would otherwise pass with little or nothing compared.
    EXPECT_GT(sizeof kVectors / sizeof kVectors[0], 1000u);
}

} // namespace
