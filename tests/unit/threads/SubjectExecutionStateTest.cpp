// Subject execution states, the x87 precision settings and register rectification.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks how the x87 precision switch becomes the initial precision, the plus mode and bits of a
// fresh state word, and how a state then steers rectifyLazyDefinitions when it writes a value into
// a register block. RectifyTest supplies a host register image in which each source can be
// recognised, so a wrong register or width shows in the result. The last tests cover which sources
// may set the switches and which extended constants count as doubles. Switches are process
// globals, so each test that changes one resets it before ending; expected process exits happen in
// a child and leave them alone.
TEST(X87PrecisionTest, PrecisionAndPlusModeComeFromTheSwitchBits) {
    struct Case {
        uint32_t type;
        uint32_t precision;
        bool plus;
        // Bit 0x80 is set for type 1 alone. Types 0 and 2 give the same state word, so the plus
        // mode has to be asked for separately.
        uint64_t stateBits;
    } cases[] = {{0, 0, false, 0}, {1, 1, false, 0x80}, {2, 0, true, 0}};
    for (const Case& c : cases) {
        X87_PRECISION_TYPE = c.type;
        EXPECT_EQ(SubjectMachineStateManagerConfig::getInitialFPPrecisionSW(), c.precision);
        EXPECT_EQ(SubjectMachineStateManagerConfig::isPrecision64BitPlus(), c.plus);
        SubjectExecutionState fresh;
        EXPECT_EQ(fresh.stateWord, c.stateBits);
        EXPECT_EQ(fresh.subjectAddress(), 0u);
    }
    X87_PRECISION_TYPE = 0;
}

// The value 2 is valid as X87_PRECISION_TYPE but not as a precision: the getter turns type 2 into
// precision 0 plus the plus mode.
TEST(X87PrecisionDeathTest, APrecisionOtherThanZeroOrOneEndsTheProcess) {
    EXPECT_EXIT(SubjectMachineStateManagerConfig::checkInitialFPPrecisionSW(2),
                ::testing::ExitedWithCode(1), "");
}

TEST(SubjectExecutionStateTest, TheAddressIsTheUpperHalfOfTheSecondWord) {
    SubjectExecutionState state(0x1234, 0x8048000);
    // The address is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    // The result is 0x0804800000000000, with the lower half zero.
    EXPECT_EQ(state.addressWord, uint64_t(0x8048000) << 32);
    EXPECT_EQ(state.subjectAddress(), 0x8048000u);
    EXPECT_EQ(state.stateWord, 0x1234u);
}

class RectifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.allocateRegisterBlock();
        memset(&host_, 0, sizeof host_);
        // Each general register carries its own number in the low word and 0x1111 at the top, so a
        // test sees both which register was read and whether 32 or 64 bits were taken.
        for (int r = 0; r < 48; ++r) {
            host_.uc_mcontext.gp_regs[r] = 0x1111000000000000ull + uint64_t(r);
        }
        host_.uc_mcontext.gp_regs[35] = 0xC7C7C7C7C7C7C7C7ull;  // the count register
        host_.uc_mcontext.fp_regs[3] = 2.5;
        swapMode = 1;
    }
    void TearDown() override { swapMode = 1; }

    // Reads a slot and its right-hand neighbour as one 64-bit value. The copy avoids an aliased or
    // misaligned 64-bit read of the 32-bit slots.
    uint64_t slot64(int slot) const {
        uint64_t value;
        memcpy(&value, &context_.registerBlock[slot], sizeof value);
        return value;
    }

    // Constructing with false leaves registerBlock null, so SetUp has to allocate it before any
    // slot is touched.
    ThreadContext context_{false};
    ExceptionState host_;
};

