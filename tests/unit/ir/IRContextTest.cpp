// The IR context: node pool, constant cache, load/store array, exits and register tables.
#include "IRTestSupport.h"

namespace {

// Exercises the per-block state of the IR context: where nodes are stored and numbered, how
// constants are shared, how memory operations are listed, how exits find their successor and when
// register definitions give up their uses. Tests create nodes through the context or the builder
// and then read the context's tables and the nodes' use counts directly. Those counts tie the
// parts together, since the load/store array, exits and definitions each hold a use of the nodes
// they refer to.
class IRContextTest : public IRTest {};

TEST_F(IRContextTest, The129thNodeComesFromASecondChunkAndResetStartsAgain)
{
    AbstractOperation* first = context->createNode(ExpressionType::Add);
    EXPECT_EQ(first->serial, 0);
    // Starts at 1 because the first node already exists: 128 nodes, serials 0 to 127, fill the
    // first chunk.
    for (int i = 1; i < 128; ++i)
        context->createNode(ExpressionType::Add);
    EXPECT_EQ(context->nodePool.chunkCount(), 1u);
    AbstractOperation* node129 = context->createNode(ExpressionType::Add);
    EXPECT_EQ(context->nodePool.chunkCount(), 2u);
    EXPECT_FALSE(context->nodePool.inFirstChunk(node129));
    EXPECT_EQ(node129->serial, 128);
    EXPECT_EQ(context->nodePool.nodeCount(), 129u);
    // Memory is released before the reset. The first chunk is used again from its start, so a node
    // pointer kept from the previous block now refers to a new node.
    context->releaseBlockMemory();
    context->resetForBlock();
    AbstractOperation* again = context->createNode(ExpressionType::Add);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->serial, 0);
    EXPECT_EQ(context->nodePool.chunkCount(), 1u);
}

TEST_F(IRContextTest, NewNodesStartWithTheCommonInitialisation)
{
    AbstractOperation* node = context->createNode(ExpressionType::Xor);
    EXPECT_EQ(node->sizeType, uint32_t(kNotSized));
    EXPECT_EQ(node->destinationType, uint32_t(kPlainBits));
    EXPECT_EQ(node->creationTag, 10u);
    EXPECT_EQ(node->index, kNoIndex);
    EXPECT_EQ(node->useCount, 0);
    // Only the upper 32 flag bits are required to be clear; the lower half is not checked.
    EXPECT_EQ(node->flags >> 32, 0u);
}

TEST_F(IRContextTest, MinusOneAsIntAndAsUnsignedAreTwoConstantNodes)
{
    Expression* fromInt = builder().makeConstantFromInt(-1);
    Expression* fromUnsigned = builder().makeConstantFromUnsigned(0xFFFFFFFF);
    // Constants are told apart by their 64-bit value: -1 is 0xFFFFFFFFFFFFFFFF and the unsigned
    // one is 0x00000000FFFFFFFF. Rules that compare nodes by pointer therefore see two different
    // constants, though constantValue() returns the same low word for both.
    EXPECT_NE(fromInt, fromUnsigned);
    EXPECT_EQ(fromInt->constantValue(), 0xFFFFFFFFu);
    EXPECT_EQ(fromUnsigned->constantValue(), 0xFFFFFFFFu);
    EXPECT_NE(ConstantCache::bucketOf(uint64_t(-1)), ConstantCache::bucketOf(0xFFFFFFFFu));
    EXPECT_EQ(builder().makeConstantFromInt(-1), fromInt);
    // The signed variant extends bit 31 first, so 0xFFFFFFFF finds the node already made for -1.
    EXPECT_EQ(builder().makeSignedConstantFromUnsigned(0xFFFFFFFF), fromInt);
    EXPECT_TRUE(fromInt->hasFlag(NodeFlag::Constant));
    EXPECT_TRUE(fromInt->hasFlag(NodeFlag::HasImmediate));
}

TEST_F(IRContextTest, The175thMemoryOperationGrowsTheArrayTo350)
{
    for (int i = 0; i < 174; ++i)
        context->appendLoadStore(context->createNode(ExpressionType::Isync));
    EXPECT_EQ(context->loadStores.capacity, 175u);
    AbstractOperation* last = context->createNode(ExpressionType::Isync);
    context->appendLoadStore(last);
    // The array doubles when its last slot is taken, not on the append after that: operation 175
    // lands at index 174 and the capacity is already 350.
    EXPECT_EQ(context->loadStores.capacity, 350u);
    EXPECT_EQ(context->loadStores.items[174], last);
    EXPECT_TRUE(last->hasFlag(NodeFlag::OrderedMemory));
    // Being in the array counts as a use, even when no other node refers to the operation.
    EXPECT_EQ(last->useCount, 1);
    EXPECT_EQ(context->memoryOperations.count(), 175u);
}

