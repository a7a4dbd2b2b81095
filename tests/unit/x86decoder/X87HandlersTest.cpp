// The x87 handlers at the IR level: the translation-time stack (TOP, in-use mask, faults),
// the nodes each form builds, C1, and where the block ends.
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "translationDataManager/common/BasicBlock.h"
#include "X86DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kStart = 0x08049000;
constexpr uint64_t inUse(unsigned p) { return 1ull << (24 + p); }
constexpr uint64_t top(unsigned t) { return uint64_t(t) << kWordTopShift; }
constexpr uint32_t st(unsigned physical) { return REG_FP0 + 4 * physical; }

class Directory : public IRBlockDirectory {
public:
    BasicBlock* findOrCreateBlock(uint32_t address, uint64_t modeKey) override
    {
        auto& slot = blocks_[{address, modeKey}];
        if (!slot)
            slot.reset(new char[8]);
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

class Services : public X86TranslationServices {
public:
    bool wantsSubjectCodeCopy() override { return false; }
    bool orderedLoads() override { return false; }
    void storeSubjectCode(BasicBlock*, const X86CodeRecorder&) override {}
};

class X87Handlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        setFrontEndDefaultSwitchValues();
        ir.reset(new IRContext);
        ir->blockDirectory = &directory;
        expressionBuilder.irContext = ir.get();
    }
    void TearDown() override { expressionBuilder.irContext = nullptr; }

    // Decodes and runs the one instruction at kStart under the lazy-flags word.
    X86Instruction& run(std::vector<uint8_t> code, uint64_t word)
    {
        blockRecord.stateWord = word;
        reader.reset(new ArrayCodeReader(kStart, std::move(code)));
        context.reset(new X86IRConstructorContext);
        constructor.reset(new X86IRConstructor(context.get(), &host, &services, reader.get()));
        context->startBlock(kStart, &blockRecord, nullptr);
        constructor->operandValues.reset();
        constructor->decodeInstruction(kStart);
        constructor->runOperation();
        return constructor->instruction;
    }
    uint64_t word() const { return constructor->lazyState.word; }
    Expression* defined(uint32_t reg) { return ir->getPendingDefinitionValue(reg); }

    Directory directory;
    std::unique_ptr<IRContext> ir;
    Services services;
    X86OperationTable host;
    std::unique_ptr<ArrayCodeReader> reader;
    std::unique_ptr<X86IRConstructorContext> context;
    std::unique_ptr<X86IRConstructor> constructor;
    BasicBlock blockRecord{};
};

// Register forms with ST(0) in physical 3 and ST(1) in physical 4: where the result goes, which
// node makes it, in which operand order, and what a pop leaves.
TEST_F(X87Handlers, ArithmeticFormsWriteTheirDestinationInTheirOrder)
{
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        ExpressionType type;
        unsigned destination, first, second; // physical registers
        bool pops;
    } const rows[] = {
        {"fsub st0,st1", {0xD8, 0xE1}, ExpressionType::FloatSubtract, 3, 3, 4, false},
        {"fsubr st0,st1", {0xD8, 0xE9}, ExpressionType::FloatSubtract, 3, 4, 3, false},
        {"fsub st1,st0 (DC E8+i)", {0xDC, 0xE9}, ExpressionType::FloatSubtract, 4, 4, 3, false},
        {"fsubr st1,st0 (DC E0+i)", {0xDC, 0xE1}, ExpressionType::FloatSubtract, 4, 3, 4, false},
        {"fsubp (DE E8+i)", {0xDE, 0xE9}, ExpressionType::FloatSubtract, 4, 4, 3, true},
        {"fdivrp (DE F0+i)", {0xDE, 0xF1}, ExpressionType::FloatDivide, 4, 3, 4, true},
        {"fmulp", {0xDE, 0xC9}, ExpressionType::FloatMultiply, 4, 4, 3, true},
        {"fadd st0,st1", {0xD8, 0xC1}, ExpressionType::FloatAdd, 3, 3, 4, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        run(row.bytes, top(3) | inUse(3) | inUse(4));
        Expression* result = defined(st(row.destination));
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->is(row.type));
        EXPECT_EQ(result->destinationType, uint32_t(kDoubleFloat));
        EXPECT_EQ(result->operands[0], ir->registerReads[st(row.first)]);
        EXPECT_EQ(result->operands[1], ir->registerReads[st(row.second)]);
        EXPECT_EQ(constructor->x87StackTop(), row.pops ? 4u : 3u);
        EXPECT_EQ((word() >> 24) & 0xFF, row.pops ? 0x10u : 0x18u);
        EXPECT_FALSE(word() & kWordStackFault);
    }
}

