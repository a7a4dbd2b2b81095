// The front end over real IR: operand expressions and segments, and the block driver's ends,
// faults, extension and saved code.
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"
#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86FrontEnd.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "X86DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Drives the x86 front end over hand-assembled bytes and checks the IR, the lazy-state word and
// the block record it leaves. A fixture wires an IR context, a byte reader, an operation table and
// test services into a constructor; a test then builds a whole block, or decodes one instruction
// and calls the lazy state directly. Entry words, switches and operation slots have to be set
// before the build that uses them. Expressions are compared by pointer, so expected nodes must
// come from the shared builder while the same IR context is installed. Further tests read code
// through the mapper's page tables.
constexpr uint32_t kStart = 0x08049000;

// Blocks are opaque to the front end: any distinct storage will do.
class FakeDirectory : public IRBlockDirectory {
public:
    BasicBlock* findOrCreateBlock(uint32_t address, uint64_t modeKey) override
    {
        // operator[] inserts an empty pointer for a new key, so the null test below tells create
        // from find. The same address and mode key give the same block for as long as the
        // directory lives.
        auto& slot = blocks_[{address, modeKey}];
        if (!slot)
            slot.reset(new char[8]);
        // Just the identity of the pointer counts: eight bytes are no BasicBlock, so a field must
        // not be read through it.
        return reinterpret_cast<BasicBlock*>(slot.get());
    }
    BasicBlock* getFlushBlock() override { return reinterpret_cast<BasicBlock*>(flush_); }
    bool isTraced(BasicBlock*) override { return false; }
    bool endsInComputedBranch(BasicBlock*) override { return false; }
    void markComputedBranch(BasicBlock*) override {}
    void ensureLinkRecord(BasicBlock*, uint64_t) override {}

private:
    char flush_[8];
    std::map<std::pair<uint32_t, uint64_t>, std::unique_ptr<char[]>> blocks_;
};

// The answers a test can switch before it builds. Both default to false, and saved code reaches
// storeSubjectCode in the tests that set keepCode.
class TestServices : public X86TranslationServices {
public:
    bool wantsSubjectCodeCopy() override { return keepCode; }
    bool orderedLoads() override { return ordered; }
    void storeSubjectCode(BasicBlock*, const X86CodeRecorder& recorder) override
    {
        // Cleared first, so the list describes the last block stored. Start and length are copied
        // as pairs and stay valid whatever becomes of the recorder.
        chunks.clear();
        for (const X86CodeRecorder::Chunk* c = recorder.firstChunk(); c; c = c->next)
            chunks.push_back({c->start, c->used});
    }

    bool keepCode = false;
    bool ordered = false;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
};

// Installed for one test: remembers the precise points the front end notes.
class RecordingTable : public ClassicRectificationTable {
public:
    // The initializer saves the installed table before the body replaces it; the destructor puts
    // it back. Two such tables would have to be destroyed in reverse order of creation.
    RecordingTable() : installed_(subjectRectificationTable) { subjectRectificationTable = this; }
    ~RecordingTable() override { subjectRectificationTable = installed_; }
    void notePrecisePoint(SubjectExecutionState state) override
    {
        recordedStates.push_back(state.subjectAddress());
    }
    std::vector<uint32_t> recordedStates;

private:
    SubjectRectificationTable* installed_;
};

// Operation slots hold plain functions without captures, so the count has to live outside the
// fixture. SetUp zeroes it for each test.
int movCalls = 0;
void countingMove(X86IRConstructor&, X86Instruction&, X86FlagManagement*) { ++movCalls; }

// A JMP rel as its operation will build it: through the lazy state's jump.
void jumpToTarget(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // Operand 0 is the target, already relative to the end of the instruction: EB 02 at kStart + 1
    // gives kStart + 5. For a constant target the lazy state can let the block go on there instead
    // of ending.
    c.lazyState.jump(in, c.operandValues.getOperandExpression(0));
}

// Jcc on a condition the block cannot know: the value of EAX.
void jumpIfEax(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // The arguments are condition, taken target and fall-through address. For 74 10 at kStart + 1
    // the last two are kStart + 0x13 and kStart + 3.
    c.lazyState.conditionalJump(in, c.lazyState.loadRegister(REG_EAX, 0),
                                c.operandValues.getOperandExpression(0),
                                expressionBuilder.makeConstant(in.address + in.length));
}

// LOOP as its operation will build it.
void loopOnEcx(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // The count register is passed by number because loopJump itself writes the decremented value
    // back to it.
    c.lazyState.loopJump(in, REG_ECX, c.operandValues.getOperandExpression(0),
                         expressionBuilder.makeConstant(in.address + in.length), in.subOperation, true);
}

// POPF changes modes the next block depends on.
void changeMode(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    // Raises the flag and ends nothing itself; the driver turns the block's end into a computed
    // exit afterwards.
    c.lazyState.modeChanged = true;
}

class FrontEndBlocks : public ::testing::Test {
protected:
    // Also called by hand in the middle of a test that needs a clean IR context for each of its
    // cases, so it must bear being run twice before one TearDown.
    void SetUp() override
    {
        setFrontEndDefaultSwitchValues();
        // Saved separately because one test changes it to get 80-bit registers. TearDown writes it
        // back after the switch defaults, so the saved value has the last word.
        savedPrecision = X87_PRECISION_TYPE;
        freshContext();
        movCalls = 0;
    }
    void TearDown() override
    {
        // The builder is global and outlives the fixture, whose IR context is freed soon after
        // this; it must not keep the old pointer.
        expressionBuilder.irContext = nullptr;
        setFrontEndDefaultSwitchValues();
        X87_PRECISION_TYPE = savedPrecision;
    }

    // Builds the block at kStart over the given code.
    void build(std::vector<uint8_t> code, int limit = 200, uint32_t codeBase = kStart,
               ThreadContext* thread = nullptr)
    {
        // Set before the objects below are made, so that the new build sees it. Zero means no
        // limit: sixteen NOPs then give sixteen instructions.
        FE_OPT_MAXINSTRUCTIONS = limit;
        reader.reset(new ArrayCodeReader(codeBase, std::move(code)));
        context.reset(new X86IRConstructorContext);
        // The constructor receives the context by pointer and has to exist before buildBlock,
        // which decodes through it. It borrows the reader, table and services, which the fixture
        // keeps alive.
        constructor.reset(new X86IRConstructor(context.get(), &host, &services, reader.get()));
        // The block starts at kStart whatever codeBase is; a codeBase of kStart - 1 makes the byte
        // before the block readable. The entry word is whatever the test left in
        // blockRecord.stateWord.
        context->buildBlock(thread, block(), kStart, ir.get(), nullptr);
    }
    // Decodes one instruction at kStart with the operand expressions built.
    X86Instruction& decodeOne(std::vector<uint8_t> code, uint64_t word = 0)
    {
        // Unlike build, this overwrites the entry word, with 0 unless the test passes one. Setting
        // blockRecord.stateWord beforehand has no effect here.
        blockRecord.stateWord = word;
        reader.reset(new ArrayCodeReader(kStart, std::move(code)));
        context.reset(new X86IRConstructorContext);
        constructor.reset(new X86IRConstructor(context.get(), &host, &services, reader.get()));
        // Starting the block loads the entry word into the lazy state, which the choice of segment
        // bases and the x87 mode rest on, so it comes before decoding.
        context->startBlock(kStart, block(), nullptr);
        constructor->operandValues.reset();
        constructor->decodeInstruction(kStart);
        // The reference points into the current constructor and dangles after the next decodeOne
        // or build. A test that decodes twice must finish with the first instruction before the
        // second call.
        return constructor->instruction;
    }
    BasicBlock* block() { return &blockRecord; }
    void freshContext()
    {
        // Frees the nodes of the earlier context, so expressions built before this call must not
        // be used after it. The directory and the global builder both have to be pointed at the
        // new context. Neither build nor decodeOne does this: nodes are shared across several
        // decodes in one test.
        ir.reset(new IRContext);
        ir->blockDirectory = &directory;
        expressionBuilder.irContext = ir.get();
    }
    AbstractSuccessor* exit() { return ir->currentExit; }
    static GenericExpressionInterfaceIRMkI& b() { return expressionBuilder; }
    Expression* reg(uint32_t r) { return b().readRegister32(r, kPlainBits); }

    // Members are destroyed from the bottom up, so the constructor goes before the context, reader
    // and table it points to, and the IR context before its directory. Keep that order when adding
    // one.
    FakeDirectory directory;
    std::unique_ptr<IRContext> ir;
    TestServices services;
    X86OperationTable host;
    std::unique_ptr<ArrayCodeReader> reader;
    std::unique_ptr<X86IRConstructorContext> context;
    std::unique_ptr<X86IRConstructor> constructor;
    BasicBlock blockRecord{};
    uint32_t savedPrecision = 0;
};

