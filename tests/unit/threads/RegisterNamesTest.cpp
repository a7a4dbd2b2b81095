// Register ids and their names.
#include "subjectMachineStateManager/common/RegisterNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// An enumeration whose registration forgets one enumerator.
enum TestColour : unsigned { COLOUR_RED, COLOUR_GREEN, LAST_VALUE_TestColour };
typedef EnumMap<TestColour, LAST_VALUE_TestColour, const char*> TestColourNames;
// An explicit specialisation of a static member has to be declared before its first use, so both
// signatures stand ahead of the tests that build a TestColourNames.
template <>
const char* const TestColourNames::kAddMappingSignature = "addMapping";
template <>
const char* const TestColourNames::kValidateSignature = "validate";
// COLOUR_GREEN, value 1, gets no name; the last death test depends on this gap.
void registerEnumMappings(TestColourNames& map) { map.addMapping(COLOUR_RED, "red"); }

namespace {

TEST(RegisterNamesTest, NamesSitAtTheirIds) {
    validateRegisterIdNames();
    // An assertion that stops the test, because the lookups below mean little on a map that failed
    // validation.
    ASSERT_TRUE(registerNames.isValidated());
    // The rows sit mostly at the edges of register groups, such as orig_eax at 91 and mm0 at 92.
    // An enumerator inserted or dropped in between shifts the later numbers and fails the rows
    // after it.
    struct Case {
        RegisterID id;
        unsigned number;
        const char* name;
    } cases[] = {
        {REG_EAX, 0, "eax"},
        {REG_EDI, 7, "edi"},
        {REG_AL, 8, "al"},
        {REG_BH, 15, "bh"},
        {REG_DI, 23, "di"},
        {REG_OF, 24, "of"},
        {REG_DF, 32, "df"},
        {REG_ES, 33, "es"},
        {REG_GS, 38, "gs"},
        {REG_EIP, 47, "eip"},
        {REG_FPIE, 66, "fpIE"},
        {REG_GDTR_ERROR, 82, "gdtr *error*"},
        {REG_LAZYINC, 90, "lazyinc"},
        {REG_ORIG_EAX, 91, "orig_eax"},
        {REG_MM0, 92, "mm0"},
        {REG_MM7_W2, 107, "mm7_w2"},
        {REG_FP_INT_0_L, 112, "fp_int_0_l"},
        {REG_FP_INT_7_H, 127, "fp_int_7_h"},
        {REG_FP0, 128, "fp0"},
        {REG_FP7_W4, 159, "fp7_w4"},
        {REG_FP1_LAZY_W4, 167, "fp1_lazy_w4"},
        {REG_FLOAT_INPUT_A_TOP, 168, "FLOAT_INPUT_A_TOP"},
        {REG_FLOAT_OUTPUT_BOTTOMB, 179, "FLOAT_OUTPUT_BOTTOMb"},
        {REG_UNDEFGP, 180, "undefGP"},
        {REG_UNDEF1, 181, "undef1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unsigned(c.id), c.number) << c.name;
        EXPECT_STREQ(registerNames.getMapping(c.id), c.name);
    }
    // The bound is exclusive: the last real id is REG_UNDEF1 at 181.
    EXPECT_EQ(unsigned(LAST_VALUE_RegisterID), 182u);
    EXPECT_EQ(x87RegisterId(3), REG_FP3);
    EXPECT_EQ(mmxRegisterId(5), REG_MM5);
    EXPECT_EQ(x87IntegerRegisterId(7), REG_FP_INT_7_L);
}

TEST(RegisterNamesTest, EveryIdHasItsOwnName) {
    std::set<std::string> names;
    for (unsigned id = 0; id < LAST_VALUE_RegisterID; ++id) {
        const char* name = registerNames.getMapping(RegisterID(id));
        // Stops before the insert, since building a std::string from a null pointer is undefined.
        ASSERT_NE(name, nullptr) << id;
        names.insert(name);
    }
    // A set keeps equal names once, so two ids sharing a name would give fewer than 182 entries.
    EXPECT_EQ(names.size(), size_t(LAST_VALUE_RegisterID));
}

TEST(RegisterNamesDeathTest, RemappingAnIdEndsTheProcess) {
    // The block runs in a child process, so the exit does not end the test run. The first mapping
    // of REG_EIP is accepted; the second one ends the child.
    EXPECT_EXIT(
        {
            RegisterNameMap map;
            map.addMapping(REG_EIP, "eip");
            map.addMapping(REG_EIP, "pc");
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(RegisterNamesDeathTest, AnEnumeratorWithoutANameEndsTheProcess) {
    // The map is only validated here, with no mapping added by hand, so the missing name has to be
    // found by validate itself.
    EXPECT_EXIT(
        {
            TestColourNames map;
            map.validate();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