// Only FILD m64 marks its register as holding an exact integer; an instruction whose routine
// writes a register drops the mark, so that FISTP m64 converts the new value.
TEST_F(X87Handlers, OnlyFildKeepsAnExactIntegerMark)
{
    constexpr auto exact = [](unsigned p) { return 1ull << (8 + p); };
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t word;
        uint64_t exactAfter;
    } const rows[] = {
        {"fld m64", {0xDD, 0x03}, top(3) | inUse(3), 0},
        {"fild m64", {0xDF, 0x2B}, top(3) | inUse(3), exact(2)},
        {"fild m64 beside one", {0xDF, 0x2B}, top(3) | inUse(3) | exact(3), exact(2) | exact(3)},
        {"fsin", {0xD9, 0xFE}, top(3) | inUse(3) | exact(3), 0},
        {"fcmovb st1", {0xDA, 0xC1}, top(3) | inUse(3) | inUse(4) | exact(3), 0},
        {"fyl2x", {0xD9, 0xF1}, top(3) | inUse(3) | inUse(4) | exact(4), 0},
        {"fxtract", {0xD9, 0xF4}, top(3) | inUse(3) | exact(3), 0},
        {"fscale keeps st1", {0xD9, 0xFD}, top(3) | inUse(3) | inUse(4) | exact(4), exact(4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        run(row.bytes, row.word);
        EXPECT_EQ(word() & (0xFFull << 8), row.exactAfter);
    }
}

TEST_F(X87Handlers, MemoryOperandReversedSubtractsStZeroFromMemory)
{
    run({0xDC, 0x2B}, top(3) | inUse(3)); // FSUBR m64 at EBX
    Expression* result = defined(st(3));
    ASSERT_TRUE(result && result->is(ExpressionType::FloatSubtract));
    EXPECT_EQ(result->operands[1], ir->registerReads[st(3)]);
    EXPECT_NE(result->operands[0], ir->registerReads[st(3)]);
}

TEST_F(X87Handlers, PoppingAnEmptyRegisterIsAStackFault)
{
    run({0xDE, 0xC1}, top(3) | inUse(4)); // FADDP ST(1), ST(0) with ST(0) empty
    EXPECT_TRUE(word() & kWordStackFault);
    EXPECT_EQ(constructor->x87StackTop(), 4u);
    EXPECT_FALSE(word() & inUse(3));
}

// A ninth push: stack fault, C1 = 1, the invalid flag; the register is written all the same.
TEST_F(X87Handlers, PushOntoAFullStackSetsC1AndTheInvalidFlag)
{
    run({0xD9, 0xE8}, top(0) | (0xFFull << 24)); // FLD1
    EXPECT_TRUE(word() & kWordStackFault);
    EXPECT_EQ(constructor->x87StackTop(), 7u);
    ASSERT_NE(defined(REG_FPC1), nullptr);
    EXPECT_EQ(defined(REG_FPC1)->constantValue(), 1u);
    ASSERT_NE(defined(REG_FPIE), nullptr);
    EXPECT_EQ(defined(REG_FPIE)->constantValue(), 1u);
    EXPECT_NE(defined(st(7)), nullptr);
}

// FLD1 and FLDZ are exact under every rounding control: their table row is pushed inline.
TEST_F(X87Handlers, ConstantsPushTheirTableRow)
{
    const struct {
        uint8_t modrm;
        uint32_t row;
    } rows[] = {{0xE8, 0}, {0xEE, 1}};
    for (const auto& r : rows) {
        SetUp();
        run({0xD9, r.modrm}, 0);
        Expression* value = defined(st(7));
        ASSERT_TRUE(value && value->is(ExpressionType::X87Op150)) << std::hex << int(r.modrm);
        EXPECT_EQ(value->immediates[0] & 0xFFFF, r.row);
        EXPECT_EQ(defined(REG_FPC1)->constantValue(), 0u);
    }
}

// The x87 clears C1 after an exchange or a sign change of valid registers.
TEST_F(X87Handlers, ExchangeAndChangeSignClearC1)
{
    run({0xD9, 0xC9}, top(2) | inUse(2) | inUse(3)); // FXCH ST(1)
    EXPECT_EQ(defined(st(2)), ir->registerReads[st(3)]);
    EXPECT_EQ(defined(st(3)), ir->registerReads[st(2)]);
    ASSERT_NE(defined(REG_FPC1), nullptr);
    EXPECT_EQ(defined(REG_FPC1)->constantValue(), 0u);
    SetUp();
    run({0xD9, 0xE0}, top(2) | inUse(2)); // FCHS
    ASSERT_TRUE(defined(st(2))->is(ExpressionType::FloatNegate));
    EXPECT_EQ(defined(REG_FPC1)->constantValue(), 0u);
}

TEST_F(X87Handlers, ComparesKeepTheirOperandsAndPop)
{
    run({0xDE, 0xD9}, top(2) | inUse(2) | inUse(3)); // FCOMPP
    EXPECT_EQ(constructor->x87StackTop(), 4u);
    EXPECT_EQ((word() >> 24) & 0xFF, 0u);
    SetUp();
    run({0xDF, 0xF1}, top(2) | inUse(2) | inUse(3)); // FCOMIP ST(1)
    EXPECT_EQ(constructor->x87StackTop(), 3u);
    Expression* code = constructor->operandValues.getOperandFloatValue(constructor->instruction, 0);
    ASSERT_TRUE(code->is(ExpressionType::X87Compare));
    EXPECT_EQ(code, constructor->operandValues.getOperandFloatValue(constructor->instruction, 1));
}

TEST_F(X87Handlers, RoundToIntegerEndsTheBlockAfterIt)
{
    run({0xD9, 0xFC}, top(1) | inUse(1));
    EXPECT_TRUE(defined(st(1))->is(ExpressionType::X87RoundToInteger));
    EXPECT_EQ(context->stop, 1);
}

// At 80 bits FRNDINT is a rounding node of the extended type within the block (a call-out that
// reads the rounding control), with no closing call.
TEST_F(X87Handlers, ExtendedRoundToIntegerStaysInTheBlock)
{
    run({0xD9, 0xFC}, kWordX87Extended | top(1) | inUse(1));
    Expression* rounded = defined(st(1));
    ASSERT_TRUE(rounded && rounded->is(ExpressionType::X87RoundToInteger));
    EXPECT_EQ(rounded->destinationType, kExtendedFloat);
    EXPECT_EQ(context->stop, 0);
    constructor->lazyState.finishBlock(constructor->instruction);
    EXPECT_EQ(ir->pendingBlockHelper, nullptr);
}

// FSQRT is a square-root node of the block's value type at either precision: at 80 bits the
// block goes on after it, with no closing call (the node becomes a call-out in the block).
TEST_F(X87Handlers, SquareRootStaysInTheBlockAtEitherPrecision)
{
    for (uint64_t extended : {uint64_t(0), uint64_t(kWordX87Extended)}) {
        SetUp();
        run({0xD9, 0xFA}, extended | top(5) | inUse(5)); // FSQRT
        Expression* root = defined(st(5));
        ASSERT_TRUE(root && root->is(ExpressionType::FloatSquareRoot)) << extended;
        EXPECT_EQ(root->destinationType, extended ? kExtendedFloat : kDoubleFloat);
        EXPECT_EQ(context->stop, 0);
        constructor->lazyState.finishBlock(constructor->instruction);
        EXPECT_EQ(ir->pendingBlockHelper, nullptr);
        TearDown();
    }
}

// The control word reaches the host mode through its node, which also stores fprm (bits
// 10-11; the node's own words are tested with the emitters): the block writes no fprm of its
// own. The block ends with the exit that enters the interpreter when a mask bit is clear.
TEST_F(X87Handlers, LoadControlWordSetsTheModeAndEndsTheBlock)
{
    run({0xD9, 0x2B}, 0); // FLDCW [EBX]
    ASSERT_TRUE(defined(REG_FPCW)->is(ExpressionType::X87ControlWord));
    EXPECT_EQ(defined(REG_FPRM), nullptr);
    EXPECT_EQ(context->stop, 1);
    EXPECT_EQ(context->endKind, uint32_t(X86E_FALL_THROUGH_OR_INTERPRETER));
    ASSERT_NE(context->exitExpression, nullptr);
    EXPECT_FALSE(context->exitExpression->isConstant());
    SetUp();
    run({0xD9, 0x2B}, 0);
    EXPECT_EQ(constructor->instruction.length, 2u);
    constructor->instructionCount = 1; // not the first of its block: it starts the next one
    constructor->operandValues.reset();
    constructor->decodeInstruction(kStart);
    constructor->runOperation();
    EXPECT_EQ(constructor->instruction.length, 0u);
}

// FNINIT gives the control word to the same node as FLDCW, so the host mode is nearest again.
TEST_F(X87Handlers, InitialiseEmptiesTheStackAndResetsTheRoundingMode)
{
    run({0xDB, 0xE3}, top(5) | inUse(5) | kWordStackFault);
    Expression* cw = defined(REG_FPCW);
    ASSERT_TRUE(cw && cw->is(ExpressionType::X87ControlWord));
    EXPECT_EQ(cw->operands[0]->constantValue(), 0x37Fu);
    EXPECT_EQ(constructor->x87StackTop(), 0u);
    EXPECT_EQ((word() >> 24) & 0xFF, 0u);
    EXPECT_FALSE(word() & kWordStackFault);
    EXPECT_EQ(defined(REG_FPTAG)->constantValue(), 0xFFFFu);
}

// FNINIT changes the rounding mode as FLDCW does: it starts its block and ends it.
TEST_F(X87Handlers, InitialiseHasABlockBoundaryOnEachSide)
{
    run({0xDB, 0xE3}, top(5) | inUse(5));
    EXPECT_EQ(context->stop, 1);
    SetUp();
    run({0xDB, 0xE3}, 0);
    constructor->instructionCount = 1;
    constructor->operandValues.reset();
    constructor->decodeInstruction(kStart);
    constructor->runOperation();
    EXPECT_EQ(constructor->instruction.length, 0u);
}

// FLDENV: each image field reaches its slot, the control word through the node that sets the
// host rounding mode; the successor's word is refreshed from the restored TOP and tag word.
TEST_F(X87Handlers, LoadEnvironmentRestoresTheSlotsAndTheRoundingMode)
{
    run({0xD9, 0x23}, top(3) | inUse(3) | inUse(4)); // FLDENV [EBX]
    ASSERT_NE(defined(REG_FPCW), nullptr);
    EXPECT_TRUE(defined(REG_FPCW)->is(ExpressionType::X87ControlWord));
    EXPECT_EQ(defined(REG_FPRM), nullptr) << "the control word's node stores fprm";
    for (uint32_t reg : {REG_FPSF, REG_FP_STACK_TOP, REG_FPTAG, REG_FP_IPTR_OFFSET, REG_FP_IPTR_SEL,
                         REG_FP_LASTOPCODE, REG_FP_OPTR_OFFSET, REG_FP_OPTR_SEL, REG_FPC0, REG_FPC3})
        EXPECT_NE(defined(reg), nullptr) << reg;
    EXPECT_EQ((word() >> 16) & 3, 1u) << "refresh from the tag word";
    EXPECT_TRUE(constructor->lazyState.modeChanged);
    EXPECT_EQ(context->stop, 1);
    SetUp();
    run({0xD9, 0x23}, 0);
    constructor->instructionCount = 1; // not the first of its block: it starts the next one
    constructor->operandValues.reset();
    constructor->decodeInstruction(kStart);
    constructor->runOperation();
    EXPECT_EQ(constructor->instruction.length, 0u);
}

bool readsHostFlags(const Expression* e, unsigned depth = 0)
{
    if (!e || depth > 8)
        return false;
    if (e->is(ExpressionType::X87StatusWord))
        return true;
    for (uint32_t i = 0; i < e->operandCount && i < 4; ++i)
        if (readsHostFlags(e->operands[i], depth + 1))
            return true;
    return false;
}

// The inline FNSTSW reads the host's exception flags through the status-word node, so it starts
// its block. X87_FAST_FSTSW lets the block go on after it, to the next x87 instruction;
// X87_LAZY_FSTSW_AX in double precision only marks AX as owing the word, which carries the
// same host flags when read.
TEST_F(X87Handlers, InlineStatusWordRoutesFollowTheirSwitches)
{
    struct Row {
        std::vector<uint8_t> code;
        bool fast, lazy, extended;
        bool lazyInAx, blockEnds;
    };
    const Row rows[] = {
        {{0xDF, 0xE0}, true, true, false, true, false},   // FNSTSW AX, the defaults
        {{0xDF, 0xE0}, true, true, true, false, false},   // at 80 bits: built at once
        {{0xDF, 0xE0}, true, false, false, false, false},
        {{0xDF, 0xE0}, false, false, false, false, true},
        {{0xDF, 0xE0}, false, true, false, true, false},
        {{0xDD, 0x3B}, true, true, false, false, false},  // FNSTSW [EBX]
        {{0xDD, 0x3B}, false, true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "fast " << row.fast << " lazy " << row.lazy << " extended "
                                        << row.extended << " m16 " << (row.code[0] == 0xDD));
        SetUp();
        X87_FAST_FSTSW = row.fast;
        X87_LAZY_FSTSW_AX = row.lazy;
        run(row.code, top(2) | inUse(2) | (row.extended ? kWordX87Extended : 0));
        EXPECT_EQ((word() & kWordStatusWordInAx) != 0, row.lazyInAx);
        EXPECT_EQ(context->stop, row.blockEnds ? 1 : 0);
        EXPECT_EQ(constructor->statusWordRead, row.blockEnds ? 0 : 1);
        if (row.code[0] == 0xDF) {
            Expression* ax = constructor->lazyState.loadRegister(REG_AX, 0);
            EXPECT_TRUE(readsHostFlags(ax));
            if (row.lazyInAx) {
                EXPECT_FALSE(readsHostFlags(defined(REG_EAX)));
            }
        }
    }
    X87_FAST_FSTSW = true;
    X87_LAZY_FSTSW_AX = true;
    SetUp();
    run({0xDF, 0xE0}, top(2) | inUse(2));
    constructor->instructionCount = 1; // not the first of its block: it starts the next one
    constructor->operandValues.reset();
    constructor->decodeInstruction(kStart);
    constructor->runOperation();
    EXPECT_EQ(constructor->instruction.length, 0u);
}

// After an inline status word read the block goes on through SAHF and TEST AH, and ends before
// the next x87 instruction, whose host flags the word must not see.
TEST_F(X87Handlers, BlockAfterAStatusWordReadEndsBeforeTheNextX87Instruction)
{
    struct Row {
        std::vector<uint8_t> next;
        bool endsBefore;
    };
    const Row rows[] = {
        {{0x9E}, false},             // SAHF
        {{0xF6, 0xC4, 0x45}, false}, // TEST AH, 0x45
        {{0x89, 0xC3}, false},       // MOV EBX, EAX
        {{0xD9, 0xC9}, true},        // FXCH
        {{0xDC, 0xC1}, true},        // FADD ST(1), ST
        {{0xDD, 0x3B}, true},        // FNSTSW [EBX]
    };
    for (const Row& row : rows) {
        for (bool lazy : {false, true}) {
            SCOPED_TRACE(testing::Message() << "next " << std::hex << int(row.next[0]) << " lazy " << lazy);
            SetUp();
            X87_LAZY_FSTSW_AX = lazy;
            std::vector<uint8_t> code = {0xDF, 0xE0};
            code.insert(code.end(), row.next.begin(), row.next.end());
            run(code, top(2) | inUse(2) | inUse(3));
            ASSERT_EQ(context->stop, 0);
            constructor->instructionCount = 1;
            constructor->operandValues.reset();
            constructor->decodeInstruction(kStart + 2);
            constructor->runOperation();
            EXPECT_EQ(constructor->instruction.length == 0, row.endsBefore);
            EXPECT_EQ(context->stop, row.endsBefore ? 1 : 0);
        }
    }
    X87_LAZY_FSTSW_AX = true;
}

// The substitute rows: what the front end stores for them and how it moves its stack.
class X87SubstituteRows : public X87Handlers {
protected:
    void SetUp() override
    {
        X87Handlers::SetUp();
        // Tables of rows call SetUp again: keep the setting from before the test.
        if (!saved_)
            savedPrecision_ = X87_PRECISION_TYPE;
        saved_ = true;
        X87_PRECISION_TYPE = 2; // 64BIT_PLUS
    }
    void TearDown() override
    {
        X87_PRECISION_TYPE = savedPrecision_;
        X87Handlers::TearDown();
    }
    uint32_t constantIn(uint32_t reg)
    {
        Expression* v = defined(reg);
        EXPECT_TRUE(v && v->hasFlag(NodeFlag::Constant)) << reg;
        return v && v->hasFlag(NodeFlag::Constant) ? v->constantValue() : 0xDEAD;
    }
    // The closing call the block plants once it is finished.
    void* planted()
    {
        constructor->lazyState.finishBlock(constructor->instruction);
        return reinterpret_cast<void*>(ir->pendingBlockHelper);
    }
    uint32_t savedPrecision_ = 0;
    bool saved_ = false;
};

// FLD m80 in a double block of the hybrid setting: the block ends before it with the move to
// 80-bit registers; TOP and the two doubles' registers stay as they are for the widening.
TEST_F(X87SubstituteRows, LoadExtendedInADoubleBlockSwitchesToEightyBits)
{
    run({0xDB, 0x2B}, top(6) | inUse(6) | inUse(7)); // FLD m80 [EBX]
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&convertX87StackToExtended));
    EXPECT_EQ(constructor->instruction.length, 0u);
    EXPECT_TRUE(word() & kWordX87Extended);
    EXPECT_EQ(constructor->x87StackTop(), 6u);
    EXPECT_EQ((word() >> 24) & 0xFF, 0xC0u);
}