TEST_F(FrontEndBlocks, EspPlusDisplacementIsAddressedInSS)
{
    // MOV EAX, [ESP + 8]: ModRM 44 asks for a SIB byte and an 8-bit displacement, and SIB 24 names
    // ESP as base with no index. Operand 1 is the source.
    decodeOne({0x8B, 0x44, 0x24, 0x08});
    X86OperandValues& v = constructor->operandValues;
    EXPECT_EQ(v.getOperandExpression(1), b().makeAdd(kPlainBits, reg(REG_ESP), b().makeConstant(8)));
    EXPECT_EQ(v.currentSegment, uint32_t(REG_SS));
}

TEST_F(FrontEndBlocks, SegmentChoiceFollowsTheBaseRegister)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t segment;
    } cases[] = {
        {{0x8B, 0x45, 0x08}, REG_SS},             // EBP + 8
        {{0x3E, 0x8B, 0x45, 0x08}, REG_DS},       // an override keeps DS
        {{0x8B, 0x05, 1, 2, 3, 4}, REG_DS},       // absolute
        {{0x67, 0x8B, 0x46, 0x02}, REG_SS},       // BP + 2
        {{0x67, 0x8B, 0x06, 0x34, 0x12}, REG_DS}, // absolute 16-bit
        {{0x8B, 0x04, 0x2C}, REG_SS},             // [esp + ebp]
        {{0x64, 0x8B, 0x00}, REG_FS},
    };
    // The base decides, not the index: SIB 2C has base ESP and index EBP. ModRM 05, and 06 with
    // 16-bit addressing, sit where EBP and BP would be with a displacement, but mean a bare
    // address and so stay in DS. A prefix beats both rules.
    for (const Case& c : cases) {
        decodeOne(c.bytes);
        EXPECT_EQ(constructor->operandValues.currentSegment, c.segment) << std::hex << int(c.bytes[0]);
    }
    // With neither base nor index the operand is the displacement alone, read low byte first, and
    // folds to a constant.
    decodeOne({0x8B, 0x05, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(constructor->operandValues.getOperandExpression(1), b().makeConstant(0x12345678));
}

TEST_F(FrontEndBlocks, SixteenBitAddressesWrapWithin64K)
{
    decodeOne({0x67, 0x8B, 0x46, 0x02});
    // Both masks are needed. The inner one drops the upper half of EBP, the outer one the carry of
    // the sum: BP = 0xFFFF plus 2 is 0x10001, which must address 0x0001.
    Expression* expected = b().makeAndImmediate(
        kPlainBits,
        b().makeAdd(kPlainBits, b().makeAndImmediate(kPlainBits, reg(REG_EBP), 0xFFFF),
                    b().makeConstant(2)),
        0xFFFF);
    EXPECT_EQ(constructor->operandValues.getOperandExpression(1), expected);
}

TEST_F(FrontEndBlocks, SegmentBasesAreAddedOnlyWhereTheyCanBeNonZero)
{
    decodeOne({0x8B, 0x03}); // DS, word bit 49 clear
    X86OperandValues& v = constructor->operandValues;
    X86Instruction& in = constructor->instruction;
    // A clear mark means a base of zero, so the address is the bare register with no addition in
    // the IR.
    EXPECT_EQ(v.operandAddress(in, 1), reg(REG_EBX));
    // The block depends on DS's mark whether it is set or not.
    EXPECT_FALSE(constructor->lazyState.maskWord & (1ull << 49));

    // Bits 46 to 49 of the word mark ES, CS, SS and DS in turn as possibly having a base. With the
    // DS bit set the base is added as a register read, since its value is not known while the
    // block is built.
    decodeOne({0x8B, 0x03}, 1ull << 49);
    EXPECT_EQ(constructor->operandValues.operandAddress(constructor->instruction, 1),
              b().makeAdd(kPlainBits, reg(REG_EBX), reg(REG_DS_BASE)));
    EXPECT_FALSE(constructor->lazyState.maskWord & (1ull << 49));

    // The entry word is 0 here, yet the base is added: for GS no mark is consulted.
    decodeOne({0x65, 0x8B, 0x03}); // GS always has a base
    EXPECT_EQ(constructor->operandValues.operandAddress(constructor->instruction, 1),
              b().makeAdd(kPlainBits, reg(REG_EBX), reg(REG_GS_BASE)));
}

TEST_F(FrontEndBlocks, SixteenBitJumpAddsTheCodeSegmentBaseWhenItMayBeNonZero)
{
    // The instruction is four bytes long, so the target is kStart + 4 + 0x10 = 0x08049014, cut to
    // 16 bits: 0x9014.
    decodeOne({0x66, 0xE9, 0x10, 0x00});
    EXPECT_EQ(constructor->operandValues.getOperandExpression(0),
              b().makeConstant((kStart + 4 + 0x10) & 0xFFFF));
    // Bit 47 marks a CS base. The base is a run-time value, so the target can no longer fold to a
    // constant.
    decodeOne({0x66, 0xE9, 0x10, 0x00}, 1ull << 47);
    EXPECT_FALSE(constructor->operandValues.getOperandExpression(0)->isConstant());
}

TEST_F(FrontEndBlocks, FirstMemoryAccessRecordsTheInstructionState)
{
    // Has to be installed before the operand is read, since the precise point is noted during that
    // read.
    RecordingTable table;
    X86Instruction& in = decodeOne({0x8B, 0x03});
    constructor->lazyState.startInstruction(in.address, 0);
    constructor->operandValues.getOperand(in, 1, 0);
    // The second read of the same operand must add no second entry: the expected list holds kStart
    // once.
    constructor->operandValues.getOperand(in, 1, 0);
    EXPECT_EQ(table.recordedStates, std::vector<uint32_t>{kStart});
}

TEST_F(FrontEndBlocks, OrderedLoadsKeepTheirPlace)
{
    // The buffer holds two loads, but one call decodes just the first.
    X86Instruction& in = decodeOne({0x8B, 0x03, 0x8B, 0x0B});
    Expression* plain = constructor->operandValues.getOperand(in, 1, 0);
    EXPECT_FALSE(plain->hasFlag(NodeFlag::OrderedMemory));
    services.ordered = true;
    // ModRM 0E reads through ESI where the first load used EBX. A different address means the
    // plain node made earlier cannot be found again and returned without the flag.
    X86Instruction& second = decodeOne({0x8B, 0x0E});
    Expression* ordered = constructor->operandValues.getOperand(second, 1, 0);
    EXPECT_TRUE(ordered->hasFlag(NodeFlag::OrderedMemory));
    ASSERT_GE(ir->loadStores.count, 1u);
    // An ordered load is also entered in the list of loads and stores, here as its newest entry;
    // the list is what keeps it in sequence with other accesses.
    EXPECT_EQ(ir->loadStores.items[ir->loadStores.count - 1], ordered);
}

TEST_F(FrontEndBlocks, InstructionLimitEndsWithADirectExit)
{
    // More code is supplied than the limit allows, so it is the limit that stops the block, after
    // the NOPs at kStart to kStart + 2.
    build(std::vector<uint8_t>(16, 0x90), 3);
    EXPECT_EQ(constructor->instructionCount, 3u);
    EXPECT_EQ(context->endKind, uint32_t(X86E_FALL_THROUGH));
    ASSERT_NE(exit(), nullptr);
    EXPECT_EQ(exit()->trueTarget, kStart + 3);
}

TEST_F(FrontEndBlocks, DecodingStopsAtThePartitionBound)
{
    if (!threadManager)
        threadManager = new ThreadManager(); // the pool locks on behalf of the calling thread
    ThreadContext thread(false);
    // The second argument is the last address inside the partition, not one past it. With kStart +
    // 1 the NOPs at kStart and kStart + 1 are taken, and decoding stops at kStart + 2.
    Partition* partition =
        new Partition(kStart - 0x1000, kStart + 1, 0, new (SIZE_CLASS_XSMALL, 0) TaggedMemoryPool(), nullptr);
    thread.cachedPartition = partition;
    build(std::vector<uint8_t>(16, 0x90), 0, kStart, &thread);
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(exit()->trueTarget, kStart + 2);
    // A thread gathering a group block holds no one partition: the code's end stops it.
    thread.cachedPartition = ThreadManager::kAnyPartition;
    build(std::vector<uint8_t>(16, 0x90), 0, kStart, &thread);
    // No limit and no partition apply, so the reader refusing kStart + 16 is the one stop left.
    EXPECT_EQ(constructor->instructionCount, 16u);
    // Cleared before the delete, so the thread does not hold a freed partition when it is
    // destroyed at the end of the test.
    thread.cachedPartition = nullptr;
    delete partition;
}

// The illegal-instruction substitute raises SIGILL with the state at the instruction.
TEST_F(FrontEndBlocks, IllegalInstructionEndsTheBlockAtItself)
{
    build({0x90, 0x0F, 0x0B, 0x90, 0x90}, 0);
    // The illegal instruction counts as well: one NOP and UD2. The two NOPs after it are not
    // decoded although there is no limit.
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(ir->pendingBlockHelper, &subst_IllegalInst);
    // Checking isConstant first matters: constantValue means something just for a constant node,
    // and a failed ASSERT leaves the test before reading it.
    ASSERT_TRUE(ir->getPendingDefinitionValue(REG_EIP)->isConstant());
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EIP)->constantValue(), kStart + 1);
    EXPECT_EQ(constructor->instruction.address, kStart + 1);
    EXPECT_TRUE(constructor->instruction.restartAtInstruction);
}

