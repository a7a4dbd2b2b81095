// Divides with their zero-divisor check, and the generates that end the process.
#include "../codeGeneratorCore/CodeGenCoreTestSupport.h"

#include "../codeGeneratorCore/SignalRaiseRecorder.h"
#include "codeGenerator/Tppc/CompareNodes.h"
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "codeGenerator/common/ExpressionShapes.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"

#include <cstdlib>

// Builds single divide, add, store, load and branch nodes and checks either the words they plant
// or the way they end the process. The divides compute r4 / r5 into r3, the registers of the
// assembler texts here, and depend on state outside the fixture: the divide-trap query, the
// signal-raise hooks and the rectification table. The table and the code buffer are swapped for
// locals in two tests and put back before those locals die. The failure tests run their generate
// in a child process, since it is expected to exit with code 1 and a fixed message.
ASSEMBLER_ORACLE(checkDivisorR5, "cmplwi 0,5,0");
ASSEMBLER_ORACLE(divideUnsigned32, "divwu 3,4,5");
ASSEMBLER_ORACLE(divideSigned32, "divw 3,4,5");
ASSEMBLER_ORACLE(divideUnsigned64, "divdu 3,4,5");
ASSEMBLER_ORACLE(divideSigned64, "divd 3,4,5");

namespace {

using E = ExpressionType;
typedef PpcInstructions P;

class DivideWordsTest : public IRGenerationFixture {
protected:
    // The query is set through a free function, not on the fixture, so without this the lambda of
    // one test could still decide the divides of the next.
    void TearDown() override
    {
        setDivideTrapQuery(nullptr);
        IRGenerationFixture::TearDown();
    }

