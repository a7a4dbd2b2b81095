// The back end's switches: records, source flags, start-up values and the precise action.
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/PreciseStartFunctor.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks the code generator's switches through the two record arrays, each ended by a null name,
// and through the functor that turns precise mode on. The tests look records up by name, set them
// through the group as a configuration source would, and then read the global switch variables.
// Those globals are shared by the whole program, so a test that turns precise mode on has to put
// the start-up values back before it ends.
const ConfigSwitchRecord* findRecord(const char* name)
{
    for (ConfigSwitchRecord* records : {backEndSwitchRecords, codeGenerationSwitchRecords})
        for (ConfigSwitchRecord* r = records; r->name; ++r)
            if (strcmp(r->name, name) == 0)
                return r;
    return nullptr;
}

// The values match the start-up table below: PRECISE_MODE "n", DYNAMIC_PRECISE_EXCEPTIONS "y".
void restorePreciseSwitches()
{
    PRECISE_MODE = false;
    DYNAMIC_PRECISE_EXCEPTIONS = true;
}

TEST(BackEndSwitches, BothArraysAreTheCodeGeneratorsGroup)
{
    // Compares addresses, not contents: the group has to point at these very arrays.
    EXPECT_EQ(backEndSwitchRecords, codeGeneratorSwitchGroup.primary);
    EXPECT_EQ(codeGenerationSwitchRecords, codeGeneratorSwitchGroup.secondary);
}

TEST(BackEndSwitches, EveryRecordWithItsStartUpValue)
{
    struct Row {
        const char* name;
        const char* value; // as the handler describes it (integers in hex); null for actions
    } rows[] = {
        {"BE_FLOATING_POINT_GENERATOR", "0x1"}, {"BE_TALLIS5_PROCESSOR", "n"},
        {"PRECISE_MODE", "n"},                   {"PRECISE_FROM_START", nullptr},
        {"EXTRA_DEBUG_SUPPORT_FROM_START", nullptr},
        {"DYNAMIC_PRECISE_EXCEPTIONS", "y"},    {"GB_IN_ORDER_GENERATE", "n"},
        {"FULL_BLOWN_BB_GENERATION", "n"},      {"AGGRESSIVE_REG_REUSE", "y"},
        {"SPILL_POLICY", "0x0"},                {"GENERATE_FULL_IMMEDIATES", "n"},
        {"IR_MODIFIER_GB", "y"},                {"IR_MODIFIER_BB", "y"},
        {"PE_CODE_REDUCTION", "n"},             {"MAX_HARDCODED_COMPUTED_SUCCESSORS", "0x14"},
        {"REGISTER_ALLOC_DEBUG", "n"},         {"X87_GROUP_REGISTERS", "y"},
        {"GROUP_HELD_VALUES", "y"},
    };
    size_t count = 0;
    for (ConfigSwitchRecord* records : {backEndSwitchRecords, codeGenerationSwitchRecords})
        for (ConfigSwitchRecord* r = records; r->name; ++r)
            ++count;
    // The loop below only looks up names listed here, so the count is what catches a record added
    // without a row.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), count);
    for (const Row& row : rows) {
        const ConfigSwitchRecord* r = findRecord(row.name);
        ASSERT_NE(nullptr, r) << row.name;
        const bool fromOutside = strcmp(row.name, "EXTRA_DEBUG_SUPPORT_FROM_START") == 0;
        // Flags decide which sources may set a record: the next test sets the one with 3 from the
        // environment, while records with 0 ignore the file and the environment.
        EXPECT_EQ(fromOutside ? 3u : 0u, r->flags) << row.name;
        if (!row.value) {
            // An action has no variable of its own; both actions share one functor, which writes
            // the two precise switches directly.
            EXPECT_EQ(nullptr, r->variable) << row.name;
            EXPECT_EQ(&preciseStartFunctor, r->functor) << row.name;
            continue;
        }
        ConfigSwitchDescription* d = r->functor->describe(r->name, r->variable);
        ASSERT_NE(nullptr, d);
        // Ignores case, so the hex digits and the y or n may come in either.
        EXPECT_STRCASEEQ(row.value, d->value) << row.name;
        ConfigSwitchDescription::destroy(d);
    }
}

TEST(BackEndSwitches, OnlyTheDebugActionComesFromTheFileOrEnvironment)
{
    // The result is 1 even though the value is refused, so only the variable shows whether the
    // setting took effect.
    EXPECT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "PRECISE_FROM_START", "Y",
                                  CONFIG_SOURCE_FILE));
    EXPECT_FALSE(PRECISE_MODE) << "refused from the file";
    EXPECT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "GENERATE_FULL_IMMEDIATES", "Y",
                                  CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_FALSE(GENERATE_FULL_IMMEDIATES);
    EXPECT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "EXTRA_DEBUG_SUPPORT_FROM_START", "y",
                                  CONFIG_SOURCE_ENVIRONMENT));
    // One "y" flips both switches: precise mode goes on and dynamic precise exceptions go off.
    EXPECT_TRUE(PRECISE_MODE);
    EXPECT_FALSE(DYNAMIC_PRECISE_EXCEPTIONS);
    restorePreciseSwitches();
}

TEST(PreciseStartFunctor, YesSetsPreciseModeNoChangesNothingElseIsRejected)
{
    struct Case {
        const char* text;
        int result;
        bool precise;
    } cases[] = {{"Y", 1, true}, {"yes", 1, true}, {"N", 1, false},
                 {"no", 1, false}, {"1", -1, false}, {"", -1, false}};
    for (const Case& c : cases) {
        // Needed before each case: "N" changes nothing, so after "yes" it would still read
        // PRECISE_MODE as true.
        restorePreciseSwitches();
        EXPECT_EQ(c.result, preciseStartFunctor.set(c.text, nullptr)) << c.text;
        EXPECT_EQ(c.precise, PRECISE_MODE) << c.text;
        // The two switches stay opposite in every case: after "Y" they are true and false, after
        // "1", rejected with -1, still false and true.
        EXPECT_EQ(!c.precise, DYNAMIC_PRECISE_EXCEPTIONS) << c.text;
    }
    restorePreciseSwitches();
}

TEST(PreciseStartFunctor, DescribesItselfAsABooleanReadingN)
{
    ConfigSwitchDescription* d = preciseStartFunctor.describe("PRECISE_FROM_START", nullptr);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("PRECISE_FROM_START", d->name);
    EXPECT_STREQ("B", d->type);
    EXPECT_STREQ("n", d->value);
    ConfigSwitchDescription::destroy(d);
    // Nothing is checked after this; the call only has to return when given no variable.
    preciseStartFunctor.reset(nullptr);
}

} // namespace