TEST_F(FrontEndBlocks, LockedMoveIsIllegalAndNeverRuns)
{
    // F0 89 03 is a locked MOV to [EBX], a form x86 does not allow. The counting operation sits in
    // the slot to show that the illegal-instruction path is taken before the operation would be
    // called.
    host.slots[X86I_MOV] = countingMove;
    build({0xF0, 0x89, 0x03, 0x90}, 0);
    EXPECT_EQ(movCalls, 0);
    EXPECT_EQ(ir->pendingBlockHelper, &subst_IllegalInst);
    EXPECT_EQ(constructor->instructionCount, 1u);
}

TEST_F(FrontEndBlocks, UnreadableCodeEndsTheBlockBeforeIt)
{
    build({0x90, 0x90, 0x8B}, 0); // the MOV's ModRM lies beyond readable memory
    // No fault is planted, because two good instructions come first and must run. The block exits
    // to the start of the unreadable instruction; a block built there has no instruction before
    // the fault and reports it, as the next test shows.
    EXPECT_EQ(constructor->plantedFault, X86R_NONE);
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(context->endKind, uint32_t(X86E_FALL_THROUGH));
    EXPECT_EQ(exit()->trueTarget, kStart + 2);
}

TEST_F(FrontEndBlocks, UnreadableFirstInstructionRaisesAPageFaultThere)
{
    // E8 starts a CALL with a 32-bit displacement, five bytes in all, and just two are readable.
    build({0xE8, 0x00}, 0);
    EXPECT_EQ(context->endKind, uint32_t(X86E_RUN_LOOP));
    EXPECT_EQ(constructor->plantedFault, X86R_PAGE_FAULT);
    // The two addresses differ: the fault names the first byte that could not be read, kStart + 2,
    // while the instruction keeps its own start, kStart.
    EXPECT_EQ(constructor->plantedFaultAddress, kStart + 2);
    EXPECT_EQ(constructor->instruction.address, kStart);
}

TEST_F(FrontEndBlocks, OverLongInstructionRaisesAGeneralProtectionFault)
{
    // An x86 instruction may have at most 15 bytes. Sixteen prefixes pass that, and the NOP added
    // after them keeps the code readable, so the length raises the fault and not the end of the
    // buffer.
    std::vector<uint8_t> code(16, 0x66);
    code.push_back(0x90);
    build(code, 0);
    EXPECT_EQ(ir->pendingBlockHelper, &subst_CPLViolation);
    ASSERT_TRUE(ir->getPendingDefinitionValue(REG_EIP)->isConstant());
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EIP)->constantValue(), kStart);
}

// SGDT is a store like any other: the block goes on after it.
TEST_F(FrontEndBlocks, SgdtDoesNotEndTheBlock)
{
    // 0F 01 05 with a 32-bit address is one instruction of seven bytes, so the count is NOP, SGDT,
    // NOP.
    build({0x90, 0x0F, 0x01, 0x05, 1, 2, 3, 4, 0x90}, 3);
    EXPECT_EQ(constructor->instructionCount, 3u);
}

TEST_F(FrontEndBlocks, FlagSettingInstructionsAreGivenToTheFlagManager)
{
    // CMP EAX, EAX; NOP: the block leaves a 32-bit sub with both operands still in EAX.
    build({0x39, 0xC0, 0x90}, 2);
    // Bits 38 to 42 hold the operation, 36 and 37 the size, 21 to 23 the first operand and 18 to
    // 20 the second. The operand fields use different codes: EAX is 0 in the first and 6 in the
    // second here.
    uint64_t word = context->lazyFlagsWord;
    EXPECT_EQ((word >> 38) & 31, 1u);
    EXPECT_EQ((word >> 36) & 3, 0u);
    EXPECT_EQ((word >> 21) & 7, 0u);
    EXPECT_EQ((word >> 18) & 7, 6u);
}

TEST_F(FrontEndBlocks, ConstantJumpExtendsTheBlockAndItsSavedCode)
{
    host.slots[X86I_JMP] = jumpToTarget;
    services.keepCode = true;
    // NOP; JMP +2; two bytes skipped; NOP NOP ...
    build({0x90, 0xEB, 0x02, 0xCC, 0xCC, 0x90, 0x90, 0x90}, 4);
    // The NOP, the JMP and the NOPs at kStart + 5 and kStart + 6 make four, so the exit is kStart
    // + 7. Following the jump does not use up the limit faster.
    EXPECT_EQ(constructor->instructionCount, 4u);
    EXPECT_EQ(exit()->trueTarget, kStart + 7);
    ASSERT_EQ(services.chunks.size(), 2u);
    // The first chunk is 90 EB 02 and the second the two NOPs at the target. The CC bytes jumped
    // over are not saved, so the saved code is what the block decoded.
    EXPECT_EQ(services.chunks[0], std::make_pair(kStart, 3u));
    EXPECT_EQ(services.chunks[1], std::make_pair(kStart + 5, 2u));
}

TEST_F(FrontEndBlocks, JumpToTheNextInstructionKeepsOneChunk)
{
    host.slots[X86I_JMP] = jumpToTarget;
    services.keepCode = true;
    // EB 00 jumps to kStart + 2, the address right after itself. Chunks split on a gap in
    // addresses and not on a jump, so two bytes of JMP and two NOPs make one chunk of four.
    build({0xEB, 0x00, 0x90, 0x90}, 3);
    ASSERT_EQ(services.chunks.size(), 1u);
    EXPECT_EQ(services.chunks[0], std::make_pair(kStart, 4u));
}

TEST_F(FrontEndBlocks, ComputedJumpWithoutExtensionEndsTheBlock)
{
    // With extension off even a constant target ends the block. TearDown puts the default back.
    FE_EXTENDED_BLOCK = false;
    host.slots[X86I_JMP] = jumpToTarget;
    blockRecord.stateWord = 1ull << 49;
    build({0x90, 0xEB, 0x02, 0xCC, 0xCC, 0x90}, 0);
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(context->endKind, uint32_t(X86E_JUMP));
    // The JMP ends at kStart + 3, and its displacement of 2 gives kStart + 5. The target becomes
    // the exit instead of the next address to decode.
    EXPECT_EQ(exit()->trueTarget, kStart + 5);
    EXPECT_EQ(exit()->trueModeWord, 1ull << 49); // the successor starts in the block's state
}

TEST_F(FrontEndBlocks, UnknownConditionEndsTheBlockWithATwoWayExit)
{
    host.slots[X86I_JCC] = jumpIfEax;
    build({0x90, 0x74, 0x10, 0x90}, 0);
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(context->endKind, uint32_t(X86E_CONDITIONAL));
    // The block offset of the Jcc is 1 and its length 2, so both addresses count from kStart + 3:
    // the taken one adds the displacement, the other is that address itself.
    EXPECT_EQ(context->targetAddress, kStart + 3 + 0x10);
    EXPECT_EQ(context->fallThroughAddress, kStart + 3);
    EXPECT_TRUE(constructor->instruction.blockEnd);
}

TEST_F(FrontEndBlocks, LoopDecrementsTheCountAndBranchesOnIt)
{
    host.slots[X86I_LOOP] = loopOnEcx;
    // Adding 0xFFFFFFFF is subtracting 1 modulo 2^32. The node is built beforehand in the same IR
    // context, so the build is expected to arrive at this very pointer.
    Expression* decremented = b().makeAddImmediate(kPlainBits, reg(REG_ECX), 0xFFFFFFFFu);
    // FE is -2 and the LOOP is two bytes long, so it branches to itself: kStart + 2 - 2.
    build({0xE2, 0xFE}, 0);
    EXPECT_EQ(context->endKind, uint32_t(X86E_CONDITIONAL));
    EXPECT_EQ(context->targetAddress, kStart);
    // The test is on the value after the decrement, as x86 requires: ECX = 1 falls through and ECX
    // = 0 wraps and branches.
    EXPECT_EQ(context->exitExpression, b().makeNotEqualImmediate(kPlainBits, decremented, 0));
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_ECX), decremented);
}

TEST_F(FrontEndBlocks, ModeChangeEndsWithAComputedExitToTheNextAddress)
{
    host.slots[X86I_POPF] = changeMode;
    build({0x90, 0x9D, 0x90}, 2);
    // The next address is known, yet the exit is computed and not direct. A direct exit would fix
    // the successor, whose mode is decided only at run time.
    EXPECT_EQ(context->endKind, uint32_t(X86E_COMPUTED));
    EXPECT_EQ(context->exitExpression, b().makeConstant(kStart + 2));
    // The kind of exit is noted on the block record too, which outlives the context that built it.
    EXPECT_TRUE(blockRecord.flags & kBlockComputedExit);
}