    std::vector<uint32_t> divideWords(uint32_t size, uint32_t valueType)
    {
        installSignalRaiseRecorder();
        AbstractOperation* node = context_->createNode(E::Divide);
        node->sizeType = size;
        node->destinationType = valueType;
        node->targetRegisters[0] = 4;
        node->targetRegisters[1] = 5;
        static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 3;
        // Drops the words planted so far, so that the call at the end returns this divide alone.
        planted();
        node->generate();
        // The bne holds a placeholder until the link, so the words are read only after it.
        backEnd_.S_link();
        return planted();
    }
};

// cmplwi, bne to the divide, the signal raise, then the divide itself at the label.
TEST_F(DivideWordsTest, EveryDivideChecksItsDivisorFirst)
{
    struct Row {
        uint32_t size, valueType;
        std::vector<uint32_t> divide;
    } rows[] = {{2, 1, ORACLE_WORDS(divideUnsigned32)},
                {2, 0, ORACLE_WORDS(divideSigned32)},
                {3, 1, ORACLE_WORDS(divideUnsigned64)},
                {3, 0, ORACLE_WORDS(divideSigned64)}};
    for (const Row& row : rows) {
        const uint32_t raisesBefore = signalRaiseLog().plantedSites;
        const std::vector<uint32_t> w = divideWords(row.size, row.valueType);
        // Compare, branch, at least one word of raise, divide. An ASSERT, because w[0] and w[1]
        // are indexed below.
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(ORACLE_WORDS(checkDivisorR5)[0], w[0]) << row.size << "/" << row.valueType;
        // The branch is word 1 and the divide is the last word: with 10 words they are 8 words
        // apart, a displacement of 32 bytes.
        const int32_t toDivide = int32_t(4 * (w.size() - 2));
        EXPECT_EQ(P::bc(P::kBoFalse, P::kEq, toDivide), w[1]) << "bne to the divide";
        EXPECT_EQ(row.divide[0], w.back());
        EXPECT_EQ(raisesBefore + 1, signalRaiseLog().plantedSites) << "one raise: signal 8, errno 0, code 1";
    }
}

TEST_F(DivideWordsTest, AFrontEndThatDoesNotTrapGetsTheDivideAlone)
{
    setDivideTrapQuery([] { return false; });
    EXPECT_EQ(ORACLE_WORDS(divideUnsigned32), divideWords(2, 1));
    setDivideTrapQuery([] { return true; });
    EXPECT_GT(divideWords(2, 1).size(), 1u);
}

// The divide check's call-out is a recorded site of the installed table: the address after its
// bl, where the call site of the raise points.
TEST_F(DivideWordsTest, TheZeroDivisorCallOutIsASiteOfTheRectificationTable)
{
    struct SiteTable : ClassicRectificationTable {
        void noteSignalRaisingSite(TargetAddress site, int32_t errnoValue, int32_t code) override
        {
            sites.push_back(site);
            last = {errnoValue, code};
        }
        std::vector<TargetAddress> sites;
        // Starts at a pair that the expected (0, 1) cannot be mistaken for, so a match proves the
        // call was made.
        std::pair<int32_t, int32_t> last{-1, -1};
    } table;
    // The global must stop pointing at the local table before this test returns. It is restored
    // ahead of the ASSERTs, whose early return would otherwise skip it.
    SubjectRectificationTable* installed = subjectRectificationTable;
    subjectRectificationTable = &table;
    const std::vector<uint32_t> w = divideWords(2, 1);
    // divideWords installs the recorder; plant once more through the default hook.
    signalRaiseServices.recordFaultSite = noteSignalRaiseInRectificationTable;
    planted();
    const TargetAddress start = backEnd_.getCurrentAddress();
    AbstractOperation* node = context_->createNode(E::Divide);
    node->sizeType = 2;
    node->destinationType = 1;
    node->targetRegisters[0] = 4;
    node->targetRegisters[1] = 5;
    static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 3;
    node->generate();
    subjectRectificationTable = installed;
    ASSERT_EQ(1u, table.sites.size());
    const TargetAddress site = table.sites[0];
    ASSERT_GT(site, start);
    // Opcode 18 with displacement 4 and the link bit: the link register receives the address of
    // the next word, which is the site.
    EXPECT_EQ(0x48000005u, *reinterpret_cast<const uint32_t*>(site - 4)) << "bl +4 before the site";
    EXPECT_EQ(std::make_pair(0, 1), table.last) << "errno 0, FPE_INTDIV";
    EXPECT_FALSE(w.empty());
}

// A full buffer is not the node's failure: the words are dropped and the flag stays clear.
TEST_F(DivideWordsTest, AGenerateIntoAFullBufferWritesNothing)
{
    TargetCodeBuffer small;
    const TargetAddress at = reinterpret_cast<TargetAddress>(words_.data());
    // Eight bytes hold exactly the two words of one addi/addis pair, so the first generate fills
    // the buffer and the second finds no room.
    small.init(at, at + 8);
    backEnd_.installCodeBuffer(&small);
    AbstractOperation* node = context_->createNode(E::AddImm);
    node->immediates[0] = 0x12345678; // two words
    node->targetRegisters[0] = 4;
    static_cast<ShapedExpression*>(static_cast<Expression*>(node))->ownTarget = 3;
    node->generate();
    EXPECT_TRUE(small.ok());
    node->generate(); // no room for these two
    EXPECT_FALSE(small.ok());
    EXPECT_EQ(at + 8, small.cursor());
    EXPECT_EQ(0xDEADBEEFu, words_[2]) << "nothing past the end";
    node->generate();
    EXPECT_FALSE(small.ok()) << "sticky";
    EXPECT_EQ(0xDEADBEEFu, words_[2]);
    // The back end must not keep a pointer to the local buffer when the fixture tears down.
    backEnd_.installCodeBuffer(&buffer_);
}

// ---- the texts that end the process ----

class NodeFailureTest : public IRGenerationFixture {};

TEST_F(NodeFailureTest, AStoreOfSizeCodeFourIsTheDefaultCase)
{
    // Size codes 0 to 3 are the 8- to 64-bit accesses, so 4 is the first one past them. The
    // exit(0) makes a generate that returns fail the test by its exit code.
    EXPECT_EXIT(
        {
            AbstractOperation* store = context_->createNode(E::Store);
            store->sizeType = 4;
            store->targetRegisters[0] = 4;
            store->targetRegisters[1] = 5;
            store->generate();
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Reached default case.");
}

TEST_F(NodeFailureTest, ALoadOfSizeCodeFourIsTheDefaultCase)
{
    EXPECT_EXIT(
        {
            AbstractOperation* load = context_->createNode(E::Load);
            load->sizeType = 4;
            load->targetRegisters[0] = 4;
            static_cast<ShapedExpression*>(static_cast<Expression*>(load))->ownTarget = 3;
            load->generate();
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Reached default case.");
}

TEST_F(NodeFailureTest, ABranchOnABitHasNoGroupBlockForm)
{
    EXPECT_EXIT(
        {
            AbstractBranch* branch = static_cast<AbstractBranch*>(context_->createNode(E::BranchAndBit));
            branch->targetRegisters[0] = 4;
            branch->targetRegisters[1] = 5;
            branch->generateGroupBlockBranch(false, backEnd_.newLabel());
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Reached an unimplemented generate.");
}

// A node that the IR makes a class of its own keeps the IR's default: generating it reports.
TEST_F(NodeFailureTest, ATypeWithoutAGeneratingClassKeepsTheIRDefault)
{
    // The text is matched as a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            context_->createNode(E::X87Op56)->generate();
            exit(0);
        },
        ::testing::ExitedWithCode(1), "AbstractOperation::generate\\(\\) for ExpressionType 56 called");
}

} // namespace
