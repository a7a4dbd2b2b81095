// Blocks built through the IR builder go through the code-generation controller (its own back
// end, register manager and traversal object) into executable memory, run under a register
// block laid out as the real one, and leave by their exit; with both block drivers.
#include "GeneratedBlockSupport.h"

#include "codeGenerator/Tppc/BackEndStandIn.h"
#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/CodeGenController.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "translationDataManager/common/BasicBlock.h"

namespace {

class CodeGenControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installGeneratedNodeClasses();
        groupBlockCodeState = GroupBlockCodeState();
        SPILL_POLICY = 0;
        controller_.reset(new CodeGenController);
        if (!memory_.base()) {
            ASSERT_TRUE(memory_.map(kCodeBytes));
        }
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        be().installCodeBuffer(&buffer_);
        genControllerRecord_ = GenControllerRecord();
        genControllerRecord = &genControllerRecord_;
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
        optimiser_.reset(new IRBlockOptimiser(context_.get()));
        std::memset(&registers_, 0xA5, sizeof registers_);
        std::memset(blockStorage_, 0, sizeof blockStorage_);
        std::memset(successorStorage_, 0, sizeof successorStorage_);
        for (uint32_t i = 0; i < 8; ++i)
            registers_.setSlot(i, kInitial[i]);
        block_ = reinterpret_cast<BasicBlock*>(blockStorage_);
        successor_ = reinterpret_cast<BasicBlock*>(successorStorage_);
    }
    void TearDown() override
    {
        ::translationSettings.fullBlownBbGeneration = false;
        groupBlockCodeState = GroupBlockCodeState();
        expressionBuilder.irContext = nullptr;
        genControllerRecord = nullptr;
        optimiser_.reset();
        context_.reset();
        controller_.reset();
    }
    BackEnd& be() { return *glue::backEnd(); }
    GenericExpressionInterfaceIRMkI& b() { return expressionBuilder; }
    Expression* read(uint32_t id) { return b().readRegister32(id, kPlainBits); }

    void exitTo(BasicBlock* successor)
    {
        AbstractOperation* e = context_->createNode(ExpressionType::BlockExit);
        e->successorType = 1;
        e->successor = successor;
        context_->currentExit = static_cast<AbstractSuccessor*>(e);
    }

    // Wraps the block: callee-saved registers kept, r12 the register block, EAX..EDI in r24..r31;
    // the exit enters the successor, whose code stores EAX..EDI and r3 back and returns.
    TargetAddress emitWrapperPrologue()
    {
        const Gpr r1(1), r3(3), r12(12);
        const TargetAddress entry = be().getCurrentAddress();
        be().emit(P::addi(r1, r1, -160));
        for (uint32_t r = 14; r < 32; ++r)
            be().emit(P::std_(Gpr(r), int32_t(8 * (r - 14)), r1));
        be().emit(P::mr(r12, r3));
        for (uint32_t i = 0; i < 8; ++i)
            be().emit(P::lwz(Gpr(24 + i), int32_t(4 * i), r12));
        return entry;
    }
    // The successor's code, then the wrapped block run on the register block.
    void finishWrapperAndRun(TargetAddress entry)
    {
        const Gpr r1(1), r3(3), r12(12);
        successor_->targetCodePtr = be().getCurrentAddress();
        be().emit(P::std_(r3, int32_t(4 * kExitSlot), r12));
        for (uint32_t i = 0; i < 8; ++i)
            be().emit(P::stw(Gpr(24 + i), int32_t(4 * i), r12));
        for (uint32_t r = 14; r < 32; ++r)
            be().emit(P::ld(Gpr(r), int32_t(8 * (r - 14)), r1));
        be().emit(P::addi(r1, r1, 160));
        be().emit(P::blr());
        be().S_link();
        ASSERT_TRUE(buffer_.ok());
        be().flushTargetCode(entry, be().getCurrentAddress() - entry);
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry));
        __asm__ volatile("" : : "r"(&d) : "memory");
        installSignalRaiseRecorder();
        runCatchingRaises(callableFrom<void (*)(SubjectRegisterBlock*)>(&d), &registers_);
    }

    void generateAndRun(bool ordered)
    {
        ::translationSettings.fullBlownBbGeneration = ordered;
        const TargetAddress entry = emitWrapperPrologue();
        controller_->beginCode(block_, false);
        controller_->generateBlock(block_, optimiser_.get());
        blockBytes_ = controller_->endBlock();
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        finishWrapperAndRun(entry);
    }
    // Only the IR is generated: enough to see a failure code.
    void generateOnly(bool ordered)
    {
        ::translationSettings.fullBlownBbGeneration = ordered;
        controller_->beginCode(block_, false);
        controller_->generateBlock(block_, optimiser_.get());
        controller_->endBlock();
    }
    uint64_t exitBlock() const { return registers_.slot64(kExitSlot); }

    static constexpr uint32_t kExitSlot = 60;
    static constexpr uint32_t kInitial[8] = {0x11111111, 0x00000022, 0x80000033, 0x00001044,
                                             0x00BFF000, 0x00BFF100, 0x12340000, 0xFEDCBA98};
    static constexpr size_t kCodeBytes = 1 << 16;
    std::unique_ptr<CodeGenController> controller_;
    ExecutableMemory memory_;
    TargetCodeBuffer buffer_;
    GenControllerRecord genControllerRecord_;
    std::unique_ptr<IRContext> context_;
    std::unique_ptr<IRBlockOptimiser> optimiser_;
    SubjectRegisterBlock registers_;
    uint64_t blockStorage_[16] = {}, successorStorage_[16] = {};
    BasicBlock* block_ = nullptr;
    BasicBlock* successor_ = nullptr;
    int32_t blockBytes_ = -1;
};
constexpr uint32_t CodeGenControllerTest::kInitial[8];