TEST_F(X87SubstituteRows, LoadAndStoreExtendedPassTopAfterThePushAndBeforeThePop)
{
    run({0xDB, 0x2B}, kWordX87Extended | top(6) | inUse(6) | inUse(7));
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fldExtended80));
    EXPECT_EQ(constantIn(REG_TEMP1), 5u);
    EXPECT_NE(defined(REG_TEMP2), nullptr);
    EXPECT_EQ(constructor->x87StackTop(), 5u);
    EXPECT_EQ((word() >> 24) & 0xFF, 0xE0u);
    EXPECT_EQ(constructor->instruction.restartAtInstruction, 1u);
    SetUp();
    run({0xDB, 0x3B}, kWordX87Extended | top(6) | inUse(6) | inUse(7)); // FSTP m80 [EBX]
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fstpExtended80));
    EXPECT_EQ(constantIn(REG_TEMP1), 6u);
    EXPECT_EQ(constructor->x87StackTop(), 7u);
    EXPECT_EQ((word() >> 24) & 0xFF, 0x80u);
}

// FNSAVE hands over the valid mask and the stack fault, then the stack is empty at TOP 0.
TEST_F(X87SubstituteRows, SaveEmptiesTheStackAfterHandingOverItsState)
{
    run({0xDD, 0x33}, kWordX87Extended | top(3) | inUse(3) | inUse(4) | kWordStackFault); // FNSAVE [EBX]
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fnsave80));
    EXPECT_EQ(constantIn(REG_TEMP1), 3u);
    EXPECT_EQ(constantIn(REG_FPTAG), 0x18u);
    EXPECT_EQ(constantIn(REG_FPSF), 1u);
    EXPECT_EQ(constructor->x87StackTop(), 0u);
    EXPECT_EQ((word() >> 8) & 0xFFFFFF, 0u);
    EXPECT_FALSE(word() & kWordStackFault);
}

