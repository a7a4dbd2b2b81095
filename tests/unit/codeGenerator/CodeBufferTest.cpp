// Code buffers: bounded writes with a sticky ok flag, the cursor, alignment.
#include "BackEndTestSupport.h"

namespace {

// Exercises the bounds of a code buffer and the back end's moves within it. Emitting and
// setCurrentAddress both work on the installed buffer's cursor, and a write or move outside the
// range turns ok off until init is called again. Tests that loop over cases therefore call init
// for each one. The last test covers taking back an emitted add, which also moves the cursor.
class CodeBufferTest : public WordBufferFixture {};

// Before init there is no room at all: the emit is dropped and the cursor stays 0.
TEST(TargetCodeBuffer, IsUnusableUntilInitialised)
{
    TargetCodeBuffer buffer;
    EXPECT_FALSE(buffer.ok());
    EXPECT_TRUE(buffer.overflowed());
    buffer.emit(0x60000000u);
    EXPECT_FALSE(buffer.ok());
    EXPECT_EQ(0u, buffer.cursor());
}

TEST(TargetCodeBuffer, InitClearsOverflowAndOnOverflowSetsIt)
{
    uint32_t words[2];
    StubCodeBuffer stub;
    stub.init(reinterpret_cast<TargetAddress>(words), reinterpret_cast<TargetAddress>(words + 2));
    EXPECT_TRUE(stub.ok());
    EXPECT_FALSE(stub.overflowed());
    stub.onOverflow();
    EXPECT_TRUE(stub.overflowed());
    EXPECT_TRUE(stub.ok()) << "the overflow flag is the code store's business";
}

TEST_F(CodeBufferTest, OneFreeWordTakesOneNopThenOkTurnsOffForGood)
{
    // The third word lies just past the buffer's end and shows whether a write went outside.
    uint32_t words[3] = {0, 0, 0xAAAAAAAAu};
    TargetAddress start = reinterpret_cast<TargetAddress>(words);
    buffer_.init(start, start + 8);
    backEnd_.plantNop();
    backEnd_.plantNop();
    EXPECT_TRUE(buffer_.ok());
    EXPECT_EQ(start + 8, buffer_.cursor());
    backEnd_.plantNop();
    EXPECT_FALSE(buffer_.ok());
    EXPECT_EQ(start + 8, buffer_.cursor()) << "the cursor does not pass the end";
    EXPECT_EQ(0xAAAAAAAAu, words[2]) << "nothing written outside";
    // Sticky: a later move back inside does not make writes work again.
    backEnd_.setCurrentAddress(start);
    backEnd_.plantNop();
    EXPECT_FALSE(buffer_.ok());
    // Neither the move to start nor the nop took effect: a honoured move would leave the cursor at
    // start, and a written nop at start + 4.
    EXPECT_EQ(start + 8, buffer_.cursor());
}

TEST_F(CodeBufferTest, InitMakesAClearedBufferUsableAgain)
{
    // An empty range, so the very first nop overflows.
    buffer_.init(base(), base());
    backEnd_.plantNop();
    ASSERT_FALSE(buffer_.ok());
    buffer_.init(base(), base() + 16);
    backEnd_.plantNop();
    EXPECT_TRUE(buffer_.ok());
    EXPECT_EQ(std::vector<uint32_t>{kNopWord}, emitted());
}

// The end is exclusive for moves: with 4096 words, offset 16380 is accepted and 16384 refused,
// although emitting may leave the cursor at the end.
TEST_F(CodeBufferTest, SetCurrentAddressAcceptsOnlyAddressesInsideTheBuffer)
{
    struct Case {
        int64_t offset;
        bool ok;
    } cases[] = {{0, true}, {4, true}, {int64_t(kWords * 4) - 4, true},
                 {int64_t(kWords * 4), false}, {-4, false}};
    for (const Case& c : cases) {
        // A refused address leaves ok off for good, so each case needs a fresh init.
        buffer_.init(base(), base() + kWords * 4);
        backEnd_.setCurrentAddress(base() + c.offset);
        EXPECT_EQ(c.ok, buffer_.ok()) << "offset " << c.offset;
        if (c.ok) {
            EXPECT_EQ(base() + c.offset, backEnd_.getCurrentAddress());
        }
    }
}

TEST_F(CodeBufferTest, WritingOverAPlaceholderAndComingBack)
{
    backEnd_.plantNop();
    backEnd_.emit(0x7C000000u);
    TargetAddress end = backEnd_.getCurrentAddress();
    backEnd_.setCurrentAddress(base());
    backEnd_.emit(0x48000008u);
    // The cursor must go back to the old end, or later code would overwrite the second word and
    // emitted() would stop after the first.
    backEnd_.setCurrentAddress(end);
    EXPECT_EQ((std::vector<uint32_t>{0x48000008u, 0x7C000000u}), emitted());
}

TEST_F(CodeBufferTest, AlignTo8EmitsANopOnlyAtFourModuloEight)
{
    backEnd_.plantAlignTo8();
    EXPECT_EQ(base(), backEnd_.getCurrentAddress()) << "vector storage is 8-aligned";
    backEnd_.plantNop();
    backEnd_.plantAlignTo8();
    EXPECT_EQ(base() + 8, backEnd_.getCurrentAddress());
    EXPECT_EQ((std::vector<uint32_t>{kNopWord, kNopWord}), emitted());
}

// The add before an access is handed to the access only while it is the last word and nothing
// can have recorded the address behind it (a label, a fault site, a stub's site).
TEST_F(CodeBufferTest, AnAddIsTakenBackOnlyWhileNothingKnowsTheAddressAfterIt)
{
    struct Case {
        const char* what;
        // The add's two operands, then the register the access asks for. In the base position of a
        // PowerPC indexed access r0 reads as zero, so r0 has to become the index, and an add of r0
        // to r0 cannot be folded.
        TRegID a, b, sum;
        int interruption; // 0 none, 1 the address asked for, 2 a label, 3 another word
        bool taken;
        TRegID base, index;
    } cases[] = {
        {"plain", 6, 7, 5, 0, true, 6, 7},
        {"r0 first is the index", 0, 7, 5, 0, true, 7, 0},
        {"r0 twice", 0, 0, 5, 0, false, 0, 0},
        {"another sum", 6, 7, 6, 0, false, 0, 0},
        {"address asked for", 6, 7, 5, 1, false, 0, 0},
        {"label defined", 6, 7, 5, 2, false, 0, 0},
        {"another word", 6, 7, 5, 3, false, 0, 0},
    };
    for (const Case& c : cases) {
        buffer_.init(base(), base() + 64);
        backEnd_.plantNop();
        backEnd_.emit(PpcInstructions::add(Gpr(5), Gpr(c.a), Gpr(c.b)));
        backEnd_.noteAddressableAdd(5, c.a, c.b);
        if (c.interruption == 1)
            (void)backEnd_.getCurrentAddress();
        else if (c.interruption == 2)
            backEnd_.defineLabel(backEnd_.newLabel(), 0);
        else if (c.interruption == 3)
            backEnd_.plantNop();
        // Read from the buffer itself, because asking the back end for the current address is one
        // of the interruptions that pin the add.
        const TargetAddress cursor = buffer_.cursor();
        TRegID baseReg = 99, index = 99;
        EXPECT_EQ(c.taken, backEnd_.takeAddressableAdd(c.sum, &baseReg, &index)) << c.what;
        if (c.taken) {
            EXPECT_EQ(c.base, baseReg) << c.what;
            EXPECT_EQ(c.index, index) << c.what;
            EXPECT_EQ(cursor - 4, buffer_.cursor()) << c.what << ": the add is gone";
            // Taking the add uses up the note, so a second access cannot remove another word.
            EXPECT_FALSE(backEnd_.takeAddressableAdd(c.sum, &baseReg, &index)) << c.what << ": only once";
        } else {
            EXPECT_EQ(cursor, buffer_.cursor()) << c.what << ": the code stays";
        }
    }
}

} // namespace