// PUSH EAX as its operation will build it.
void pushEax(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    X86LazyState& s = c.lazyState;
    // pushStore takes the value, its width and the old ESP, and returns the pointer to store back
    // as the new ESP. Without the outer store the push would write memory and leave the stack
    // where it was.
    s.storeRegister(REG_ESP, s.pushStore(s.loadRegister(REG_EAX, 0), 32, s.loadRegister(REG_ESP, 0)));
}

TEST_F(FrontEndBlocks, BlockRecordsWhichEntryBitsItDependsOn)
{
    host.slots[X86I_PUSH] = pushEax;
    const uint64_t entry = kWordStack16;
    blockRecord.stateWord = entry;
    build({0x90, 0x50, 0x90}, 3); // the 16-bit stack and SS now matter
    // A bit set in stateMask is one the block ignores; a cleared bit must equal the entry word.
    // The push clears two: the stack size, which decides how ESP wraps, and bit 48, the SS base.
    EXPECT_EQ(blockRecord.stateMask, kWordBlockStartMask & ~kWordStack16 & ~(1ull << 48));
    // Nothing here goes through DS, so a request that differs in bit 49 may still run this block.
    EXPECT_TRUE(blockRecord.matchesState(entry | (1ull << 49)));
    EXPECT_FALSE(blockRecord.matchesState(entry & ~kWordStack16));
    // The x87 mode is refused although the block has no x87 code, so its bit is one that even an
    // untouched start mask compares.
    EXPECT_FALSE(blockRecord.matchesState(entry | kWordX87Extended));
}

// MOV ECX,[EAX] as its operation builds the access.
void loadThroughDs(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    X86LazyState& s = c.lazyState;
    // Builds the address from EAX and names DS itself instead of using the decoded operands, so it
    // fits just the ModRM byte 08 that its test supplies.
    s.storeRegister(REG_ECX, s.load(s.loadRegister(REG_EAX, 0), REG_DS, 32, 0));
}

// A block made for a flat DS and a 32-bit stack adds no base and wraps no stack pointer: it must
// not run for a DS with a base or a 16-bit stack.
TEST_F(FrontEndBlocks, BlockMadeForFlatSegmentsDependsOnThem)
{
    host.slots[X86I_PUSH] = pushEax;
    host.slots[X86I_MOV] = loadThroughDs;
    blockRecord.stateWord = 0;
    // Both operations find their segment flat and add nothing to the IR. The dependence comes from
    // having asked: omitting a base is right just as long as the base stays zero.
    build({0x8B, 0x08, 0x50}, 2);
    EXPECT_FALSE(blockRecord.matchesState(1ull << 49)) << "DS with a base";
    EXPECT_FALSE(blockRecord.matchesState(1ull << 48)) << "SS with a base";
    EXPECT_FALSE(blockRecord.matchesState(kWordStack16)) << "a 16-bit stack";
    EXPECT_TRUE(blockRecord.matchesState(1ull << 46)) << "ES is not used";
}

// The same bytes are other instructions in 16-bit code: a block decoded in one code size never
// answers a request in the other, even when it uses nothing else of the word.
TEST_F(FrontEndBlocks, BlockDependsOnTheCodeSizeItWasDecodedIn)
{
    for (uint64_t entry : {uint64_t(0), kWordSize16}) {
        // Each pass needs its own IR context, otherwise the definitions pending from the first
        // block would still be there for the second.
        freshContext();
        blockRecord.stateWord = entry;
        build({0x90, 0x90}, 2);
        EXPECT_TRUE(blockRecord.matchesState(entry));
        // XOR flips the code-size bit alone, so a refusal can have no other cause. Both directions
        // are tried: 32-bit block with 16-bit request, and the reverse.
        EXPECT_FALSE(blockRecord.matchesState(entry ^ kWordSize16)) << "entry " << entry;
    }
}

TEST_F(FrontEndBlocks, BlockMarkedAsAnUnimplementedFunctionEndsTheProcess)
{
    blockRecord.stateWord = 1ull << 50;
    // The build runs in a child process, so its exit does not stop the test run and the fixture
    // here stays as it was.
    EXPECT_EXIT(build({0x90, 0x90}, 2), ::testing::ExitedWithCode(1), "Function not implemented");
}

TEST_F(FrontEndBlocks, SingleInstructionStartDecodesOneInstructionFromTheByteBefore)
{
    blockRecord.stateWord = kWordSingleInstruction;
    // The code begins one byte early, at kStart - 1. The single instruction is decoded from there,
    // has one byte, and so leaves to kStart itself.
    build({0x90, 0x90, 0x90, 0x90}, 0, kStart - 1);
    EXPECT_EQ(constructor->plantedFault, X86R_NONE);
    EXPECT_EQ(constructor->instructionCount, 1u);
    EXPECT_EQ(exit()->trueTarget, kStart);
}

TEST_F(FrontEndBlocks, SingleInstructionStartAfterAStringCompareIsNotOne)
{
    blockRecord.stateWord = kWordSingleInstruction;
    // A6 is a string compare. Found in the byte before, it makes the start an ordinary one: the
    // three NOPs from kStart are decoded up to the end of the buffer, and the single-instruction
    // bit is dropped from the word.
    build({0xA6, 0x90, 0x90, 0x90}, 0, kStart - 1);
    EXPECT_EQ(constructor->instructionCount, 3u);
    EXPECT_FALSE(constructor->lazyState.word & kWordSingleInstruction);
}

TEST_F(FrontEndBlocks, SingleInstructionStartNeverReadsAnUnreadableByteBefore)
{
    blockRecord.stateWord = kWordSingleInstruction;
    build({0x90, 0x90}, 0);
    // The reader has nothing below kStart. The fault therefore names kStart - 1, although the code
    // at kStart itself could be read.
    EXPECT_EQ(constructor->plantedFault, X86R_PAGE_FAULT);
    EXPECT_EQ(constructor->plantedFaultAddress, kStart - 1);
}

TEST_F(FrontEndBlocks, SegmentOverrideWithLimitCheckingFaultsOnTheSecondPrefix)
{
    // Two loads with an FS and a GS prefix, three bytes each. The first goes through; the second
    // ends the block at kStart + 3 and is counted, which gives two.
    FE_ENABLE_SEGMENT_LIMIT_CHECKING = true;
    build({0x64, 0x8B, 0x00, 0x65, 0x8B, 0x00, 0x90}, 0);
    EXPECT_EQ(constructor->instructionCount, 2u);
    EXPECT_EQ(ir->pendingBlockHelper, &subst_CPLViolation);
    ASSERT_TRUE(ir->getPendingDefinitionValue(REG_EIP)->isConstant());
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EIP)->constantValue(), kStart + 3);
    EXPECT_EQ(constructor->instruction.address, kStart + 3);
    // Just the prefix byte has been consumed when the fault is raised; opcode and ModRM are not
    // part of this instruction.
    EXPECT_EQ(constructor->instruction.length, 1);
    // The first prefix must not leave its pending mark behind in the word that describes the state
    // at the fault.
    EXPECT_FALSE(constructor->lazyState.word & kWordOverridePending);
}

TEST_F(FrontEndBlocks, LookAheadStopsBeforeAnX87ConditionCodeInstruction)
{
    // An x87 operation that asks to look ahead: the FCOM after it ends the block.
    host.slots[X86I_FLD] = [](X86IRConstructor& c, X86Instruction&, X86FlagManagement*) {
        // Sets the request and does nothing else; the driver acts on it after the operation
        // returns.
        c.lookAhead = 1;
    };
    build({0xD9, 0xC0, 0xD8, 0xD1, 0x90}, 0);
    // D9 C0 is the FLD and D8 D1 the FCOM. No limit is set, so the look-ahead is what keeps the
    // FCOM out and makes the exit kStart + 2, where the next block begins with it.
    EXPECT_EQ(constructor->instructionCount, 1u);
    EXPECT_EQ(exit()->trueTarget, kStart + 2);
}

TEST_F(FrontEndBlocks, PartialRegisterWritesMergeIntoTheFullRegister)
{
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    // 0xFFFF00FF clears bits 8 to 15 of EAX and the new byte is shifted there: 2 becomes 0x200.
    // The merge happens at the write, since this test does not turn on FE_OPT_REGS.
    Expression* expected = b().makeOr(
        kPlainBits, b().makeAndImmediate(kPlainBits, reg(REG_EAX), 0xFFFF00FFu),
        b().makeShiftLeftImmediate(kPlainBits, b().makeAndImmediate(kPlainBits, b().makeConstant(2), 0xFF), 8));
    s.storeRegister(REG_AH, b().makeConstant(2));
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EAX), expected);
}