TEST_F(CodeGenControllerTest, TheControllerPublishesItsSingletons)
{
    ASSERT_NE(nullptr, genericRegisterManagement);
    EXPECT_EQ(glue::backEnd(), genericRegisterManagement->backEnd());
    EXPECT_EQ(controller_->traversal, traversalOrdering);
    ASSERT_NE(nullptr, codeGenFlagRecord);
    EXPECT_EQ(0, codeGenFlagRecord->plantingFirstExit);
    EXPECT_EQ(nullptr, controller_->shortCutCache) << "no short-cut cache from start-up";
    controller_.reset();
    EXPECT_EQ(nullptr, genericRegisterManagement) << "nothing names the freed objects";
    EXPECT_EQ(nullptr, traversalOrdering);
}

// EAX := EBX + ECX; ESI := EAX ^ EDX; EDX := 0x12345678; EDI := EDI - EAX; then the exit.
TEST_F(CodeGenControllerTest, AnArithmeticBlockLeavesItsRegistersByItsExitWithEitherDriver)
{
    for (bool ordered : {false, true}) {
        TearDown(); // a fresh controller, IR context and code buffer for each case
        SetUp();
        Expression* eax = read(0);
        Expression* ecx = read(1);
        Expression* edx = read(2);
        Expression* ebx = read(3);
        Expression* edi = read(7);
        b().setRegDef(0, b().makeAdd(kPlainBits, ebx, ecx));
        b().setRegDef(6, b().makeXor(kPlainBits, eax, edx));
        b().setRegDef(2, b().makeConstant(0x12345678));
        b().setRegDef(7, b().makeSubtract(kPlainBits, edi, eax));
        exitTo(successor_);
        generateAndRun(ordered);
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor_), exitBlock()) << ordered;
        EXPECT_EQ(kInitial[3] + kInitial[1], registers_.slot(0)) << ordered;
        EXPECT_EQ(kInitial[1], registers_.slot(1)) << ordered;
        EXPECT_EQ(0x12345678u, registers_.slot(2)) << ordered;
        EXPECT_EQ(kInitial[3], registers_.slot(3)) << ordered;
        EXPECT_EQ(kInitial[0] ^ kInitial[2], registers_.slot(6)) << ordered;
        EXPECT_EQ(kInitial[7] - kInitial[0], registers_.slot(7)) << ordered;
    }
}