TEST_F(IRContextTest, ALoadAppendedAgainHoldsTwoPositionsAndJoinsTheOrderedList)
{
    Expression* loaded = builder().makeLoad(reg(0), kSize32, kUnsigned);
    // makeLoad has already appended the node, so the explicit call below is its second entry.
    EXPECT_EQ(loaded->index, 0);
    EXPECT_EQ(context->memoryOperations.count(), 0u); // loads are not linked
    context->appendLoadStore(loaded);
    EXPECT_EQ(context->loadStores.count, 2u);
    EXPECT_EQ(context->loadStores.items[0], loaded);
    EXPECT_EQ(context->loadStores.items[1], loaded);
    // index holds the latest position only; the entry at 0 still points to the node but can no
    // longer be found from it.
    EXPECT_EQ(loaded->index, 1);
    EXPECT_EQ(context->memoryOperations.count(), 1u);
}

TEST_F(IRContextTest, ReplaceItemWithNullUnlinksTheOperation)
{
    AbstractOperation* store = builder().makeStore(reg(0), reg(1), kSize32, kUnsigned);
    EXPECT_EQ(context->memoryOperations.count(), 1u);
    context->replaceLoadStoreItem(store->index, nullptr);
    EXPECT_EQ(context->memoryOperations.count(), 0u);
    // The slot is emptied rather than left pointing to the store, so code that walks the items
    // must accept null entries.
    EXPECT_EQ(context->loadStores.items[0], nullptr);
}

// ---- exits ----

TEST_F(IRContextTest, DirectAndRunLoopExits)
{
    BasicBlock* block = directory.findOrCreateBlock(0x1000, 0);
    // A block is found by the address and the second number together: 0x2000 with 5 must be the
    // same block the directory returns for that pair.
    AbstractSuccessor* exit = context->allocateDirectExit(block, 0x2000, 5);
    EXPECT_EQ(context->currentExit, exit);
    EXPECT_TRUE(exit->isBlockExit());
    EXPECT_TRUE(exit->isBranch());
    EXPECT_FALSE(exit->isConditionalBranch());
    EXPECT_EQ(exit->getSuccessorType(), 1u);
    EXPECT_EQ(exit->successor, directory.findOrCreateBlock(0x2000, 5));
    EXPECT_EQ(exit->getComputed(), nullptr);
    EXPECT_TRUE(exit->hasFlag(NodeFlag::ControlTransfer));
    EXPECT_FALSE(exit->hasFlag(NodeFlag::Traced));
    // Without a target the exit leads to the directory's flush entry instead of a block.
    AbstractSuccessor* runLoop = context->allocateExitNode(block);
    EXPECT_EQ(runLoop->successor, &directory.flush);
}

TEST_F(IRContextTest, ComputedExitMarksTheBlockAndUsesItsTarget)
{
    BasicBlock* block = directory.findOrCreateBlock(0x1000, 0);
    // Bit 31 is set beforehand so that the check at the end can see the exit clear it.
    context->flagWord = 1u << 31;
    Expression* target = builder().makeAddImmediate(2, reg(0), 4);
    AbstractSuccessor* exit = context->allocateComputedExit(block, target, 0x77);
    EXPECT_EQ(exit->getSuccessorType(), 0u);
    EXPECT_EQ(exit->getComputed(), target);
    // The exit holds a use of its target expression, which keeps the count above zero.
    EXPECT_EQ(target->useCount, 1);
    EXPECT_EQ(block->flagByte, 4);
    EXPECT_TRUE(block->hasLinkRecord);
    EXPECT_EQ(block->linkWord, 0x77u);
    EXPECT_EQ(context->flagWord & (1u << 31), 0u);
}

TEST_F(IRContextTest, ExitForAConstantTargetIsDirectUnlessTheBlockEndsInAComputedBranch)
{
    BasicBlock* block = directory.findOrCreateBlock(0x1000, 0);
    context->flagWord = 1u << 31;
    AbstractSuccessor* direct = context->allocateExitForTarget(block, c(0x3000), 9);
    EXPECT_EQ(direct->getSuccessorType(), 1u);
    EXPECT_EQ(direct->successor, directory.findOrCreateBlock(0x3000, 9));
    // A register target gives a computed exit here too, but this route leaves the block's flagByte
    // and bit 31 of flagWord alone, unlike allocateComputedExit.
    AbstractSuccessor* computed = context->allocateExitForTarget(block, reg(0), 9);
    EXPECT_EQ(computed->getSuccessorType(), 0u);
    EXPECT_EQ(block->flagByte, 0); // not marked
    EXPECT_NE(context->flagWord & (1u << 31), 0u);
    // With flagByte at 4, even a constant target gets a computed exit.
    block->flagByte = 4;
    EXPECT_EQ(context->allocateExitForTarget(block, c(0x3000), 9)->getSuccessorType(), 0u);
}