TEST_F(RectifyTest, IntegerSlotsTakeTheLowWordOfEachSource) {
    SubjectExecutionState state(0, 0);
    context_.registerBlock[60] = 0xAAAA0000;
    context_.registerBlock[61] = 0x0000BBBB;
    state.rectifyLazyDefinitions(&host_, &context_, REG_EAX, 0x12345678, REG_MAP_IMMEDIATE);
    state.rectifyLazyDefinitions(&host_, &context_, REG_ECX, 30, REG_MAP_TARGET_REGISTER);
    // Target register 96 selects the count register, held at index 35 of the host image. Number 35
    // itself means something else, as the x87 test below shows.
    state.rectifyLazyDefinitions(&host_, &context_, REG_EDX, 96, REG_MAP_TARGET_REGISTER);
    // A spilled value covers slots 60 and 61. Together they read 0xAAAA00000000BBBB on this
    // big-endian layout, so the low word comes from slot 61.
    state.rectifyLazyDefinitions(&host_, &context_, REG_LAZYINC, 60, REG_MAP_SPILL_SLOT);
    EXPECT_EQ(context_.registerBlock[REG_EAX], 0x12345678u);
    EXPECT_EQ(context_.registerBlock[REG_ECX], 30u);
    EXPECT_EQ(context_.registerBlock[REG_EDX], 0xC7C7C7C7u);
    EXPECT_EQ(context_.registerBlock[REG_LAZYINC], 0x0000BBBBu);
}

TEST_F(RectifyTest, AnX87WordReadsAFloatRegisterOnlyInDoublePrecision) {
    SubjectExecutionState doublePrecision(0, 0);
    // With the 0x80 bit clear, register numbers for an x87 slot reach the floating registers from
    // 32 up: 35 - 32 = 3, where SetUp put 2.5.
    doublePrecision.rectifyLazyDefinitions(&host_, &context_, 130, 35, REG_MAP_TARGET_REGISTER);
    double stored;
    memcpy(&stored, &context_.registerBlock[130], sizeof stored);
    EXPECT_EQ(stored, 2.5);

    SubjectExecutionState extended(0x80, 0);
    // With the bit set, the same slot takes a general register, and all 64 bits of it: number 5
    // arrives with its 0x1111 top intact.
    extended.rectifyLazyDefinitions(&host_, &context_, 130, 5, REG_MAP_TARGET_REGISTER);
    EXPECT_EQ(slot64(130), 0x1111000000000005ull);
}

TEST_F(RectifyTest, SwapModeTwoKeepsSlotsByteReversed) {
    swapMode = 2;
    SubjectExecutionState state(0, 0);
    state.rectifyLazyDefinitions(&host_, &context_, REG_EBX, 0x11223344, REG_MAP_IMMEDIATE);
    // The 64-bit slot is reversed across all eight bytes. Reversing each word separately would
    // give 0x0403020108070605 instead.
    state.rectifyLazyDefinitions(&host_, &context_, REG_MM1, 0x0102030405060708ull,
                                 REG_MAP_IMMEDIATE);
    EXPECT_EQ(context_.registerBlock[REG_EBX], 0x44332211u);
    EXPECT_EQ(slot64(REG_MM1), 0x0807060504030201ull);
}

TEST_F(RectifyTest, SlotsWithoutAClassEndTheProcess) {
    SubjectExecutionState doublePrecision(0, 0);
    for (int slot : {91, 108, 168, 181, 165}) {
        // The exit happens in a child process, so the loop can go on to the next slot with the
        // fixture unchanged.
        EXPECT_EXIT(doublePrecision.rectifyLazyDefinitions(&host_, &context_, slot, 1,
                                                           REG_MAP_IMMEDIATE),
                    ::testing::ExitedWithCode(1), "")
            << slot;
    }
    // Slot 90 lies directly below the refused 91 and is still accepted, which pins down that edge
    // of the range.
    doublePrecision.rectifyLazyDefinitions(&host_, &context_, 90, 9, REG_MAP_IMMEDIATE);
    EXPECT_EQ(context_.registerBlock[90], 9u);
}

}  // namespace

#include "configuration/ConfigSwitch.h"