TEST_F(CodeGenControllerTest, ABlockOfOnlyItsExitEntersTheSuccessor)
{
    for (bool ordered : {false, true}) {
        TearDown(); // a fresh controller, IR context and code buffer for each case
        SetUp();
        exitTo(successor_);
        generateAndRun(ordered);
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor_), exitBlock()) << ordered;
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(kInitial[i], registers_.slot(i)) << ordered;
    }
}

TEST_F(CodeGenControllerTest, WithoutCountdownOrCheckABlockHasNoPrologue)
{
    controller_->beginCode(block_, false);
    EXPECT_EQ(0, controller_->endBlock());
}

// 600 additions: the traversal array grows past its first 512 entries and is back at 512 after.
TEST_F(CodeGenControllerTest, ALongBlockIsScheduledWholeAndTheTraversalArrayShrinksBack)
{
    Expression* value = read(0);
    for (uint32_t i = 0; i < 600; ++i)
        value = b().makeAddImmediate(kPlainBits, value, 1);
    b().setRegDef(0, value);
    exitTo(successor_);
    generateAndRun(true);
    EXPECT_EQ(kInitial[0] + 600, registers_.slot(0));
    EXPECT_EQ(reinterpret_cast<uint64_t>(successor_), exitBlock());
    EXPECT_EQ(TraversalOrdering::kTraversalArrayStep, controller_->traversal->traversalCapacity());
}

// Two ordering pairs that contradict each other leave both nodes waiting for ever: the schedule
// must not silently drop them but fail the translation, which is then retried smaller.
TEST_F(CodeGenControllerTest, AnOrderingCycleFailsTheTranslationRecoverably)
{
    struct Case {
        bool groupBlock;
        uint32_t failure;
    } const cases[] = {
        {false, makeFailureCode(kAbstractTableFailureCategory, kTraversalFailureType)},
        {true, makeFailureCode(kBackEndLinkerFailureCategory, kTraversalFailureType)},
    };
    for (const Case& c : cases) {
        TearDown(); // a fresh controller, IR context and code buffer for each case
        SetUp();
        Expression* first = b().makeAdd(kPlainBits, read(3), read(1));
        Expression* second = b().makeSubtract(kPlainBits, read(7), read(0));
        b().setRegDef(0, first);
        b().setRegDef(7, second);
        context_->orderingPairs.append(first);
        context_->orderingPairs.append(second);
        context_->orderingPairs.append(second);
        context_->orderingPairs.append(first);
        exitTo(successor_);
        groupBlockCodeState.inProgress = c.groupBlock;
        generateOnly(true);
        EXPECT_EQ(c.failure, genControllerRecord->failureCode) << c.groupBlock;
        EXPECT_TRUE(controller_->traversal->readyList.isEmpty());
    }
}


// A group of two members through the controller: the first adds one to a state field and
// continues into the second, which copies the field into EAX and leaves the group. However the
// field travels (its home, a register carried from member to member, a register the prologue
// loads and keeps), the second member sees the new value and the field's home has it afterwards.
class GroupThroughControllerTest : public CodeGenControllerTest {
protected:
    void TearDown() override
    {
        INTER_BLOCK_REG_MAPPING = false;
        prologueLoadsWord = 0;
        currentGroupMember = nullptr;
        CodeGenControllerTest::TearDown();
    }
    GroupMemberRecord* newRecord(BasicBlock* block)
    {
        GroupMemberRecord* r = &records_[count_++];
        std::memset(r, 0, sizeof *r);
        r->block = block;
        r->flags = GroupMemberRecord::kMember;
        r->label = be().newLabel();
        for (uint32_t& e : r->registerMap)
            e = GroupMemberRecord::kNoTargetRegister;
        for (uint32_t& w : r->liveIn)
            w = ~0u;
        return r;
    }
    void nextBlock()
    {
        controller_->traversal->resetRecordPool();
        context_->codeGeneratorLists.clear();
        context_->releaseBlockMemory();
        context_->resetForBlock();
    }