TEST_F(IRContextTest, TracedBlocksGetTheTraceFlagOnlyWithTheSwitch)
{
    BasicBlock* block = directory.findOrCreateBlock(0x1000, 0);
    // The block's mark alone is not enough: the flag appears only once TRACE_BLOCKS is on as well.
    // The switch is global, so the test turns it off again.
    block->flagByte = 2;
    EXPECT_FALSE(context->allocateDirectExit(block, 0x2000, 0)->hasFlag(NodeFlag::Traced));
    TRACE_BLOCKS = true;
    EXPECT_TRUE(context->allocateDirectExit(block, 0x2000, 0)->hasFlag(NodeFlag::Traced));
    TRACE_BLOCKS = false;
}

// ---- register definitions ----

TEST_F(IRContextTest, RetiringAPinnedDefinitionOnlyClearsTheTableEntry)
{
    context->settings.noExactRegisterState = false;
    Expression* value = builder().makeAdd(2, reg(1), reg(2));
    builder().setRegDef(0, value);
    AbstractOperation* definition = context->definitions[0];
    context->pinRegisterDefinitions();
    EXPECT_TRUE(definition->hasFlag(NodeFlag::Pinned));
    // A pinned definition leaves the table but keeps its use, so both it and the value it holds
    // stay at one.
    context->retireRegisterDefinition(0);
    EXPECT_EQ(context->definitions[0], nullptr);
    EXPECT_EQ(definition->useCount, 1);
    EXPECT_EQ(value->useCount, 1);
}

TEST_F(IRContextTest, RetiringAnUnpinnedDefinitionGivesUpItsUse)
{
    Expression* value = builder().makeAdd(2, reg(1), reg(2));
    builder().setRegDef(0, value);
    AbstractOperation* definition = context->definitions[0];
    // Without the pin, the release runs down the chain: the definition drops to 0 and in turn
    // gives up its use of the value.
    context->markRegisterWritten(0);
    EXPECT_EQ(context->definitions[0], nullptr);
    EXPECT_EQ(definition->useCount, 0);
    EXPECT_EQ(value->useCount, 0);
}

TEST_F(IRContextTest, RetiringTheFirstHalfOfAnX87PairRetiresTheSecondHalf)
{
    X87RegisterPairs pairs(true);
    context->frontEnd = &pairs;
    builder().setRegDef(132, builder().makeAdd(2, reg(1), reg(2)));
    builder().setRegDef(134, builder().makeAdd(2, reg(3), reg(4)));
    context->retireRegisterDefinition(132);
    EXPECT_EQ(context->definitions[132], nullptr);
    EXPECT_EQ(context->definitions[134], nullptr);
    // pairs is a local object that ends with the test body, so the context must not keep pointing
    // to it during teardown.
    context->frontEnd = nullptr;
}

TEST_F(IRContextTest, AFlushMaskWithFiveFullWordsOnlyConsidersRegisters160To181)
{
    context->settings.groupBlockInProgress = true;
    builder().setRegDef(3, builder().makeAdd(2, reg(1), reg(2)));
    builder().setRegDef(170, builder().makeAdd(2, reg(1), reg(4)));
    // Cleared after the definitions are set, so the bits checked below can only come from the
    // flush.
    std::memset(context->written, 0, sizeof context->written);
    // Five full words cover registers 0 to 159 and the last word is 0. In this case the mask is
    // not taken literally: register 3 keeps its definition though its bit is set, while 170 is
    // flushed and 160 and 181 are marked written though theirs are clear.
    uint32_t mask[kRegisterBitmapWords] = {~0u, ~0u, ~0u, ~0u, ~0u, 0};
    context->flushDefinitionsInMask(mask);
    EXPECT_NE(context->definitions[3], nullptr);
    EXPECT_EQ(context->definitions[170], nullptr);
    EXPECT_TRUE(IRContext::testBit(context->written, 160));
    EXPECT_TRUE(IRContext::testBit(context->written, 181));
    EXPECT_FALSE(IRContext::testBit(context->written, 3));
}

class CollectingVisitor : public IRNodeVisitor {
public:
    // Keeps the nodes in the order they are visited, without owning them.
    void append(AbstractOperation* node) override { nodes.push_back(node); }
    std::vector<AbstractOperation*> nodes;
};

TEST_F(IRContextTest, VisitFlaggedNodesFindsTheLiveRegisterDefinitionsInOrder)
{
    builder().setRegDef(1, builder().makeAdd(2, reg(2), reg(3)));
    AbstractOperation* first = context->definitions[1];
    builder().setRegDef(5, c(7));
    AbstractOperation* second = context->definitions[5];
    builder().setRegDef(1, reg(4)); // releases the first definition of register 1
    AbstractOperation* third = context->definitions[1];
    CollectingVisitor visitor;
    context->visitFlaggedNodes(visitor);
    ASSERT_EQ(visitor.nodes.size(), 2u);
    // The order is that of creation, not of register number: the definition of register 5 comes
    // before the newer one of register 1. The replaced definition has no uses left and is skipped.
    EXPECT_EQ(visitor.nodes[0], second);
    EXPECT_EQ(visitor.nodes[1], third);
    EXPECT_EQ(first->useCount, 0);
}

} // namespace
