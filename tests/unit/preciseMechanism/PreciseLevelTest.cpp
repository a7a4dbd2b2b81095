// The precise-exception level: how a reason raises it and what it asks of the code manager.
#include "PreciseTestSupport.h"

#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

namespace {

// Checks how the precise-exception level changes, which calls to the code manager follow, and how
// level and enabled flag combine into one code word. The tests set the global flag and level by
// hand, call one function, and read the globals and the scripted call counters. Those globals
// outlive a test, so the plain tests put the defaults back at their end; the last test uses the
// fixture instead.
struct RaiseCase {
    bool enabled;
    uint32_t before;
    uint32_t reasons;
    uint32_t after;
    int flushes;  // requestFlush and refreshPreciseCode calls each
};

// Reason 1 alone takes level 0 to 1. A reason bit not yet in the level otherwise jumps to 63:
// level 1 with reason 2 gives 63 and one flush. If the level already holds the bits, nothing is
// flushed.
const RaiseCase kRaiseCases[] = {
    {true, 0, 1, 1, 1},     // the first signal action
    {true, 1, 2, 63, 1},    // a second kind of reason: everything precise
    {true, 1, 1, 1, 0},     // nothing new
    {true, 0, 2, 63, 1},
    {true, 0, 8, 63, 1},    // a thread
    {true, 63, 4, 63, 0},   // already fully precise
    {true, 63, 63, 63, 0},
    {false, 64, 1, 64, 0},  // the classic mechanism's level never moves
    {false, 0, 63, 0, 0},
};

TEST(PreciseLevelTest, RaisingFollowsTheReasonsTable)
{
    for (const RaiseCase& c : kRaiseCases) {
        // Zeroes the counters for each row, so c.flushes is the count for that row alone.
        ScriptedServices::reset();
        preciseMechanismServices = ScriptedServices::services();
        preciseExceptionsEnabled = c.enabled;
        preciseExceptionLevel = c.before;
        raisePreciseExceptionLevel(c.reasons);
        SCOPED_TRACE(testing::Message() << "level " << c.before << " reasons " << c.reasons);
        EXPECT_EQ(preciseExceptionLevel, c.after);
        EXPECT_EQ(ScriptedServices::flushRequests, c.flushes);
        EXPECT_EQ(ScriptedServices::refreshes, c.flushes);
    }
    preciseMechanismServices = defaultPreciseMechanismServices();
    preciseExceptionsEnabled = false;
    preciseExceptionLevel = 0;
}

// Unlike raising, setting ignores the enabled flag: 64 becomes 63 although it is off. It refreshes
// the code once but requests no flush.
TEST(PreciseLevelTest, SettingStoresTheLevelEvenUnderTheClassicMechanismAndRefreshes)
{
    ScriptedServices::reset();
    preciseMechanismServices = ScriptedServices::services();
    preciseExceptionsEnabled = false;
    preciseExceptionLevel = 64;
    setPreciseExceptionLevel(63);
    EXPECT_EQ(preciseExceptionLevel, 63u);
    EXPECT_EQ(ScriptedServices::refreshes, 1);
    EXPECT_EQ(ScriptedServices::flushRequests, 0);
    preciseMechanismServices = defaultPreciseMechanismServices();
    preciseExceptionLevel = 0;
}

// The word is twice the level plus the flag: level 63 enabled gives 127, level 64 disabled gives
// 128.
TEST(PreciseLevelTest, TheCodeWordIsTheLevelShiftedOverTheEnabledBit)
{
    const struct {
        bool enabled;
        uint32_t level;
        uint32_t word;
    } cases[] = {{true, 0, 1}, {true, 1, 3}, {true, 63, 127}, {false, 64, 128}};
    for (const auto& c : cases) {
        preciseExceptionsEnabled = c.enabled;
        preciseExceptionLevel = c.level;
        EXPECT_EQ(preciseCodeWord(), c.word);
    }
    preciseExceptionsEnabled = false;
    preciseExceptionLevel = 0;
}

TEST_F(PreciseMechanismTest, ConstructionEnablesPreciseExceptionsAtLevelZeroOr63)
{
    EXPECT_TRUE(preciseExceptionsEnabled);
    EXPECT_EQ(preciseExceptionLevel, 0u);
    // Constructing with true moves the shared level from the fixture's 0 to 63.
    FullyPreciseExceptionMechanism precise(true, thread_);
    EXPECT_EQ(preciseExceptionLevel, 63u);
}

} // namespace