    GroupMemberRecord records_[2];
    uint32_t count_ = 0;
    uint64_t secondStorage_[16] = {};
};

TEST_F(GroupThroughControllerTest, AFieldDefinedInOneMemberReachesTheNextByWhateverPath)
{
    constexpr uint32_t kField = 47;
    struct Row {
        bool mapping;
        uint32_t prologueLoads;
    } rows[] = {{false, 0}, {true, 0}, {false, 1}, {true, 1}, {true, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mapping " << row.mapping << ", prologue loads "
                                        << row.prologueLoads);
        TearDown();
        SetUp();
        count_ = 0;
        INTER_BLOCK_REG_MAPPING = row.mapping;
        prologueLoadsWord = row.prologueLoads;
        registers_.setSlot(kField, 0x1000);
        BasicBlock* second = reinterpret_cast<BasicBlock*>(secondStorage_);
        GroupMemberRecord* first = newRecord(block_);
        GroupMemberRecord* next = newRecord(second);
        first->firstSuccessor = next;
        first->use[kField >> 5] |= 1u << (kField & 31);
        first->definition[kField >> 5] |= 1u << (kField & 31);
        GroupMemberRecord* members[2] = {first, next};

        const TargetAddress entry = emitWrapperPrologue();
        controller_->beginCodeAtEntry(block_);
        const bool maps = row.mapping || row.prologueLoads != 0;
        groupBlockCodeState.inProgress = maps ? 1 : 0;
        groupBlockCodeState.members = members;
        groupBlockCodeState.memberCount = 2;
        BlockRegisterMap::applyAtBlockEntry();

        b().setRegDef(kField, b().makeAdd(kPlainBits, read(kField), b().makeConstant(1)));
        exitTo(second);
        controller_->generateBlockAtLabel(block_, first, optimiser_.get());
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        nextBlock();
        b().setRegDef(0, read(kField));
        exitTo(successor_);
        controller_->generateBlockAtLabel(second, next, optimiser_.get());
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        controller_->endBlock();
        EXPECT_EQ(maps, next->isSettled());
        EXPECT_EQ(row.prologueLoads != 0 ? 1u : 0u, groupBlockCodeState.reservedCount);
        groupBlockCodeState = GroupBlockCodeState();

        finishWrapperAndRun(entry);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor_), exitBlock());
        EXPECT_EQ(0x1001u, registers_.slot(0));
        EXPECT_EQ(0x1001u, registers_.slot(kField));
        for (uint32_t i = 1; i < 8; ++i)
            EXPECT_EQ(kInitial[i], registers_.slot(i));
    }
}

