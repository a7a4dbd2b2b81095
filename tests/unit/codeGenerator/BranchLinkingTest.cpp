// Relinking exit sites of committed code: the direct branch at the edges of its reach, the
// far-branch stub's words against the assembler, a run through the stub, and the little-endian
// forms.
#include "BackEndTestSupport.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "platform/ExecutableMemory.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The stub at 0x0123456789AB0010 (S3:S2:S1:S0 = 0x0123, 0x4567, 0x89AB, 0x0010).
ASSEMBLER_ORACLE(farStubWords, "lis 5,-0x7655\n lis 6,0x0123\n ori 5,5,0x0010\n ori 6,6,0x4567\n"
                               " rldimi 5,6,32,0\n ld 3,-16(5)\n ld 5,0(5)\n mtctr 5\n bctr");
// The branch field is a signed 26-bit byte offset with its low two bits zero, so the largest
// forward distance is 0x2000000 - 4.
ASSEMBLER_ORACLE(furthestForward, "b .+0x1fffffc");
ASSEMBLER_ORACLE(furthestBack, "b .-0x2000000");
// The stub lies 0x50 past the site and begins with the 8-byte target address, so its code starts
// at 0x50 + 8 = 0x58.
ASSEMBLER_ORACLE(toStubCode, "b .+0x58");

constexpr uint64_t kMemberBlock = 0x00000000CAFE0040ull;

// Returned by the hook for whichever site is asked about; 0 stands for a site without a stub.
TargetAddress stubUnderTest = 0;
TargetAddress recordedStub(TargetAddress) { return stubUnderTest; }

// Lays out one mapping as site, member block pointer at stub - 16, target address at stub, and
// stub code at stub + 8. The hook and the endianness flag are globals, so TearDown puts them back
// for later tests.
class BranchLinkingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A site, its stub area, and room for a target 0x2000000 bytes past the site.
        ASSERT_TRUE(memory_.map(kSpan));
        site_ = reinterpret_cast<TargetAddress>(memory_.base());
        stub_ = site_ + 0x50;
        *reinterpret_cast<uint64_t*>(stub_ - 16) = kMemberBlock;
        storeBigEndianWord(site_, 0x60000000); // nop
        savedHook_ = BackEnd::farBranchStubForSite;
        BackEnd::farBranchStubForSite = recordedStub;
        stubUnderTest = stub_;
    }
    void TearDown() override
    {
        BackEnd::farBranchStubForSite = savedHook_;
        codeGenerationLittleEndian = 0;
    }

    // Reads in host byte order, so code written for little-endian shows up here as byte-swapped
    // words.
    uint32_t wordAt(TargetAddress at) const { return *reinterpret_cast<const uint32_t*>(at); }

    // Calls the site as a function: it leads to a blr at the target, which returns r3.
    uint64_t runSite(TargetAddress target)
    {
        // The call passes 0 in r3 and the blr leaves it alone, so a nonzero result can only come
        // from code on the way, such as the stub's load of the member block.
        storeBigEndianWord(target, 0x4E800020); // blr
        BackEnd::flushTargetCode(target, 4);
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(site_));
        // Tells the compiler that the descriptor's memory is read, so its fields are really stored
        // before the call goes through them.
        __asm__ volatile("" : : "r"(&d) : "memory");
        return callableFrom<uint64_t (*)(uint64_t)>(&d)(0);
    }

    // The extra 0x10000 leaves room for the blr at site + 0x2000000.
    static constexpr size_t kSpan = 0x2000000 + 0x10000;
    ExecutableMemory memory_;
    TargetAddress site_ = 0;
    TargetAddress stub_ = 0;
    TargetAddress (*savedHook_)(TargetAddress) = nullptr;
};

// lis sign-extends 0x89AB into the upper half of r5; rldimi then overwrites that half with
// 0x01234567 from r6, so the full stub address is right whatever the sign bit. From there r3 is
// loaded from 16 bytes below the stub and the jump target from the stub itself.
TEST_F(BranchLinkingTest, TheStubWordsMatchTheAssembler)
{
    uint32_t words[9];
    BackEnd::farBranchStubWords(0x0123456789AB0010ull, words);
    EXPECT_EQ(ORACLE_WORDS(farStubWords), std::vector<uint32_t>(words, words + 9));
}