TEST_F(X87SubstituteRows, ConditionalMovePassesTheIndexAndTheCondition)
{
    run({0xDA, 0xC3}, kWordX87Extended | top(2) | inUse(2) | inUse(5)); // FCMOVB ST(0), ST(3)
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fcmov80));
    EXPECT_EQ(constantIn(REG_TEMP1), 2u);
    EXPECT_EQ(constantIn(REG_TEMP2), 3u);
    EXPECT_NE(defined(REG_TEMP3), nullptr);
    EXPECT_EQ(constructor->instruction.restartAtInstruction, 0u);
}

// FRSTOR passes the image's address and plants row 75 of the main table in either precision;
// no register keeps an exact integer, and the successor's word comes from the restored state.
// The routine reads the image's registers: a fault there runs FRSTOR again from its address.
TEST_F(X87SubstituteRows, RestorePlantsItsRowWithTheImageAddress)
{
    const struct {
        uint32_t precision;
        uint64_t word;
        void* routine;
    } rows[] = {
        {0, top(2) | inUse(2) | (1ull << 10), reinterpret_cast<void*>(&subst_frstorD)}, // 64BIT
        {2, kWordX87Extended | top(2), reinterpret_cast<void*>(&subst_frstor80)},
    };
    for (const auto& row : rows) {
        SetUp();
        X87_PRECISION_TYPE = row.precision;
        run({0xDD, 0x23}, row.word); // FRSTOR [EBX]
        EXPECT_NE(defined(REG_TEMP1), nullptr);
        EXPECT_TRUE(defined(REG_FPCW)->is(ExpressionType::X87ControlWord));
        EXPECT_EQ((word() >> 8) & 0xFF, 0u);
        EXPECT_EQ((word() >> 16) & 3, 1u);
        constructor->finishInstruction(kStart); // an empty mask would end the 80-bit registers
        EXPECT_EQ(word() & kWordX87Extended, row.word & kWordX87Extended);
        EXPECT_EQ(planted(), row.routine);
        EXPECT_EQ(constructor->instruction.restartAtInstruction, 1u);
    }
}