namespace {

TEST(X87SwitchesTest, PrecisionComesFromFileOrEnvironmentTheOthersFromTheProgramOnly) {
    EXPECT_EQ(setSwitchInGroup(&x87EmulationSwitchGroup, "X87_PRECISION_TYPE", "80BIT",
                               CONFIG_SOURCE_ENVIRONMENT),
              1);
    EXPECT_EQ(X87_PRECISION_TYPE, 1u);
    EXPECT_EQ(setSwitchInGroup(&x87EmulationSwitchGroup, "X87_PRECISION_TYPE", "64BIT_PLUS",
                               CONFIG_SOURCE_FILE),
              1);
    EXPECT_EQ(X87_PRECISION_TYPE, 2u);
    // The current value is kept for comparison, so the check that a file cannot set this switch
    // does not depend on its default.
    uint32_t before = X87_80BIT_CONST_TO_DOUBLE_MODE;
    setSwitchInGroup(&x87EmulationSwitchGroup, "X87_80BIT_CONST_TO_DOUBLE_MODE", "EXACT",
                     CONFIG_SOURCE_FILE);
    EXPECT_EQ(X87_80BIT_CONST_TO_DOUBLE_MODE, before);
    EXPECT_EQ(setSwitchInGroup(&x87EmulationSwitchGroup, "X87_80BIT_CONST_TO_DOUBLE_MODE",
                               "EXPONENT", CONFIG_SOURCE_PROGRAM),
              1);
    EXPECT_EQ(X87_80BIT_CONST_TO_DOUBLE_MODE, 2u);
    X87_PRECISION_TYPE = 0;
    X87_80BIT_CONST_TO_DOUBLE_MODE = 0;
}

TEST(X87SwitchesTest, ExtendedConstantsFitADoubleByTheChosenRule) {
    const floatx80 one{0x8000000000000000ull, 0x3FFF};
    // The significand has 53 leading ones, as many as a double holds, and the exponent is 0x43FE -
    // 0x3FFF = 1023, the largest for a finite double.
    const floatx80 largestDouble{0xFFFFFFFFFFFFF800ull, 0x43FE};
    const floatx80 twoTo1024{0x8000000000000000ull, 0x43FF};
    // The exponent is -1023, one below the smallest normal double. Mode 2 refuses it even though a
    // subnormal double could hold the value.
    const floatx80 twoToMinus1023{0x8000000000000000ull, 0x3C00};
    // Mode 2 looks at the exponent range and accepts this value. Mode 1 refuses it, because a
    // double near 1 keeps bits only down to 2^-52.
    const floatx80 onePlusTiny{0x8000000000000008ull, 0x3FFF};  // 1 + 2^-60
    struct Case {
        uint32_t precisionType;
        uint32_t mode;
        floatx80 value;
        bool representable;
    } cases[] = {
        {2, 2, one, true},           {2, 2, largestDouble, true}, {2, 2, twoTo1024, false},
        {2, 2, twoToMinus1023, false}, {2, 2, onePlusTiny, true},
        {2, 1, one, true},           {2, 1, largestDouble, true}, {2, 1, onePlusTiny, false},
        {2, 1, twoTo1024, false},    {2, 0, one, false},          {1, 2, one, false},
        {0, 1, one, false},
    };
    for (const Case& c : cases) {
        X87_PRECISION_TYPE = c.precisionType;
        X87_80BIT_CONST_TO_DOUBLE_MODE = c.mode;
        // Flags are sticky, so they are cleared for each case. The later check then proves that
        // this one call left none behind, even for an inexact value such as 1 + 2^-60.
        float_exception_flags = 0;
        EXPECT_EQ(SubjectMachineStateManagerConfig::isExtendedDoubleRepresentableAsDouble(c.value),
                  c.representable)
            << c.precisionType << "/" << c.mode << " " << std::hex << c.value.high;
        EXPECT_EQ(float_exception_flags, 0);
    }
    X87_PRECISION_TYPE = 2;
    // The mode is examined only in a case that gets that far, so type 2 is set along with the
    // unknown mode 7.
    X87_80BIT_CONST_TO_DOUBLE_MODE = 7;
    EXPECT_EXIT(SubjectMachineStateManagerConfig::isExtendedDoubleRepresentableAsDouble(one),
                ::testing::ExitedWithCode(1), "");
    X87_PRECISION_TYPE = 0;
    X87_80BIT_CONST_TO_DOUBLE_MODE = 0;
}

}  // namespace
