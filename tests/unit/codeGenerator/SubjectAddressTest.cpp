// Subject address bases: the window planters (assembler and run) and the base register choice.
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "BackEndTestSupport.h"

#include "subjectMachineStateManager/common/SwapMode.h"

#include "codeGenerator/common/GenericRegisterManagement.h"

// The address shifted right by 12 indexes the byte table in r22, and the rotate by 32 keeps only
// the low seven bits of the byte, so 0x85 gives 5 << 32. r0 can carry the index because lbzx reads
// r0 as zero only in its first address operand.
ASSEMBLER_ORACLE(windowSeqR7R5, "srwi 0,5,12\n lbzx 7,22,0\n rldic 7,7,32,25");
// Turns bit 7 of the page's byte into a mask without a branch: the shift leaves 1 or 0, adding -1
// makes that 0 or all ones, and the final and yields 0 or r23. The destination is the only scratch
// register.
ASSEMBLER_ORACLE(pageSelectR14R5,
                 "srwi 14,5,12\n lbzx 14,22,14\n srwi 14,14,7\n addi 14,14,-1\n and 14,23,14");
ASSEMBLER_ORACLE(pageSelectR7R5,
                 "srwi 7,5,12\n lbzx 7,22,7\n srwi 7,7,7\n addi 7,7,-1\n and 7,23,7");

namespace {

typedef PpcInstructions P;
const Gpr r1(1), r3(3), r4(4), r22(22), r23(23);

class SubjectAddressTest : public GeneratedCodeFixture {
protected:
    // f(table, r23 value, subject address) -> what the planter leaves in r3.
    FunctionDescriptor windowFunction(void (BackEnd::*planter)(TRegID, TRegID))
    {
        TargetAddress entry = backEnd_.getCurrentAddress();
        // r22 and r23 must come back unchanged to the caller. They are kept below the stack
        // pointer, as this code makes no calls and sets up no frame.
        backEnd_.emit(P::std_(r22, -8, r1));
        backEnd_.emit(P::std_(r23, -16, r1));
        // The table address has to leave r3 before the planter runs, because r3 is also the
        // planter's destination.
        backEnd_.emit(P::mr(r22, r3));
        backEnd_.emit(P::mr(r23, r4));
        (backEnd_.*planter)(3, 5);
        backEnd_.emit(P::ld(r22, -8, r1));
        backEnd_.emit(P::ld(r23, -16, r1));
        backEnd_.emit(P::blr());
        return finish(entry);
    }
};

TEST_F(SubjectAddressTest, PlantersMatchTheAssembler)
{
    backEnd_.plantSubjectAddressWindow(7, 5);
    EXPECT_EQ(ORACLE_WORDS(windowSeqR7R5), emitted());
    TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantPageBaseSelect(7, 5);
    EXPECT_EQ(ORACLE_WORDS(pageSelectR7R5), emittedSince(from));
}

TEST_F(SubjectAddressTest, TheWindowByteGivesTheWindowBase)
{
    // One byte per 4 KiB page of a 32-bit address space: 2^32 / 2^12 = 0x100000 entries.
    std::vector<uint8_t> table(0x100000, 0);
    table[0x12345] = 0x85;
    table[0xFFFFF] = 0x7F;
    FunctionDescriptor d = windowFunction(&BackEnd::plantSubjectAddressWindow);
    auto window = callableFrom<uint64_t (*)(const uint8_t*, uint64_t, uint64_t)>(&d);
    // 0x12345678 >> 12 is 0x12345, and 0x85 without its top bit is 5. The next call reaches the
    // last entry of the table, 0xFFFFF.
    EXPECT_EQ(5ull << 32, window(table.data(), 0, 0x12345678));
    EXPECT_EQ(0x7Full << 32, window(table.data(), 0, 0xFFFFFFFF));
    EXPECT_EQ(0ull, window(table.data(), 0, 0x1000));
}

TEST_F(SubjectAddressTest, APromotedPageSelectsNoBaseOthersR23)
{
    std::vector<uint8_t> table(0x100000, 0);
    table[0x8048] = 0x81;
    table[0x8049] = 0x01;
    FunctionDescriptor d = windowFunction(&BackEnd::plantPageBaseSelect);
    auto select = callableFrom<uint64_t (*)(const uint8_t*, uint64_t, uint64_t)>(&d);
    const uint64_t base23 = 0x0000123400000000ull;
    // Page 0x8048 holds 0x81: 0x81 >> 7 is 1, the mask becomes 0 and so does the base. Page 0x8049
    // holds 0x01: the shift gives 0, the mask is all ones and r23 comes through whole.
    EXPECT_EQ(0ull, select(table.data(), base23, 0x8048123));
    EXPECT_EQ(base23, select(table.data(), base23, 0x8049FFF));
}

// Hands out r14 upwards and remembers what came back.
class CountingRegisterManager : public GenericRegisterManagement {
public:
    TRegID allocateAbstractRegister(FrontEndRegType c) override
    {
        lastClass = c;
        return next++;
    }
    // The offset keeps the two kinds of register number apart, so a target register handed back
    // unconverted shows up: r15 must be released as 197, not 15.
    ARegID getAbstractRegister(TRegID t) override { return 182 + t; }
    void releaseAbstractRegister(ARegID a) override { released.push_back(a); }