// The image holds 80-bit values: a double block of the hybrid setting moves to 80-bit
// registers before FRSTOR rather than round them.
TEST_F(X87SubstituteRows, RestoreInADoubleBlockOfTheHybridSettingSwitchesFirst)
{
    run({0xDD, 0x23}, top(2) | inUse(2));
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&convertX87StackToExtended));
    EXPECT_EQ(constructor->instruction.length, 0u);
    EXPECT_TRUE(word() & kWordX87Extended);
}

// The double rows of the images, packed decimal and FCMOVcc.
TEST_F(X87SubstituteRows, DoubleBlocksPlantTheDoubleRoutines)
{
    const struct {
        std::vector<uint8_t> code;
        void* routine;
    } rows[] = {
        {{0xD9, 0x33}, reinterpret_cast<void*>(&subst_fnstenvD)}, // FNSTENV [EBX]
        {{0xDD, 0x33}, reinterpret_cast<void*>(&subst_fnsaveD)},  // FNSAVE [EBX]
        {{0xDF, 0x33}, reinterpret_cast<void*>(&subst_fbstpD)},   // FBSTP [EBX]
        {{0xDA, 0xC3}, reinterpret_cast<void*>(&subst_fcmovD)},   // FCMOVB ST(0), ST(3)
    };
    for (const auto& row : rows) {
        SetUp();
        run(row.code, top(2) | inUse(2) | inUse(5));
        EXPECT_EQ(planted(), row.routine);
    }
}