TEST_F(FrontEndBlocks, TrackedPartialRegistersMergeWhenRead)
{
    FE_OPT_REGS = true;
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    s.storeRegister(REG_EAX, b().makeConstant(0x11223344));
    s.storeRegister(REG_AL, b().makeConstant(1));
    s.storeRegister(REG_AH, b().makeConstant(2));
    // The partial writes are held apart, so the pending definition of EAX is still the full value
    // written first. Reading EAX from the IR directly would miss them; loadRegister does not.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EAX), b().makeConstant(0x11223344));
    Expression* eax = s.loadRegister(REG_EAX, 0);
    ASSERT_TRUE(eax->isConstant());
    // Traced by byte: 0x11223344 with AL = 01 is 0x11223301, and with AH = 02 it is 0x11220201.
    EXPECT_EQ(eax->constantValue(), 0x11220201u);

    // A wider write replaces the narrower ones it covers: AX = 0x0105 drops the earlier AL and AH.
    // AL = 2 then changes the low byte, so AX reads 0x0102 and AH still 1.
    s.storeRegister(REG_AX, b().makeConstant(0x105));
    s.storeRegister(REG_AL, b().makeConstant(2));
    Expression* ax = s.loadRegister(REG_AX, 0);
    ASSERT_TRUE(ax->isConstant());
    EXPECT_EQ(ax->constantValue(), 0x102u);
    Expression* ah = s.loadRegister(REG_AH, 2);
    ASSERT_TRUE(ah->isConstant());
    EXPECT_EQ(ah->constantValue(), 1u);

    // The block end writes the merged value back to EAX.
    s.finishBlock(constructor->instruction);
    // A zero mask means that no partial value is waiting. The next block knows nothing of this
    // tracking, so the block end has to leave none.
    EXPECT_EQ(s.partialMask, 0);
    Expression* merged = ir->getPendingDefinitionValue(REG_EAX);
    ASSERT_TRUE(merged && merged->isConstant());
    // The upper half 0x1122 dates from the first full write, the lower half from the later AX and
    // AL writes.
    EXPECT_EQ(merged->constantValue(), 0x11220102u);
}

TEST_F(FrontEndBlocks, WholeRegisterWriteEndsPartialTracking)
{
    FE_OPT_REGS = true;
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    // This tracked value must disappear. If it survived the full write below, BH would read 7
    // instead of 0x56, the second byte of 0x12345678.
    s.storeRegister(REG_BH, b().makeConstant(7));
    s.storeRegister(REG_EBX, b().makeConstant(0x12345678));
    EXPECT_EQ(s.partialMask, 0);
    EXPECT_EQ(s.loadRegister(REG_BH, 2)->constantValue(), 0x56u);
}

// The x87 indefinite value: the constant node of the table's default-NaN row, as a double.
void expectIndefinite(const Expression* value)
{
    // The ASSERT macros return from this helper and not from the test that calls it, so the test
    // goes on after a failure here.
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->is(ExpressionType::X87Op150));
    // The kind is in the low 16 bits of the immediate, so the rest is masked off before the
    // comparison.
    EXPECT_EQ(value->immediates[0] & 0xFFFF, kX87IndefiniteKind);
    EXPECT_EQ(value->destinationType, uint32_t(kDoubleFloat));
}

TEST_F(FrontEndBlocks, PushingOntoAnEmptyStackMovesTopAndMarksTheRegister)
{
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    Expression* value = reg(REG_TEMP3);
    EXPECT_TRUE(s.pushFloat(value, nullptr));
    // TOP starts at 0 and a push moves it down modulo 8, which gives 7.
    EXPECT_EQ(s.x87StackTop(), 7u);
    // Bits 24 to 31 mark the physical registers that hold a value, one bit each and counted by
    // register number, not from TOP.
    EXPECT_TRUE(s.word & (1ull << (24 + 7)));
    // Without an integer image the register holds no exact integer: its shadow slots are stale.
    EXPECT_FALSE(s.word & (1ull << (8 + 7)));
    EXPECT_FALSE(s.word & kWordStackFault);
    // Consecutive x87 registers are four register numbers apart, so physical register 7 is REG_FP0
    // + 28.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FP0 + 4 * 7), value);
    // With one, it does.
    EXPECT_TRUE(s.pushFloat(value, reg(REG_TEMP1)));
    EXPECT_EQ(s.x87StackTop(), 6u);
    // Bits 8 to 15 are the matching marks for an exact integer image, here for register 6 after
    // the second push.
    EXPECT_TRUE(s.word & (1ull << (8 + 6)));
}

TEST_F(FrontEndBlocks, PushOntoAValidRegisterOverflowsToTheIndefiniteValue)
{
    // TOP is 7 and register 6 is marked as occupied, so the next push lands on a register in use.
    decodeOne({0x90}, (7ull << kWordTopShift) | (1ull << (24 + 6)));
    X86LazyState& s = constructor->lazyState;
    EXPECT_FALSE(s.pushFloat(reg(REG_TEMP3), nullptr));
    EXPECT_TRUE(s.word & kWordStackFault);
    // The overflow still moves TOP and still writes the register. The return value and the fault
    // bit are how the caller learns that its value was replaced.
    EXPECT_EQ(s.x87StackTop(), 6u);
    expectIndefinite(ir->getPendingDefinitionValue(REG_FP0 + 4 * 6));
}

TEST_F(FrontEndBlocks, ReadingAnEmptyRegisterUnderflows)
{
    X86Instruction& in = decodeOne({0xD8, 0xC1}, 1ull << 24); // FADD ST(0), ST(1); only ST(0) valid
    X86OperandValues& v = constructor->operandValues;
    // ST(0) is marked valid, so it yields a register read and leaves floatingRead clear. It is
    // read first so that the marks checked below can come from ST(1) alone.
    EXPECT_FALSE(v.getOperandFloatValue(in, 0)->isConstant());
    EXPECT_FALSE(v.floatingRead);
    expectIndefinite(v.getOperandFloatValue(in, 1));
    EXPECT_TRUE(v.floatingRead);
    EXPECT_EQ(v.floatingRegister, 1);
    EXPECT_TRUE(constructor->lazyState.word & kWordStackFault);
    // Besides the bit in the word, the underflow defines a register, so the invalid-operation
    // state is visible in the IR as well.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FPIE), b().makeConstant(1));
}

TEST_F(FrontEndBlocks, StatusWordHeldInAxIsReadFromTheFlagManager)
{
    decodeOne({0x90}, kWordStatusWordInAx);
    X86LazyState& s = constructor->lazyState;
    // The word with the exception flags its FNSTSW read.
    Expression* sw = constructor->flagManager->lazyStatusWord();
    // While the bit is set, EAX does not yet contain the status word; loadRegister must answer AX
    // from the flag manager.
    EXPECT_EQ(s.loadRegister(REG_AX, 0), sw);
    // AH is the upper byte of that word, taken by a shift without writing AX first.
    EXPECT_EQ(s.loadRegister(REG_AH, 0), b().makeShiftRightImmediate(kUnsigned, sw, 8));
    s.storeRegister(REG_AL, b().makeConstant(5)); // the status word goes to AX first
    EXPECT_FALSE(s.word & kWordStatusWordInAx);
    // AL covers half of what the bit stands for, so the bit cannot stay set after the write.
    // Putting the whole word into EAX first keeps AH correct.
    EXPECT_NE(ir->getPendingDefinitionValue(REG_EAX), nullptr);
}

TEST_F(FrontEndBlocks, StackPointerCopiesAreMarkedInConsistencyModeThree)
{
    // A global that the fixture does not restore. The checks up to the last line are EXPECTs for
    // that reason: an ASSERT would leave early and pass mode 3 on to later tests.
    uint32_t savedMode = memoryConsistencyMode;
    memoryConsistencyMode = 3;
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    Expression* esp = s.loadRegister(REG_ESP, 0);
    EXPECT_TRUE(esp->hasFlag(NodeFlag::StackDerived));
    // The added constant does not hide the origin: a sum over a node marked StackDerived still
    // counts as a copy of ESP.
    s.storeRegister(REG_EBP, b().makeAddImmediate(kPlainBits, esp, 8)); // LEA EBP, [ESP+8]
    EXPECT_TRUE(s.word & kWordEbpCopiesEsp);
    // The mark describes the current value of EBP, so a write from elsewhere has to take it away.
    s.storeRegister(REG_EBP, b().makeConstant(0));
    EXPECT_FALSE(s.word & kWordEbpCopiesEsp);
    memoryConsistencyMode = savedMode;
}