// A member that loops into itself adds a field to EAX, ECX times. A field it never writes is
// loaded once, before the loop head that its branch back returns to; one it writes is read in
// every round; without register maps no loop head is bound. Each sums what the arithmetic says.
TEST_F(GroupThroughControllerTest, ALoopingMemberLoadsAFieldItNeverWritesOnceBeforeItsLoopHead)
{
    constexpr uint32_t kField = 47, kRounds = 5, kStart = 7;
    struct Row {
        bool mapping;
        bool writesField;
        bool loopHead;
    } rows[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mapping " << row.mapping << ", writes the field "
                                        << row.writesField);
        TearDown();
        SetUp();
        count_ = 0;
        INTER_BLOCK_REG_MAPPING = row.mapping;
        registers_.setSlot(kField, kStart);
        registers_.setSlot(1, kRounds);
        GroupMemberRecord* loop = newRecord(block_);
        GroupMemberRecord* leave = newRecord(successor_);
        leave->flags = GroupMemberRecord::kExit;
        loop->firstSuccessor = loop;
        loop->secondSuccessor = leave;
        loop->use[kField >> 5] |= 1u << (kField & 31);
        if (row.writesField)
            loop->definition[kField >> 5] |= 1u << (kField & 31);
        GroupMemberRecord* members[1] = {loop};

        const TargetAddress entry = emitWrapperPrologue();
        controller_->beginCodeAtEntry(block_);
        groupBlockCodeState.inProgress = row.mapping ? 1 : 0;
        groupBlockCodeState.members = members;
        groupBlockCodeState.memberCount = 1;
        BlockRegisterMap::applyAtBlockEntry();
        const uint64_t headsBefore = BlockRegisterMap::loopHeadCount();
        const uint64_t returnsBefore = BlockRegisterMap::loopHeadReturnCount();

        Expression* field = read(kField);
        b().setRegDef(0, b().makeAdd(kPlainBits, read(0), field));
        Expression* ecx = b().makeSubtract(kPlainBits, read(1), b().makeConstant(1));
        b().setRegDef(1, ecx);
        if (row.writesField)
            b().setRegDef(kField, b().makeAdd(kPlainBits, field, b().makeConstant(1)));
        AbstractBranch* branch = b().makeConditionalBranch(
            b().makeNotEqualImmediate(kUnsigned, ecx, 0), 0x1000, nullptr, 0x2000, nullptr);
        for (uint32_t i = 0; i < branch->operandCount; ++i)
            branch->operands[i]->addUse();
        branch->useCount = 1;
        branch->successor = block_;
        branch->falseSuccessor = successor_;
        context_->currentExit = branch;
        const TargetAddress start = be().getCurrentAddress();
        controller_->generateBlockAtLabel(block_, loop, optimiser_.get());
        ASSERT_EQ(0u, genControllerRecord->failureCode);
        controller_->endBlock();
        const TargetAddress end = be().getCurrentAddress();
        EXPECT_EQ(row.loopHead ? 1u : 0u, BlockRegisterMap::loopHeadCount() - headsBefore);
        EXPECT_EQ(row.loopHead ? 1u : 0u, BlockRegisterMap::loopHeadReturnCount() - returnsBefore);
        groupBlockCodeState = GroupBlockCodeState();

        // The field's load (lwz rT, 4 * field(r12)) and where the branch back into the member
        // lands: after the load with a loop head, before it without.
        TargetAddress load = 0, back = 0;
        for (TargetAddress a = start; a < end; a += 4) {
            const uint32_t w = *reinterpret_cast<const uint32_t*>(a);
            if ((w >> 26) == 32 && ((w >> 16) & 31) == 12 && (w & 0xffff) == 4 * kField)
                load = a;
            int64_t displacement = 0;
            if ((w >> 26) == 18)
                displacement = int32_t(w << 6) >> 6 & ~3;
            else if ((w >> 26) == 16)
                displacement = int16_t(w & 0xfffc);
            if (displacement < 0)
                back = a + displacement;
        }
        ASSERT_NE(0u, load);
        ASSERT_NE(0u, back) << "the member branches back into itself";
        EXPECT_EQ(row.loopHead, back > load);

        finishWrapperAndRun(entry);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor_), exitBlock());
        const uint32_t added = row.writesField ? kRounds * kStart + kRounds * (kRounds - 1) / 2
                                               : kRounds * kStart;
        EXPECT_EQ(kInitial[0] + added, registers_.slot(0));
        EXPECT_EQ(0u, registers_.slot(1));
        EXPECT_EQ(row.writesField ? kStart + kRounds : kStart, registers_.slot(kField));
    }
}

} // namespace