// With the inline status word switched off, FNSTSW AX plants row 3 with TOP and the in-use
// mask; FNSTSW m16 row 31 of the single table, with its address.
TEST_F(X87SubstituteRows, StatusWordThroughItsSubstituteWhenTheInlineOneIsOff)
{
    FE_X87_FAST_STSW = false;
    run({0xDF, 0xE0}, top(3) | inUse(3) | inUse(4)); // FNSTSW AX
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fnstswAXD));
    EXPECT_EQ(constantIn(REG_TEMP1), 3u);
    EXPECT_EQ(constantIn(REG_FPTAG), 0x18u);
    EXPECT_FALSE(word() & kWordStatusWordInAx);
    SetUp();
    FE_X87_FAST_STSW = false;
    run({0xDF, 0xE0}, kWordX87Extended | top(3) | inUse(3));
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fnstswAX80));
    SetUp();
    FE_X87_FAST_STSW = false;
    run({0xDD, 0x3B}, top(1) | inUse(1)); // FNSTSW [EBX]
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fnstswD));
    EXPECT_EQ(constantIn(REG_TEMP1), 1u);
    EXPECT_NE(defined(REG_TEMP2), nullptr);
    SetUp();
    FE_X87_FAST_STSW = false;
    run({0xDD, 0x3B}, kWordX87Extended | top(1) | inUse(1));
    EXPECT_EQ(planted(), reinterpret_cast<void*>(&subst_fnstsw80));
    FE_X87_FAST_STSW = true;
}