TEST_F(FrontEndBlocks, LazyOperandsStayInTheWordUntilTheirRegisterChanges)
{
    decodeOne({0x90});
    X86LazyState& s = constructor->lazyState;
    s.setLazyOperand(REG_LAZY0, s.loadRegister(REG_EAX, 0)); // CMP EAX, 3
    s.setLazyOperand(REG_LAZY1, b().makeConstant(3));
    // The first operand is recorded as being in EAX, and the small constant is encoded in the
    // second field. Neither needs a register write, which is why REG_LAZY0 has no definition
    // below.
    EXPECT_EQ((s.word >> 21) & 7, 0u);
    EXPECT_EQ((s.word >> 18) & 7, 4u);
    EXPECT_EQ(s.readLazyOperand(REG_LAZY1), b().makeConstant(3));
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_LAZY0), nullptr);
    // Fetched before the write, because loading EAX afterwards would give the new 0.
    Expression* oldEax = s.loadRegister(REG_EAX, 0);
    s.storeRegister(REG_EAX, b().makeConstant(0)); // MOV EAX, 0 keeps the old EAX first
    // The first field changes from 0, meaning EAX, to 4. The operand now lives in REG_LAZY0;
    // without that move the flags of the CMP would be worked out from the new EAX.
    EXPECT_EQ((s.word >> 21) & 7, 4u);
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_LAZY0), oldEax);
    s.setLazyOperand(REG_LAZY1, b().makeConstant(100));
    // The constant 100 gets code 7 where 3 got code 4, so not every constant is held in the field
    // itself.
    EXPECT_EQ((s.word >> 18) & 7, 7u);
}

TEST_F(FrontEndBlocks, EndingAtAnInstructionIsASideEffectExit)
{
    decodeOne({0x90});
    Expression* effect = b().makeConstant(7);
    constructor->lazyState.endBlockAtInstruction(effect);
    // No driver runs after decodeOne, so these are the marks endBlockAtInstruction leaves in the
    // context for the driver to act on.
    EXPECT_EQ(context->endKind, uint32_t(X86E_SIDE_EFFECT_FALL_THROUGH));
    EXPECT_EQ(context->preExitExpression, effect);
    EXPECT_TRUE(context->stop);
}

// INT 0x80 as its operation will build it: DF set on the way (so the word changes within the
// instruction), then the system call as the side effect that ends the block.
constexpr uint64_t kDirectionBit = 1ull << 4; // DF as the lazy-flags word holds it
// The operation below is a plain function without captures, so these globals carry its result out
// and the choices of the test in.
Expression* systemCall = nullptr;
bool systemCallRestarts = false;
bool systemCallChangesMode = false;
void intThenEndBlock(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // Changed before the block is ended, so the word at the end of the instruction differs from
    // the word at its start and a test can tell which of them was stored.
    c.lazyState.word |= kDirectionBit;
    in.restartAtInstruction = systemCallRestarts;
    c.lazyState.modeChanged = systemCallChangesMode;
    systemCall = expressionBuilder.makeConstant(0x80);
    c.lazyState.endBlockAtInstruction(systemCall);
}

TEST_F(FrontEndBlocks, SideEffectExitLeavesTheStateOfItsInstruction)
{
    const uint64_t entry = 0x0000000300000000ull;
    struct Case {
        bool restart;
        uint32_t eip;
        uint64_t word;
    } cases[] = {
        {false, kStart + 3, entry | kDirectionBit}, // goes on after the INT
        {true, kStart + 1, entry},                   // names the INT with its starting word
    };
    for (const Case& c : cases) {
        // Gives each case a new IR context and default switches. Pending definitions of the first
        // case would otherwise answer the checks of the second.
        SetUp();
        blockRecord.stateWord = entry;
        host.slots[X86I_INT_N] = intThenEndBlock;
        systemCallRestarts = c.restart;
        systemCallChangesMode = false;
        build({0x90, 0xCD, 0x80, 0x90});
        EXPECT_EQ(context->endKind, uint32_t(X86E_SIDE_EFFECT_FALL_THROUGH)) << c.restart;
        EXPECT_EQ(constructor->instructionCount, 2u);
        EXPECT_EQ(ir->preExitExpression, systemCall);
        // With restart the stored EIP is that of the INT, kStart + 1; without it, that of the next
        // instruction, kStart + 3.
        EXPECT_EQ(ir->getPendingDefinitionValue(REG_EIP), b().makeConstant(c.eip)) << c.restart;
        // The 64-bit word is stored in two registers, upper half first. The upper half is 3 in
        // both cases; the lower is 0x10 when going on, because DF was set, and 0 on restart.
        EXPECT_EQ(ir->getPendingDefinitionValue(REG_COMPTAG1), b().makeConstant(uint32_t(c.word >> 32)));
        EXPECT_EQ(ir->getPendingDefinitionValue(REG_COMPTAG2), b().makeConstant(uint32_t(c.word)))
            << c.restart;
        // The exit does not depend on the restart choice: the code after the block is at kStart +
        // 3 either way. Restart changes just the state the side effect sees.
        EXPECT_EQ(exit()->trueTarget, kStart + 3);
    }
}

TEST_F(FrontEndBlocks, ModeChangeKeepsTheSideEffectAndItsRestartState)
{
    const uint64_t entry = 0x0000000300000000ull;
    blockRecord.stateWord = entry;
    host.slots[X86I_INT_N] = intThenEndBlock;
    systemCallRestarts = true;
    systemCallChangesMode = true;
    build({0xCD, 0x80, 0x90});
    // The exit becomes a computed one, yet the system call still runs before it, and the
    // state it sees is not overwritten with the word after the instruction.
    EXPECT_EQ(context->endKind, uint32_t(X86E_COMPUTED));
    EXPECT_EQ(ir->preExitExpression, systemCall);
    ASSERT_TRUE(ir->getPendingDefinitionValue(REG_EIP)->isConstant());
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_EIP)->constantValue(), kStart);
    // The entry word without DF: a restart needs the state in which the instruction began, and the
    // mode change must not replace it with the later one.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_COMPTAG2), b().makeConstant(uint32_t(entry)));
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_COMPTAG1), b().makeConstant(uint32_t(entry >> 32)));
    // Put back because the global outlives the test.
    systemCallChangesMode = false;
}

TEST_F(FrontEndBlocks, FrontEndObjectBuildsThroughItsContext)
{
    FE_OPT_MAXINSTRUCTIONS = 2;
    ArrayCodeReader code(kStart, std::vector<uint8_t>(8, 0x90));
    {
        // The front end makes its own constructor, so the fixture's build is not used here. The
        // scope destroys it before the second one is created under another precision.
        std::unique_ptr<X86FrontEnd> frontEnd(createX86FrontEnd(&services, &code));
        EXPECT_EQ(frontEnd->getInstructionLimit(), 2u);
        // Changes the limit of this front end; five NOPs are then decoded although the switch
        // still says 2.
        frontEnd->setInstructionLimit(5);
        frontEnd->build(nullptr, kStart, block(), ir.get(), nullptr);
        EXPECT_EQ(frontEnd->constructor.instructionCount, 5u);
        EXPECT_EQ(exit()->trueTarget, kStart + 5);
        EXPECT_FALSE(frontEnd->isPairedRegister(REG_FP0, true));
        EXPECT_TRUE(frontEnd->trapsOnDivideByZero()) << "x86 divides fault on a zero divisor";
    }
    // Set before the second front end is created, since the answers about register pairs are
    // expected to follow it.
    X87_PRECISION_TYPE = 1; // 80-bit
    std::unique_ptr<X86FrontEnd> extended(createX86FrontEnd(&services, &code));
    // In 80-bit mode each x87 register is a pair: one half at offset 0 of its four numbers, the
    // other at offset 2. The flag says which half is asked about, so + 4 matches with true and + 6
    // with false. REG_FP0_LAZY belongs to no pair.
    EXPECT_TRUE(extended->isPairedRegister(REG_FP0 + 4, true));
    EXPECT_TRUE(extended->isPairedRegister(REG_FP0 + 6, false));
    EXPECT_FALSE(extended->isPairedRegister(REG_FP0 + 6, true));
    EXPECT_FALSE(extended->isPairedRegister(REG_FP0_LAZY, true));
}

TEST(X86CodeRecorder, ChunksFollowContiguousCodeAndDouble)
{
    X86CodeRecorder recorder;
    uint8_t bytes[200] = {1};
    recorder.append(0x1000, bytes, 200);
    // 0x1000 + 200 is exactly where the first run ended, so the bytes join that chunk. The 300
    // bytes no longer fit half of 512, and the chunk has grown to hold them.
    recorder.append(0x1000 + 200, bytes, 100);
    ASSERT_EQ(recorder.chunkCount(), 1u);
    EXPECT_EQ(recorder.firstChunk()->used, 300u);
    EXPECT_EQ(recorder.firstChunk()->capacity, 512u);
    // Not adjacent to the end at 0x112C, so a new chunk is linked behind the first.
    recorder.append(0x5000, bytes, 4);
    EXPECT_EQ(recorder.chunkCount(), 2u);
    EXPECT_EQ(recorder.firstChunk()->next->start, 0x5000u);
}

