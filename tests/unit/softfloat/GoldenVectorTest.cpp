// Replays the golden vectors recorded on an x86 host (where the library matched the x87 and
// __float128) and requires the same result bits and exception flags here.
#include "GoldenOperations.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace softfloatgolden {
namespace {

using O = Operation;

// Holds the software floating point to its recorded answers, and holds the recording itself to a
// minimum coverage. Both tests walk this one table, compiled in from GoldenVectors.inc: the first
// replays each entry and prints mismatches through describe, the second counts entries by routine
// and rounding mode.
const GoldenVector goldenVectors[] = {
#include "GoldenVectors.inc"
};

std::string describe(const GoldenVector& v, const Outcome& got)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s mode %u (%" PRIx64 ", %" PRIx64 ") (%" PRIx64 ", %" PRIx64 "): got (%" PRIx64
                  ", %" PRIx64 ") flags %u, recorded (%" PRIx64 ", %" PRIx64 ") flags %u",
                  operationInfo(v.operation).routine, v.roundingMode, v.a0, v.a1, v.b0, v.b1, got.r0,
                  got.r1, got.flags, v.r0, v.r1, v.flags);
    return text;
}

TEST(SoftFloatGolden, EveryVectorReplaysBitForBit)
{
    int differences = 0;
    for (const GoldenVector& v : goldenVectors) {
        Outcome got = replay(v);
        if (got.r0 != v.r0 || got.r1 != v.r1 || got.flags != v.flags) {
            // Printing stops after 20 mismatches but counting goes on, so the check below still
            // reports the full number.
            if (++differences <= 20) {
                ADD_FAILURE() << describe(v, got);
            }
        }
    }
    EXPECT_EQ(0, differences) << "of " << sizeof goldenVectors / sizeof goldenVectors[0] << " vectors";
}

TEST(SoftFloatGolden, EveryRoutineAndRoundingModeIsRecorded)
{
    for (size_t op = 0; op < (size_t)Operation::Count; ++op) {
        const OperationInfo& info = operationInfo((Operation)op);
        // A routine that does not round is looked up under mode 0 only, so its vectors must carry
        // roundingMode 0 to be counted.
        for (int mode = 0; mode < (info.rounds ? 4 : 1); ++mode) {
            int count = 0;
            for (const GoldenVector& v : goldenVectors) {
                count += (size_t)v.operation == op && v.roundingMode == mode;
            }
            // Without this floor, a routine added to the .def without vectors would pass the
            // replay test unnoticed.
            EXPECT_GE(count, 20) << info.routine << " mode " << mode;
        }
    }
}

} // namespace
} // namespace softfloatgolden