// FLDL2T, FLDL2E, FLDPI, FLDLN2 and FLDLG2 depend on the rounding control: their row takes the
// constant's table row and TOP after the push, in either precision.
TEST_F(X87SubstituteRows, RoundingDependentConstantsGoToTheirRow)
{
    const struct {
        uint8_t modrm;
        uint32_t row;
    } rows[] = {{0xE9, 2}, {0xEA, 3}, {0xEB, 4}, {0xED, 5}, {0xEC, 6}};
    for (const auto& r : rows)
        for (uint64_t extended : {uint64_t(0), uint64_t(kWordX87Extended)}) {
            SetUp();
            if (extended == 0)
                X87_PRECISION_TYPE = 0; // a hybrid double block switches first (below)
            run({0xD9, r.modrm}, extended | top(3) | inUse(3));
            EXPECT_EQ(planted(), extended ? reinterpret_cast<void*>(&subst_fldConstant80)
                                          : reinterpret_cast<void*>(&subst_fldConstantD));
            EXPECT_EQ(constantIn(REG_TEMP2), r.row);
            EXPECT_EQ(constantIn(REG_TEMP1), 2u);
            EXPECT_EQ((word() >> 24) & 0xFF, 0x0Cu);
        }
}

// In the hybrid setting a double block ends before the rounding-dependent constants and the
// transcendental functions and goes on in 80 bits: libm chains their 80-bit values.
TEST_F(X87SubstituteRows, HybridDoubleBlocksSwitchBeforeEightyBitValues)
{
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        bool switches;
    } rows[] = {
        {"fldpi", {0xD9, 0xEB}, true},   {"fldl2e", {0xD9, 0xEA}, true},
        {"fsin", {0xD9, 0xFE}, true},    {"fpatan", {0xD9, 0xF3}, true},
        {"fyl2x", {0xD9, 0xF1}, true},   {"f2xm1", {0xD9, 0xF0}, true},
        {"fld1", {0xD9, 0xE8}, false},   {"fldz", {0xD9, 0xEE}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        run(row.code, top(3) | inUse(3) | inUse(4));
        EXPECT_EQ(constructor->instruction.length == 0, row.switches);
        EXPECT_EQ((word() & kWordX87Extended) != 0, row.switches);
    }
}