    TRegID next = 14;
    FrontEndRegType lastClass = kFrontEndOther;
    std::vector<ARegID> released;
};

class SubjectBaseTest : public WordBufferFixture {
protected:
    void SetUp() override
    {
        WordBufferFixture::SetUp();
        genericRegisterManagement = &manager_;
    }
    void TearDown() override
    {
        // The manager is a member of this fixture, so the global pointer must not outlive it. The
        // mode settings are globals too and would carry over into the next test.
        genericRegisterManagement = nullptr;
        memoryConsistencyMode = 0;
        backEndEndianControl = 0;
        currentSubjectMemoryModeKey[0] = 0;
        WordBufferFixture::TearDown();
    }
    CountingRegisterManager manager_;
};

TEST_F(SubjectBaseTest, WithTheTranslationsModeKeyTheBaseIsR0OrR23)
{
    // Mode 3 yields register 0 here only together with the little-endian setting; without it the
    // same mode plants a page selector, as the last test shows.
    struct Case {
        uint32_t mode;
        uint8_t littleEndianHost;
        TRegID base;
    } cases[] = {{0, 0, 0}, {3, 1, 0}, {4, 0, 0}};
    for (const Case& c : cases) {
        memoryConsistencyMode = c.mode;
        backEndEndianControl = c.littleEndianHost;
        EXPECT_EQ(c.base, backEnd_.getSubjectBaseRegister(5)) << c.mode;
        EXPECT_EQ(c.base, backEnd_.getStringScratchRegister()) << c.mode;
        backEnd_.releaseStringScratchRegister(c.base);
    }
    // Register 0 costs nothing: no words are planted, and neither the calls for it nor its release
    // reach the register manager.
    EXPECT_TRUE(emitted().empty());
    EXPECT_TRUE(manager_.released.empty());
    EXPECT_EQ(14u, manager_.next);
}

TEST_F(SubjectBaseTest, AnotherModeKeyPlantsThePageWindowInAScratchRegister)
{
    memoryConsistencyMode = 3;
    // A nonzero key takes precedence over the page selector that mode 3 would otherwise plant.
    currentSubjectMemoryModeKey[0] = 1;
    EXPECT_EQ(14u, backEnd_.getSubjectBaseRegister(5));
    EXPECT_EQ(kFrontEndInteger32, manager_.lastClass);
    BackEnd reference;
    // The vector is itself the code buffer of a second back end, with room for exactly the three
    // words of the window sequence.
    std::vector<uint32_t> expected(3);
    TargetCodeBuffer referenceBuffer;
    referenceBuffer.init(reinterpret_cast<TargetAddress>(expected.data()),
                         reinterpret_cast<TargetAddress>(expected.data() + 3));
    reference.installCodeBuffer(&referenceBuffer);
    reference.plantSubjectAddressWindow(14, 5);
    EXPECT_EQ(expected, emitted());

    EXPECT_EQ(15u, backEnd_.getStringScratchRegister());
    EXPECT_EQ(3u, emitted().size()) << "string emitters plant the window themselves";
    backEnd_.releaseStringScratchRegister(15);
    EXPECT_EQ(std::vector<ARegID>{182 + 15}, manager_.released);
}

// Mode 3 with r23 as the base: a locked form reaches its operand through the selector of the
// operand's page (no base once the page is promoted to the shared window, r23 before), so that it
// stops faulting once the page is promoted; the string loops select per element themselves.
TEST_F(SubjectBaseTest, InModeThreeTheLockedFormsSelectTheBaseOfTheOperandsPage)
{
    memoryConsistencyMode = 3;
    EXPECT_EQ(14u, backEnd_.getSubjectBaseRegister(5));
    EXPECT_EQ(kFrontEndInteger32, manager_.lastClass);
    EXPECT_EQ(ORACLE_WORDS(pageSelectR14R5), emitted());
    EXPECT_TRUE(backEnd_.selectsBasePerPage());

    EXPECT_EQ(15u, backEnd_.getStringScratchRegister());
    EXPECT_EQ(5u, emitted().size()) << "string emitters select the base themselves";
    backEnd_.releaseStringScratchRegister(15);
    EXPECT_EQ(std::vector<ARegID>{182 + 15}, manager_.released);
    // Planting the base for one element adds the same number of words as the selector above, 5 + 5
    // = 10.
    backEnd_.plantElementBase(15, 6);
    EXPECT_EQ(10u, emitted().size());
}

} // namespace
