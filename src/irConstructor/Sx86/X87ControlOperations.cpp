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
constexpr uint32_t kExceptionMasks = 0x3F;

Expression* operandAddress(X86IRConstructor& c) { return c.operandValues.getOperandExpression(1); }

// With the inline status word switched off FNSTSW goes to its substitute row: 3 for AX, 31 of
// the single table for m16. Inline, it starts its block: the host's flags it reads are then
// those of every instruction before it. With X87_FAST_FSTSW the block goes on to the next x87
// instruction (no x87 instruction after it raises flags before the read); without it, it ends
// after FNSTSW. With X87_LAZY_FSTSW_AX, in double precision, AX only owes the status word: a
// TEST AH or SAHF that follows reads the pending compare's codes, and AX gets the word when
// something else reads it or the block ends.
void decodeStoreStatusWord(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (!FE_X87_FAST_STSW) {
        plantX87Substitute(c, in, in.subOperation);
        return;
    }
    if (mustStartBlock(c))
        return;
    X86LazyState& s = c.lazyState;
    const bool toAx = in.subOperation == kStatusWordToAx;
    if (toAx && X87_LAZY_FSTSW_AX && !(s.word & kWordX87Extended)) {
        flags->materialiseLazyStatusWord();
        s.storeRegister(REG_AX, B().makeConstant(0));
        s.word |= kWordStatusWordInAx;
        s.statusWordAddress = in.address;
        c.statusWordRead = 1;
        return;
    }
    if (X87_FAST_FSTSW)
        c.statusWordRead = 1;
    else
        c.context->stop = 1;
    Expression* word = x87::withExceptionFlags(s, flags->buildX87StatusWord(), in.address);
    if (!toAx)
        s.store(operandAddress(c), c.operandValues.currentSegment, word, 16);
    else
        s.storeRegister(REG_AX, word);
}

void decodeStoreControlWord(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    c.lazyState.store(operandAddress(c), c.operandValues.currentSegment, c.lazyState.loadRegister(REG_FPCW, 0), 16);
}

// The block ends here, so that the next one starts with the new rounding and precision. A word
// that unmasks an exception sends the thread to the interpreter, which alone raises them: the
// exit tests the six mask bits inline, since casts of doubles to integers load the control
// word twice each and a call-out there tripled their cost.
void decodeLoadControlWord(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    // 80-bit arithmetic reads fprm at each call-out; the host mode is kept for double blocks.
    if (mustStartBlock(c))
        return;
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* cw = loadControlWord(c, c.lazyState.load(operandAddress(c), c.operandValues.currentSegment, 16, 0));
    Expression* masks = b.makeAndImmediate(kPlainBits, cw, kExceptionMasks);
    c.context->setFallThroughOrInterpreterExit(b.makeNotEqualImmediate(kPlainBits, masks, kExceptionMasks));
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