TEST(SubjectMemoryCodeReader, ReadsOnlyMappedReadableExecutablePages)
{
    using Mapper = MultiRangePosixMemoryMapper;
    const uint32_t base = 0x61000000;
    // The subject address is used as the host address, so the pages must sit exactly at base.
    // MAP_FIXED_NOREPLACE fails rather than replace a mapping already there, and the check below
    // catches any other placement.
    void* host = mmap(reinterpret_cast<void*>(uintptr_t(base)), 3 * Mapper::kSubjectPageSize,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(host, reinterpret_cast<void*>(uintptr_t(base)));
    static_cast<uint8_t*>(host)[Mapper::kSubjectPageSize - 1] = 0xC3;
    uint32_t page = base >> Mapper::kSubjectPageShift;
    Mapper::getPageRangeTable()[page] = 0;
    Mapper::getPageProtectionTable()[page] = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    Mapper::getPageRangeTable()[page + 1] = 0;
    Mapper::getPageProtectionTable()[page + 1] = 0; // mapped, not readable
    // The host can read all three pages. Refusals below therefore come from the tables, not from a
    // host fault.
    Mapper::getPageRangeTable()[page + 2] = Mapper::kUnmappedRange;

    SubjectMemoryCodeReader reader;
    uint8_t byte = 0;
    // The last byte of the first page is readable and the very next address is not: the answer
    // depends on the page of the byte itself.
    EXPECT_TRUE(reader.readCodeByte(base + Mapper::kSubjectPageSize - 1, &byte));
    EXPECT_EQ(byte, 0xC3);
    EXPECT_FALSE(reader.readCodeByte(base + Mapper::kSubjectPageSize, &byte));
    EXPECT_FALSE(reader.readCodeByte(base + 2 * Mapper::kSubjectPageSize, &byte));
    // Readable and writable but not executable: x86 with NX fetches nothing there.
    Mapper::getPageProtectionTable()[page + 1] = Mapper::kProtectionRead | Mapper::kProtectionWrite;
    EXPECT_FALSE(reader.readCodeByte(base + Mapper::kSubjectPageSize, &byte));
    // A displacement split by the page end at each inner position reads whole.
    Mapper::getPageRangeTable()[page + 1] = 0;
    Mapper::getPageProtectionTable()[page + 1] = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    for (uint32_t split = 1; split <= 3; ++split) {
        // Places opcode, ModRM and split displacement bytes before the page end. With split = 1
        // the byte 78 is the last of the first page and 56 34 12 open the second.
        uint32_t at = base + Mapper::kSubjectPageSize - 2 - split; // 8B 05 then d32
        const uint8_t bytes[6] = {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12};
        for (int i = 0; i < 6; ++i)
            static_cast<uint8_t*>(host)[at - base + i] = bytes[i];
        X86DecodeHooks hooks;
        X86Decoder decoder(reader, hooks);
        X86Instruction in;
        decoder.decode(in, at, false, true);
        EXPECT_EQ(in.length, 6) << split;
        // A byte lost or taken twice at the page boundary would change this value or the length.
        EXPECT_EQ(in.displacement, 0x12345678u) << split;
    }
    // The tables serve the whole process, and the next test uses the same addresses, so the pages
    // are marked unmapped again before the memory goes away.
    for (uint32_t p = page; p < page + 3; ++p) {
        Mapper::getPageRangeTable()[p] = Mapper::kUnmappedRange;
        Mapper::getPageProtectionTable()[p] = 0;
    }
    munmap(host, 3 * Mapper::kSubjectPageSize);
}

// Reading a run of bytes answers what reading them one by one answers: the same bytes, and a
// stop before the first byte on a page that cannot be fetched, from every start near the page
// ends and for every run length an instruction can have.
TEST(SubjectMemoryCodeReader, RunsReadAsTheirBytesDo)
{
    using Mapper = MultiRangePosixMemoryMapper;
    const uint32_t pageSize = Mapper::kSubjectPageSize;
    const uint32_t base = 0x61000000;
    void* host = mmap(reinterpret_cast<void*>(uintptr_t(base)), 3 * pageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(host, reinterpret_cast<void*>(uintptr_t(base)));
    // The multiplication alone repeats after 256 bytes. Adding i >> 8 shifts each such run by one,
    // 0 at i = 0 but 1 at i = 256, so a byte fetched from the wrong run shows.
    for (uint32_t i = 0; i < 3 * pageSize; ++i)
        static_cast<uint8_t*>(host)[i] = uint8_t(i * 7 + (i >> 8));
    const uint32_t page = base >> Mapper::kSubjectPageShift;
    const uint8_t fetchable = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    struct ThirdPage {
        uint8_t range;
        uint8_t protection;
    };
    // The first state continues the readable code. The other three refuse it for different
    // reasons: no execute right, no rights at all, not mapped.
    const ThirdPage thirdPages[] = {{0, fetchable},
                                    {0, Mapper::kProtectionRead | Mapper::kProtectionWrite},
                                    {0, 0},
                                    {uint8_t(Mapper::kUnmappedRange), 0}};
    SubjectMemoryCodeReader reader;
    for (const ThirdPage& third : thirdPages) {
        for (uint32_t p = page; p < page + 2; ++p) {
            Mapper::getPageRangeTable()[p] = 0;
            Mapper::getPageProtectionTable()[p] = fetchable;
        }
        Mapper::getPageRangeTable()[page + 2] = third.range;
        Mapper::getPageProtectionTable()[page + 2] = third.protection;
        // One boundary has fetchable code on both sides and the other leads into the varying page,
        // so runs are tried both across an end and up to one.
        for (uint32_t end : {base + pageSize, base + 2 * pageSize}) {
            // From 16 bytes before the boundary, where even a run of 15 stops short of it, to 2
            // bytes past it, where every byte is on the later page.
            for (uint32_t start = end - 16; start != end + 3; ++start) {
                for (uint32_t count = 1; count <= 15; ++count) {
                    uint8_t expected[15] = {};
                    uint32_t expectedCount = 0;
                    // The length test comes first, so nothing is read or written past the run. The
                    // count grows after a successful read, so it ends as the number of bytes
                    // before the first refusal.
                    while (expectedCount < count &&
                           reader.readCodeByte(start + expectedCount, &expected[expectedCount]))
                        ++expectedCount;
                    uint8_t got[15] = {};
                    const uint32_t gotCount = reader.readCodeBytes(start, got, count);
                    // Fatal, because the comparison below uses this count as its length and would
                    // mean nothing if the counts differed.
                    ASSERT_EQ(gotCount, expectedCount)
                        << std::hex << start << " count " << std::dec << count;
                    EXPECT_EQ(std::memcmp(got, expected, gotCount), 0)
                        << std::hex << start << " count " << std::dec << count;
                }
            }
        }
    }
    for (uint32_t p = page; p < page + 3; ++p) {
        Mapper::getPageRangeTable()[p] = Mapper::kUnmappedRange;
        Mapper::getPageProtectionTable()[p] = 0;
    }
    munmap(host, 3 * pageSize);
}


// The floating memory forms per size type and x87 mode: the value-format node between the
// access and the x87 value (none for plain single and double accesses), and its own types.
struct FloatMemoryForm {
    // 16, 32 and 64 select integer forms, 23 the single and 52 the double form, as the access
    // columns of the tables show.
    unsigned sizeType;
    bool extended;
    // When false the tests do not look at the three node columns, and the access is found by
    // sizeType instead.
    bool converted;
    ExpressionType node;
    uint32_t nodeDt, nodeSize;
    uint32_t accessSize; // of the memory load or store
    uint32_t accessDt;
    bool ordered;        // an integer load of the double mode: kept in program order
};

using E = ExpressionType;

// In double mode the 16-bit and 32-bit integer loads share a conversion node and differ in the
// access. In 80-bit mode every row is converted, the plain single and double included.
const FloatMemoryForm kFloatLoads[] = {
    {16, false, true, E::FpLoadFormat261, kDoubleFloat, kSize64, kSize16, kSigned, true},
    {32, false, true, E::FpLoadFormat261, kDoubleFloat, kSize64, kSize32, kSigned, true},
    {64, false, true, E::Int64ToFloat, kDoubleFloat, kSize64, kSize64, kPlainBits, false},
    {23, false, false, E::Add, 0, 0, kSize32, kSingleFloat, false},
    {52, false, false, E::Add, 0, 0, kSize64, kDoubleFloat, false},
    {16, true, true, E::X87Op56, kPlainBits, kNotSized, kSize16, kSigned, false},
    {32, true, true, E::X87Op56, kPlainBits, kNotSized, kSize32, kSigned, false},
    {64, true, true, E::X87Op57, kPlainBits, kNotSized, kSize64, kPlainBits, false},
    {23, true, true, E::X87Op60, kPlainBits, kNotSized, kSize32, kPlainBits, false},
    {52, true, true, E::X87Op61, kPlainBits, kNotSized, kSize64, kPlainBits, false},
};

// There is no 16-bit row, and 64 appears for the 80-bit mode alone; those combinations end the
// process and are tested separately.
const FloatMemoryForm kFloatStores[] = {
    {32, false, true, E::FpStoreFormat260, kPlainBits, kSize32, kSize32, kSigned, false},
    {23, false, false, E::Add, 0, 0, kSize32, kSingleFloat, false},
    {52, false, false, E::Add, 0, 0, kSize64, kDoubleFloat, false},
    {32, true, true, E::X87Op58, kPlainBits, kNotSized, kSize32, kPlainBits, false},
    {64, true, true, E::X87Op59, kPlainBits, kNotSized, kSize64, kPlainBits, false},
    {23, true, true, E::X87Op74, kPlainBits, kNotSized, kSize32, kPlainBits, false},
    {52, true, true, E::X87Op75, kPlainBits, kNotSized, kSize64, kPlainBits, false},
};

void expectConversionNode(const Expression* node, const FloatMemoryForm& form)
{
    ASSERT_TRUE(node->is(form.node)) << expressionTypeName(node->expressionType);
    EXPECT_EQ(node->destinationType, form.nodeDt);
    EXPECT_EQ(node->sizeType, form.nodeSize);
}

TEST_F(FrontEndBlocks, FloatingLoadsConvertPerSizeTypeAndMode)
{
    // Ordered loads are on for all rows, yet just the two marked ones are expected to carry the
    // flag. With it off the column would prove nothing.
    services.ordered = true;
    for (const FloatMemoryForm& form : kFloatLoads) {
        SCOPED_TRACE(::testing::Message() << "size type " << form.sizeType << (form.extended ? " 80-bit" : " double"));
        freshContext(); // no earlier load at the same address to reuse
        decodeOne({0x90}, form.extended ? kWordX87Extended : 0);
        Expression* value = constructor->lazyState.loadFP(reg(REG_EBX), REG_DS, form.sizeType);
        ASSERT_NE(value, nullptr);
        // Peels off the conversion to reach the memory access: operand 0 of the converting node,
        // operand 0 of the widening for a plain single, or the value itself for a plain double.
        const Expression* access = value;
        if (form.converted) {
            expectConversionNode(value, form);
            access = value->operands[0];
        } else if (form.sizeType == 23) {
            ASSERT_TRUE(value->is(ExpressionType::FloatToDouble));
            access = value->operands[0];
        }
        EXPECT_EQ(access->sizeType, form.accessSize);
        EXPECT_EQ(access->destinationType, form.accessDt);
        EXPECT_EQ(access->hasFlag(NodeFlag::OrderedMemory), form.ordered);
    }
}

TEST_F(FrontEndBlocks, FloatingStoresConvertPerSizeTypeAndMode)
{
    for (const FloatMemoryForm& form : kFloatStores) {
        SCOPED_TRACE(::testing::Message() << "size type " << form.sizeType << (form.extended ? " 80-bit" : " double"));
        decodeOne({0x90}, form.extended ? kWordX87Extended : 0);
        Expression* value = reg(REG_TEMP3);
        // The IR context is kept between rows, so the list grows and each row is measured from its
        // own starting count.
        uint32_t before = ir->loadStores.count;
        constructor->lazyState.storeFP(reg(REG_EBX), REG_DS, value, form.sizeType);
        // An 80-bit conversion raises x87 flags: it stays in memory order ahead of its store,
        // which a later store may delete.
        const uint32_t held = form.extended ? 1 : 0;
        ASSERT_EQ(ir->loadStores.count, before + held + 1);
        // Without a held conversion the store is the first new entry, with one the second. Operand
        // 1 of the store is the value written.
        const AbstractOperation* store = ir->loadStores.items[before + held];
        if (held) {
            EXPECT_EQ(ir->loadStores.items[before], store->operands[1]);
        }
        EXPECT_TRUE(store->hasFlag(NodeFlag::Store));
        EXPECT_EQ(store->sizeType, form.accessSize);
        EXPECT_EQ(store->destinationType, form.accessDt);
        const Expression* stored = store->operands[1];
        if (form.converted) {
            expectConversionNode(stored, form);
            EXPECT_EQ(stored->operands[0], value);
        } else if (form.sizeType == 23) {
            // A single store narrows the double value first; the double store below writes it
            // unchanged.
            ASSERT_TRUE(stored->is(ExpressionType::FloatToSingle));
            EXPECT_EQ(stored->operands[0], value);
        } else {
            EXPECT_EQ(stored, value);
        }
    }
}

// The cells without a form end the process, as does any other size type.
TEST_F(FrontEndBlocks, FloatingFormsWithoutAMeaningAreFatal)
{
    struct Cell {
        unsigned sizeType;
        bool extended;
        bool store;
    };
    const Cell cells[] = {{16, false, true}, {64, false, true}, {16, true, true},
                          {80, false, false}, {80, true, false}, {8, true, true}};
    for (const Cell& cell : cells) {
        SCOPED_TRACE(::testing::Message() << "size type " << cell.sizeType << (cell.extended ? " 80-bit" : " double"));
        decodeOne({0x90}, cell.extended ? kWordX87Extended : 0);
        X86LazyState& s = constructor->lazyState;
        // Each form runs in a child process, so one fatal exit does not end the loop.
        if (cell.store)
            EXPECT_EXIT(s.storeFP(reg(REG_EBX), REG_DS, reg(REG_TEMP3), cell.sizeType),
                        ::testing::ExitedWithCode(1), "invalid code path");
        else
            EXPECT_EXIT(s.loadFP(reg(REG_EBX), REG_DS, cell.sizeType), ::testing::ExitedWithCode(1),
                        "invalid code path");
    }
}


TEST_F(FrontEndBlocks, PushIn80BitModeDefinesBothHalvesOfTheRegister)
{
    decodeOne({0x90}, kWordX87Extended);
    X86LazyState& s = constructor->lazyState;
    Expression* value = reg(REG_TEMP3);
    EXPECT_TRUE(s.pushFloat(value, nullptr));
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FP0 + 4 * 7), value);
    // The second half is two register numbers above the first. Both get the same node, which
    // stands for the whole 80-bit value; the neighbour below, register 6, must stay undefined.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FP0 + 4 * 7 + 2), value);
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FP0 + 4 * 6 + 2), nullptr);
}