// A row whose routine for the block's precision is not there ends the process, naming it.
TEST_F(X87SubstituteRows, AMissingRoutineIsFatalWithItsRow)
{
    run({0xD9, 0xE8}, kWordX87Extended | top(1)); // FLD1, for an instruction to plant with
    EXPECT_EXIT(plantX87Row(*constructor, constructor->instruction, 1, true), ::testing::ExitedWithCode(1),
                "unimplemented substitute x87SubstituteFunctionsSingle\\[1\\]");
}

// An 80-bit block of the hybrid setting goes back to doubles once its stack is empty.
TEST_F(X87SubstituteRows, AnEmptyStackEndsTheEightyBitBlockInDoublePrecision)
{
    run({0xDD, 0x1B}, kWordX87Extended | top(7) | inUse(7)); // FSTP m64 [EBX]
    constructor->finishInstruction(kStart);
    EXPECT_FALSE(word() & kWordX87Extended);
    EXPECT_EQ(context->stop, 1);
    SetUp();
    run({0xDD, 0x1B}, kWordX87Extended | top(6) | inUse(6) | inUse(7));
    constructor->finishInstruction(kStart);
    EXPECT_TRUE(word() & kWordX87Extended);
}

} // namespace

// An empty operand register, or a push onto a full stack, is answered at translation time as
// the x87 with the invalid exception masked answers it: the indefinite where the result goes,
// the stack fault and the invalid flag, and no routine (which would read the register as it
// stands).
TEST_F(X87SubstituteRows, StackFaultsPlantTheIndefiniteInsteadOfTheRoutine)
{
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint64_t word;
        unsigned written; // physical register that holds the indefinite
        unsigned topAfter;
        uint32_t c1;
    } rows[] = {
        {"fsin of an empty st0", {0xD9, 0xFE}, top(3), 3, 3, 0},
        {"fpatan with st1 empty", {0xD9, 0xF3}, top(3) | inUse(3), 4, 4, 0},
        {"fyl2x with st0 empty", {0xD9, 0xF1}, top(3) | inUse(4), 4, 4, 0},
        {"fsincos of an empty st0", {0xD9, 0xFB}, top(3), 2, 2, 0},
        {"fcmovb with st3 empty", {0xDA, 0xC3}, top(2) | inUse(2), 2, 2, 0},
        {"fld m80 on a full stack", {0xDB, 0x2B}, kWordX87Extended | top(6) | (0xFFull << 24), 5, 5, 1},
        {"fptan on a full stack", {0xD9, 0xF2}, top(3) | (0xFFull << 24), 2, 2, 1},
        {"fsincos on a full stack", {0xD9, 0xFB}, kWordX87Extended | top(0) | (0xFFull << 24), 7, 7, 1},
        {"fxtract on a full stack", {0xD9, 0xF4}, top(3) | (0xFFull << 24), 2, 2, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if ((row.word & kWordX87Extended) == 0)
            X87_PRECISION_TYPE = 0; // a hybrid double block would switch to 80 bits first
        run(row.code, row.word);
        EXPECT_TRUE(word() & kWordStackFault);
        EXPECT_TRUE(word() & inUse(row.written));
        EXPECT_EQ(constructor->x87StackTop(), row.topAfter);
        Expression* value = defined(st(row.written));
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->is(ExpressionType::X87Op150));
        EXPECT_EQ(constantIn(REG_FPIE), 1u);
        EXPECT_EQ(constantIn(REG_FPC1), row.c1);
        EXPECT_EQ(planted(), nullptr);
    }
}

// A second result pushed onto a full stack overwrites the first with the indefinite too.
TEST_F(X87SubstituteRows, OverflowingSecondResultLeavesTheIndefiniteInBoth)
{
    run({0xD9, 0xF4}, top(3) | (0xFFull << 24)); // FXTRACT
    for (unsigned physical : {2u, 3u}) {
        Expression* value = defined(st(physical));
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->is(ExpressionType::X87Op150));
    }
    EXPECT_EQ(planted(), nullptr);
}

// FIST m16 and FSTP m80 of an empty ST(0) store the integer and the real indefinite.
TEST_F(X87SubstituteRows, StoresOfAnEmptyRegisterWriteTheIndefinite)
{
    run({0xDF, 0x13}, top(3)); // FIST m16 [EBX]
    EXPECT_TRUE(word() & kWordStackFault);
    EXPECT_EQ(constructor->x87StackTop(), 3u);
    EXPECT_EQ(planted(), nullptr);
    SetUp();
    run({0xDB, 0x3B}, kWordX87Extended | top(3)); // FSTP m80 [EBX]
    EXPECT_TRUE(word() & kWordStackFault);
    EXPECT_EQ(constructor->x87StackTop(), 4u);
    EXPECT_EQ(planted(), nullptr);
}
