// The front end's record follows the registered switches at their start-up values.
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"

#include <gtest/gtest.h>

namespace {

TEST(FrontEndSwitchesApply, TheFrontEndReadsTheStartUpValues)
{
    x86FrontEndSwitches.maxInstructions = 7;
    x86FrontEndSwitches.extendedBlock = false;
    x86FrontEndSwitches.leaveStateFallback = false;
    x86FrontEndSwitches.optimiseRegisters = true;
    setFrontEndDefaultSwitchValues();
    applyFrontEndSwitches();
    EXPECT_EQ(200, x86FrontEndSwitches.maxInstructions);
    EXPECT_TRUE(x86FrontEndSwitches.extendedBlock);
    EXPECT_TRUE(x86FrontEndSwitches.leaveStateFallback);
    EXPECT_FALSE(x86FrontEndSwitches.optimiseRegisters);
    EXPECT_FALSE(x86FrontEndSwitches.segmentLimitChecking);
    // The same values the record starts with before any configuration.
    X86FrontEndSwitches fresh;
    EXPECT_EQ(fresh.maxInstructions, x86FrontEndSwitches.maxInstructions);
    EXPECT_EQ(fresh.extendedBlock, x86FrontEndSwitches.extendedBlock);
    EXPECT_EQ(fresh.leaveStateFallback, x86FrontEndSwitches.leaveStateFallback);
    EXPECT_EQ(fresh.initialFPPrecisionSW, x86FrontEndSwitches.initialFPPrecisionSW);
}

} // namespace
