// Opening and closing blocks: the countdown prologue and the block length.
#include "BackEndTestSupport.h"

// Opens blocks with the countdown setting, the chained argument and the IR flags varied, and
// compares the words planted by beginBlock with assembler output. The expression builder's IR
// context and the translation settings are globals that beginBlock reads, so each test sets them
// first. endBlock then closes the block and returns its length in bytes. A last test runs the
// prologue for real.
ASSEMBLER_ORACLE(countdownPrologue, "lwz 0,0(3)\n addic. 0,0,-1\n stw 0,0(3)");
// The store comes before beqlr, so a return at zero still leaves the zero in memory; stw does not
// disturb the condition that addic. set.
ASSEMBLER_ORACLE(countdownPrologueMember, "lwz 0,0(3)\n addic. 0,0,-1\n stw 0,0(3)\n beqlr");

namespace {

typedef PpcInstructions P;

class BlockTest : public WordBufferFixture {
protected:
    IRContext context_;
};

TEST_F(BlockTest, ThePrologueDependsOnCountdownChainingAndMembership)
{
    struct Case {
        bool countdown;
        bool chained;
        uint32_t irFlags;
        std::vector<uint32_t> expected;
    } cases[] = {
        {false, false, IRContext::kPossibleGroupMember, {}},
        {true, true, IRContext::kPossibleGroupMember, {}},
        {true, false, 0, ORACLE_WORDS(countdownPrologue)},
        {true, false, IRContext::kPossibleGroupMember, ORACLE_WORDS(countdownPrologueMember)},
    };
    for (const Case& c : cases) {
        // Rewinds the cursor, because emitted() reads from base() and would otherwise include the
        // words of earlier cases.
        buffer_.init(base(), base() + kWords * 4);
        translationSettings.groupBlock = c.countdown;
        context_.flagWord = c.irFlags;
        expressionBuilder.irContext = &context_;
        backEnd_.beginBlock(nullptr, c.chained);
        EXPECT_TRUE(backEnd_.inBlock());
        EXPECT_EQ(c.expected, emitted()) << c.countdown << c.chained << std::hex << c.irFlags;
        EXPECT_EQ(int32_t(c.expected.size() * 4), backEnd_.endBlock());
        EXPECT_FALSE(backEnd_.inBlock());
    }
}

// Three nops are emitted, 12 bytes, but two precede beginBlock, so the length is 4.
TEST_F(BlockTest, TheLengthCountsFromTheBlockStart)
{
    backEnd_.plantNop();
    backEnd_.plantNop();
    backEnd_.beginBlock(nullptr, true);
    backEnd_.plantNop();
    EXPECT_EQ(4, backEnd_.endBlock());
}

class CountdownRunTest : public GeneratedCodeFixture {};

// The counter is the block's first word; at zero a possible member returns to its caller.
TEST_F(CountdownRunTest, TheCountdownReturnsEarlyWhenItReachesZero)
{
    IRContext context;
    context.flagWord = IRContext::kPossibleGroupMember;
    expressionBuilder.irContext = &context;
    translationSettings.groupBlock = true;
    backEnd_.beginBlock(nullptr, false);
    backEnd_.emit(P::li(Gpr(3), 42));
    backEnd_.emit(P::blr());
    backEnd_.endBlock();
    FunctionDescriptor d = finish(codeBase());
    auto enter = callableFrom<uint64_t (*)(uint32_t*)>(&d);
    uint32_t countdown = 2;
    // 2 becomes 1, so the block body runs and loads 42; the next call reaches 0 and leaves before
    // the li.
    EXPECT_EQ(42u, enter(&countdown));
    EXPECT_EQ(1u, countdown);
    EXPECT_EQ(reinterpret_cast<uint64_t>(&countdown), enter(&countdown)) << "returned with r3";
    EXPECT_EQ(0u, countdown);
}

} // namespace
