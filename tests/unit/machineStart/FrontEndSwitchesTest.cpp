// The front-end and IR switch group: registered, refused silently to the configuration file and
// the environment, with start-up values that differ from the static ones.
#include "irConstructor/Sx86/FrontEndSwitches.h"

#include "configuration/ConfigSwitch.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks the switch globals at their static values, after setFrontEndDefaultSwitchValues, and
// after setSwitchInGroup, which finds a switch by name and changes it only if the source of the
// text may do so. That permission comes from the flags in the group's records, which the second
// test walks. The switches are shared by the whole process, so the first test must run before
// anything sets the start-up values, while the last sets them itself and restores the switches it
// changes.
TEST(FrontEndSwitches, StartUpDefaultsOverTheStaticValues)
{
    // Static values first.
    EXPECT_FALSE(FE_OPT_FLAGS);
    EXPECT_FALSE(FE_EXTENDED_BLOCK);
    EXPECT_EQ(0, LOAD_STORE_ALIASING_MAX_SHIFTS);
    EXPECT_TRUE(X87_FAST_FSTSW);
    setFrontEndDefaultSwitchValues();
    struct Case {
        const char* name;
        bool value;
        bool expected;
    };
    // Each value is copied when the table is built, so the table must come after the call that
    // sets the start-up values. Built earlier, it would hold false for FE_OPT_FLAGS and fail.
    const Case cases[] = {
        {"FE_OPT_FLAGS", FE_OPT_FLAGS, true},
        {"FE_OPT_REGS", FE_OPT_REGS, false},
        {"FE_EXTENDED_BLOCK", FE_EXTENDED_BLOCK, true},
        {"FE_X87_FAST_STSW", FE_X87_FAST_STSW, true},
        {"FE_X87_CONVERSION_WARN", FE_X87_CONVERSION_WARN, false},
        {"FE_ENABLE_SEGMENT_LIMIT_CHECKING", FE_ENABLE_SEGMENT_LIMIT_CHECKING, false},
        {"X87_FAST_FSTSW", X87_FAST_FSTSW, true},
        {"X87_LAZY_FSTSW_AX", X87_LAZY_FSTSW_AX, true},
        {"FE_ENABLE_LEAVE_STATE_FALLBACK", FE_ENABLE_LEAVE_STATE_FALLBACK, true},
        {"FE_INT_DIVS_IN_SUBSTITUTES", FE_INT_DIVS_IN_SUBSTITUTES, false},
        {"FE_INT_DIVS_IN_OWN_BLOCK", FE_INT_DIVS_IN_OWN_BLOCK, false},
        {"OPTIMISE_ADDRESS_CROPPING", OPTIMISE_ADDRESS_CROPPING, true},
        {"FE_80BIT_IR", FE_80BIT_IR, true},
        {"BB_DEAD_CODE_ELIMINATION", BB_DEAD_CODE_ELIMINATION, true},
        {"LOAD_STORE_ALIASING", LOAD_STORE_ALIASING, true},
        {"LOAD_STORE_COMPLEX_ALIASING", LOAD_STORE_COMPLEX_ALIASING, false},
        {"LOAD_STORE_ALIASING_LAL", LOAD_STORE_ALIASING_LAL, true},
        {"LOAD_STORE_ALIASING_LAS", LOAD_STORE_ALIASING_LAS, true},
        {"LOAD_STORE_ALIASING_SAL", LOAD_STORE_ALIASING_SAL, false},
        {"LOAD_STORE_ALIASING_SAS", LOAD_STORE_ALIASING_SAS, true},
        {"GREATER_FP_COMPLIANCE", GREATER_FP_COMPLIANCE, false},
        {"NATIVE_BINDING_INLINING", NATIVE_BINDING_INLINING, true},
        {"PE_BRANCH_COND_IN_TAG", PE_BRANCH_COND_IN_TAG, false},
        {"PE_IMPLICIT_NPC", PE_IMPLICIT_NPC, false},
        {"MC_PLANT_SHARED_ONLY_ACCESSES", MC_PLANT_SHARED_ONLY_ACCESSES, false},
        {"MC_DEFAULT_TO_BASE_SELECTORS", MC_DEFAULT_TO_BASE_SELECTORS, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.value) << c.name;
    // The numeric switches stay out of the table, where conversion to bool would turn 200 into
    // true and hide a wrong number.
    EXPECT_EQ(200, FE_OPT_MAXINSTRUCTIONS);
    EXPECT_EQ(2, LOAD_STORE_ALIASING_MAX_SHIFTS);
    EXPECT_EQ(100, BB_DEAD_CODE_MAX_INSTRCOUNT);
}

TEST(FrontEndSwitches, GroupHoldsBothArraysInOrderWithSourceFlagsZeroButForTheDivideForms)
{
    ConfigSwitchGroup& group = irPassesAndFrontEndSwitchGroup;
    ASSERT_NE(nullptr, group.primary);
    ASSERT_NE(nullptr, group.secondary);
    EXPECT_STREQ("BB_DEAD_CODE_ELIMINATION", group.primary[0].name);
    EXPECT_STREQ("FE_OPT_MAXINSTRUCTIONS", group.secondary[0].name);
    int count = 0;
    for (ConfigSwitchRecord* array : {group.primary, group.secondary}) {
        // A record with a null name ends each array. count is not reset between the two, so it
        // totals both.
        for (ConfigSwitchRecord* r = array; r->name != nullptr; ++r, ++count) {
            // How divides are generated is a user's choice, from the file or the environment.
            const bool users = strcmp(r->name, "FE_INT_DIVS_IN_SUBSTITUTES") == 0 ||
                               strcmp(r->name, "FE_INT_DIVS_IN_OWN_BLOCK") == 0;
            // Flags of 0 admit neither the file nor the environment, which is what makes the
            // refusals in the next test happen.
            EXPECT_EQ(users ? uint64_t(CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT) : 0u, r->flags)
                << r->name;
        }
    }
    // 15 records in primary (0 to 14) and 14 in secondary (0 to 13). A switch added to either
    // array changes this total and may shift the positions checked below.
    EXPECT_EQ(29, count);
    EXPECT_STREQ("FE_80BIT_IR", group.secondary[13].name);
    EXPECT_EQ(nullptr, group.secondary[14].name);
    EXPECT_STREQ("MC_DEFAULT_TO_BASE_SELECTORS", group.primary[14].name);
}

TEST(FrontEndSwitches, FileAndEnvironmentCannotChangeThem)
{
    // FE_OPT_FLAGS is statically false, so an accepted "N" would look just like a refused one. The
    // start-up value true tells them apart.
    setFrontEndDefaultSwitchValues();
    ConfigSwitchGroup* group = &irPassesAndFrontEndSwitchGroup;
    // Known to the group (1), but left as they are.
    EXPECT_EQ(1, setSwitchInGroup(group, "FE_OPT_FLAGS", "N", CONFIG_SOURCE_FILE));
    EXPECT_EQ(1, setSwitchInGroup(group, "LOAD_STORE_ALIASING_MAX_SHIFTS", "7",
                                  CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_EQ(1, setSwitchInGroup(group, "FE_OPT_MAXINSTRUCTIONS", "5", CONFIG_SOURCE_FILE));
    EXPECT_TRUE(FE_OPT_FLAGS);
    EXPECT_EQ(2, LOAD_STORE_ALIASING_MAX_SHIFTS);
    EXPECT_EQ(200, FE_OPT_MAXINSTRUCTIONS);
    // The divide forms are the users' to choose.
    EXPECT_EQ(1, setSwitchInGroup(group, "FE_INT_DIVS_IN_SUBSTITUTES", "y",
                                  CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_TRUE(FE_INT_DIVS_IN_SUBSTITUTES);
    // The switch outlives this test, so it goes back to its start-up value.
    FE_INT_DIVS_IN_SUBSTITUTES = false;
    // The program itself may.
    EXPECT_EQ(1, setSwitchInGroup(group, "FE_OPT_MAXINSTRUCTIONS", "0x10", CONFIG_SOURCE_PROGRAM));
    EXPECT_EQ(16, FE_OPT_MAXINSTRUCTIONS);
    FE_OPT_MAXINSTRUCTIONS = 200;
    // 0 means the group has no switch of that name, which a caller can tell from a refusal, since
    // that returns 1.
    EXPECT_EQ(0, setSwitchInGroup(group, "FU_OPT_SUBJECT_WORLD_ROOT", "/x", CONFIG_SOURCE_FILE));
}

} // namespace
