// The x87 control word, status word and initialisation.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X87ControlSupport.h"
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

using x87::loadControlWord;
using x87::mustStartBlock;

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr uint8_t kStatusWordToAx = 3;
constexpr uint32_t kInitialControlWord = 0x37F;

Expression* operandAddress(X86IRConstructor& c) { return c.operandValues.getOperandExpression(1); }

// The run-time part of the status word: the IE and DE slots (a stack fault is an invalid
// operation too) and, through the status-word node, the host's sticky flags; then the summary
// and busy bits of the unmasked ones.
Expression* withExceptionFlags(X86IRConstructor& c, Expression* word, const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86LazyState& s = c.lazyState;
    Expression* ie = b.makeAndImmediate(kPlainBits, s.loadRegister(REG_FPIE, 0), 1);
    Expression* de = b.makeAndImmediate(kPlainBits, s.loadRegister(REG_FPDE, 0), 1);
    Expression* kept = b.makeOr(kPlainBits, ie, b.makeShiftLeftImmediate(kPlainBits, de, 1));
    if (s.word & kWordStackFault)
        kept = b.makeOrImmediate(kPlainBits, kept, 1);
    word = makeX87StatusWord(b.makeOr(kPlainBits, word, kept), b.makeConstant(in.address));
    Expression* masks = b.makeNot(kPlainBits, s.loadRegister(REG_FPCW, 0));
    Expression* unmasked = b.makeAndImmediate(kPlainBits, b.makeAnd(kPlainBits, word, masks), 0x3F);
    Expression* summary = b.makeMultiplyImmediate(kPlainBits, b.makeNotEqualImmediate(kPlainBits, unmasked, 0), 0x8080);
    return b.makeOr(kPlainBits, word, summary);
}

// With the inline status word switched off FNSTSW goes to its substitute row: 3 for AX, 31 of
// the single table for m16. Inline, it has a block of its own: the host's flags it reads are
// then those of every instruction before it and of none after it.
void decodeStoreStatusWord(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (!FE_X87_FAST_STSW) {
        plantX87Substitute(c, in, in.subOperation);
        return;
    }
    if (mustStartBlock(c))
        return;
    c.context->stop = 1;
    Expression* word = withExceptionFlags(c, flags->buildX87StatusWord(), in);
    if (in.subOperation != kStatusWordToAx)
        c.lazyState.store(operandAddress(c), c.operandValues.currentSegment, word, 16);
    else
        c.lazyState.storeRegister(REG_AX, word);
}

void decodeStoreControlWord(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    c.lazyState.store(operandAddress(c), c.operandValues.currentSegment, c.lazyState.loadRegister(REG_FPCW, 0), 16);
}

void decodeLoadControlWord(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    // 80-bit arithmetic reads fprm at each call-out; the host mode is kept for double blocks.
    if (mustStartBlock(c))
        return;
    loadControlWord(c, c.lazyState.load(operandAddress(c), c.operandValues.currentSegment, 16, 0));
    c.context->stop = 1;
}

// The slots' flags go here, the host's in the substitute that closes the block.
void clearExceptionFlags(X86IRConstructor& c, X86Instruction& in)
{
    c.lazyState.storeRegister(REG_FPIE, B().makeConstant(0));
    c.lazyState.storeRegister(REG_FPDE, B().makeConstant(0));
    in.restartAtInstruction = 0;
    c.lazyState.callSubstitute(subst_clearExceptionFlags, in, true);
}

void decodeClearExceptions(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (mustStartBlock(c))
        return;
    c.lazyState.word &= ~kWordStackFault;
    flags->setX87StatusWord(B().makeAndImmediate(kPlainBits, flags->buildX87StatusWord(), 0xFFFF7F00u));
    clearExceptionFlags(c, in);
}

// The host rounding mode follows the new control word, as after FLDCW: arithmetic translated
// after FNINIT rounds to nearest whatever mode was set before. Like FLDCW it has a block
// boundary on each side, so no arithmetic of its block runs under the other mode.
void decodeInitialise(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (mustStartBlock(c))
        return;
    GenericExpressionInterfaceIRMkI& b = B();
    X86LazyState& s = c.lazyState;
    c.context->stop = 1;
    loadControlWord(c, b.makeConstant(kInitialControlWord));
    flags->setX87StatusWord(b.makeConstant(0));
    s.word &= ~(kWordStackFault | (0xFFull << 24) | (0xFFull << 8) | (7ull << kWordTopShift));
    clearExceptionFlags(c, in);
    static const uint32_t kCleared[] = {REG_FP_OPTR_OFFSET, REG_FP_OPTR_SEL, REG_FP_IPTR_OFFSET,
                                        REG_FP_IPTR_SEL, REG_FP_LASTOPCODE};
    for (uint32_t reg : kCleared)
        s.storeRegister(reg, b.makeConstant(0));
    s.storeRegister(REG_FPTAG, b.makeConstant(0xFFFF));
}

} // namespace

void addX87ControlOperations(X86OperationTable& table)
{
    table.slots[X86I_FNSTSW] = decodeStoreStatusWord;
    table.slots[X86I_FNSTCW] = decodeStoreControlWord;
    table.slots[X86I_FLDCW] = decodeLoadControlWord;
    table.slots[X86I_FNCLEX] = decodeClearExceptions;
    table.slots[X86I_FNINIT] = decodeInitialise;
}