TEST_F(FrontEndBlocks, PushInDoubleModeDefinesOnlyTheRegister)
{
    decodeOne({0x90});
    EXPECT_TRUE(constructor->lazyState.pushFloat(reg(REG_TEMP3), nullptr));
    // A double fits in the first half, so a definition of the second would claim a value that
    // nothing produced.
    EXPECT_EQ(ir->getPendingDefinitionValue(REG_FP0 + 4 * 7 + 2), nullptr);
}

TEST_F(FrontEndBlocks, ReadIn80BitModeReadsBothHalvesOfTheRegister)
{
    const uint32_t st0 = REG_FP0 + 4 * 3;
    // TOP is 3 and bit 27 marks register 3 as valid, which makes it ST(0) and lets the read
    // succeed.
    decodeOne({0x90}, kWordX87Extended | (3ull << kWordTopShift) | (1ull << (24 + 3)));
    // Starts as true so that the check proves the call clears it.
    bool underflow = true;
    Expression* value = constructor->lazyState.readFloatRegister(st0, &underflow);
    EXPECT_FALSE(underflow);
    // The value handed back is the read of the first half, typed as extended. The second half is
    // read as well, so that the block records needing it, while register 2 stays unread.
    EXPECT_EQ(value, ir->registerReads[st0]);
    EXPECT_EQ(value->destinationType, uint32_t(kExtendedFloat));
    EXPECT_NE(ir->registerReads[st0 + 2], nullptr);
    EXPECT_EQ(ir->registerReads[st0 - 4 + 2], nullptr);
}

TEST_F(FrontEndBlocks, ReadInDoubleModeReadsOnlyTheRegister)
{
    const uint32_t st0 = REG_FP0 + 4 * 3;
    decodeOne({0x90}, (3ull << kWordTopShift) | (1ull << (24 + 3)));
    bool underflow = true;
    Expression* value = constructor->lazyState.readFloatRegister(st0, &underflow);
    EXPECT_EQ(value->destinationType, uint32_t(kDoubleFloat));
    // In double mode the second half carries nothing, and reading it would make the block depend
    // on a register it does not use.
    EXPECT_EQ(ir->registerReads[st0 + 2], nullptr);
}

// The IR asks the pairs when it retires and splits x87 definitions.
TEST_F(FrontEndBlocks, BlockStartTellsTheIRWhetherX87RegistersArePairs)
{
    decodeOne({0x90}, kWordX87Extended);
    ASSERT_NE(ir->frontEnd, nullptr);
    EXPECT_TRUE(ir->frontEndPairs(REG_FP0 + 4, true));
    EXPECT_TRUE(ir->frontEndPairs(REG_FP0 + 6, false));
    EXPECT_FALSE(ir->frontEndPairs(REG_FP0 + 6, true));
    // The same IR context is started again with a word of 0. The answer must follow the latest
    // block start and not keep the earlier mode.
    decodeOne({0x90});
    EXPECT_FALSE(ir->frontEndPairs(REG_FP0 + 4, true));
}

} // namespace