TEST_F(BranchLinkingTest, ADirectBranchReachesToItsFieldsEdgesOnly)
{
    EXPECT_TRUE(BackEnd::plantDirectBranchAt(site_, site_ + 0x1FFFFFC));
    EXPECT_EQ(furthestForward[0], wordAt(site_));
    // This target lies outside the mapping, which is fine because only the site is written and
    // nothing is run.
    EXPECT_TRUE(BackEnd::plantDirectBranchAt(site_, site_ - 0x2000000));
    EXPECT_EQ(furthestBack[0], wordAt(site_));
    EXPECT_FALSE(BackEnd::plantDirectBranchAt(site_, site_ + 0x2000000));
    EXPECT_FALSE(BackEnd::plantDirectBranchAt(site_, site_ - 0x2000004));
    EXPECT_EQ(furthestBack[0], wordAt(site_)) << "nothing is written out of reach";
}

TEST_F(BranchLinkingTest, ASiteJustInReachGetsOneBranchAndRuns)
{
    const TargetAddress target = site_ + 0x1FFFFFC;
    BackEnd::linkBranchSite(site_, target);
    EXPECT_EQ(furthestForward[0], wordAt(site_));
    EXPECT_EQ(0u, *reinterpret_cast<uint64_t*>(stub_)) << "the stub is left alone";
    EXPECT_EQ(0u, runSite(target)) << "r3 as the caller left it";
}

TEST_F(BranchLinkingTest, ASiteOutOfReachGoesThroughTheStubAndArrivesWithTheMembersBlock)
{
    // One instruction past the farthest direct branch, the smallest forward distance that needs
    // the stub.
    const TargetAddress target = site_ + 0x2000000;
    BackEnd::linkBranchSite(site_, target);
    EXPECT_EQ(toStubCode[0], wordAt(site_));
    EXPECT_EQ(target, *reinterpret_cast<uint64_t*>(stub_));
    uint32_t words[9];
    BackEnd::farBranchStubWords(stub_, words);
    EXPECT_EQ(0, memcmp(words, reinterpret_cast<const void*>(stub_ + 8), sizeof words));
    EXPECT_EQ(kMemberBlock, runSite(target));
}

// The site's 0x48000058 is expected as 0x58000048. Instructions are swapped as 4-byte words but
// the target address as one 8-byte value. The result is only compared, not run.
TEST_F(BranchLinkingTest, LittleEndianCodeGetsReversedWordsAndTarget)
{
    codeGenerationLittleEndian = 1;
    const TargetAddress target = site_ + 0x2000000;
    BackEnd::linkBranchSite(site_, target);
    EXPECT_EQ(__builtin_bswap32(toStubCode[0]), wordAt(site_));
    EXPECT_EQ(__builtin_bswap64(target), *reinterpret_cast<uint64_t*>(stub_));
    uint32_t words[9];
    BackEnd::farBranchStubWords(stub_, words);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(__builtin_bswap32(words[i]), wordAt(stub_ + 8 + 4 * i)) << "word " << i;
    BackEnd::plantDirectBranchAt(site_, site_ + 0x1FFFFFC);
    EXPECT_EQ(__builtin_bswap32(furthestForward[0]), wordAt(site_));
}

TEST_F(BranchLinkingTest, ASiteWithoutAStubIsAnInvalidCodePath)
{
    stubUnderTest = 0;
    // The exit happens in the child process of the death test, so the parent's site and stub keep
    // their contents.
    EXPECT_EXIT(BackEnd::linkBranchSite(site_, site_ + 0x2000000), ::testing::ExitedWithCode(1),
                "Reached an invalid code path");
}

TEST_F(BranchLinkingTest, AnOddOrMissingStubIsAnInvalidCodePath)
{
    // Here the stub address is passed in directly, so the hook plays no part; both an address that
    // is not aligned and a zero one end the process.
    EXPECT_EXIT(BackEnd::plantAbsoluteBranch(site_, stub_ + 1, site_), ::testing::ExitedWithCode(1),
                "Reached an invalid code path");
    EXPECT_EXIT(BackEnd::plantAbsoluteBranch(site_, 0, site_), ::testing::ExitedWithCode(1),
                "Reached an invalid code path");
}

} // namespace
