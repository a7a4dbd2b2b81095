// DIV and IDIV: inline IR, the x86 divide node, or a run-time substitute, chosen by size, by
// what the block knows of EDX and by the divide switches. Every form restarts at the divide
// when it raises the divide error.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DivideBlockRule.h"
#include "irConstructor/Sx86/X86DivideGuards.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

constexpr unsigned kNoExtension = 0, kZeroExtension = 2;

using Substitute = void (*)(ThreadContext*, BasicBlock*);

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

struct DivideForm {
    X86IRConstructor& c;
    X86Instruction& in;
    bool isUnsigned; // DIV
    uint32_t dt() const { return isUnsigned ? kUnsigned : kSigned; }
};

void endWithSubstitute(const DivideForm& f, Expression* divisor, Substitute substitute)
{
    f.c.lazyState.storeRegister(REG_TEMP1, divisor);
    f.c.lazyState.callSubstitute(substitute, f.in);
}

// The quotient (a divide, or the divide node's first part) is held in the block's memory order:
// a divide raises #DE even when nothing reads its result, so it must not go as dead code, and
// its fault comes between the accesses around it. (A divide found again by value numbering is
// held already.)
void markFaulting(Expression* quotient)
{
    IRContext* ir = B().irContext;
    bool isDivide = quotient->is(ExpressionType::Divide) || quotient->is(ExpressionType::ResultProjection);
    if (ir && isDivide && !quotient->hasFlag(NodeFlag::OrderedMemory))
        ir->appendLoadStore(quotient);
}

struct QuotientAndRemainder {
    Expression* quotient;
    Expression* remainder;
};

// The remainder is taken from the quotient, so that no part of the result is made before the
// divide's check: a result written over AX or DX ahead of it would be what the handler of the
// divide error finds there.
QuotientAndRemainder divideInline(const DivideForm& f, Expression* dividend, Expression* divisor)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* quotient = b.makeDivide(f.dt(), dividend, divisor);
    markFaulting(quotient);
    Expression* remainder = b.makeSubtract(kPlainBits, dividend, b.makeMultiply(kPlainBits, quotient, divisor));
    return {quotient, remainder};
}

void divide8(const DivideForm& f, Expression* divisor)
{
    if (FE_INT_DIVS_IN_SUBSTITUTES) {
        endWithSubstitute(f, divisor, f.isUnsigned ? subst_DIV8 : subst_IDIV8);
        return;
    }
    X86LazyState& state = f.c.lazyState;
    Expression* dividend = state.loadRegister(REG_AX, extensionForSignedness(f.in.subOperation));
    Expression* fits = f.isUnsigned ? unsignedQuotientFits(B().makeShiftRightImmediate(kUnsigned, dividend, 8), divisor)
                                    : signedNarrowQuotientFits(dividend, divisor, 8);
    QuotientAndRemainder qr = divideInline(f, dividend, guardDivisor(fits, divisor));
    state.storeRegister(REG_AH, qr.remainder);
    state.storeRegister(REG_AL, qr.quotient);
}

void divide16(const DivideForm& f, Expression* divisor)
{
    if (FE_INT_DIVS_IN_SUBSTITUTES) {
        endWithSubstitute(f, divisor, f.isUnsigned ? subst_DIV16 : subst_IDIV16);
        return;
    }
    GenericExpressionInterfaceIRMkI& b = B();
    X86LazyState& state = f.c.lazyState;
    Expression* high = state.loadRegister(REG_DX, kZeroExtension);
    Expression* dividend = b.makeOr(kPlainBits, b.makeShiftLeftImmediate(kPlainBits, high, 16),
                                    state.loadRegister(REG_AX, kZeroExtension));
    Expression* fits = f.isUnsigned ? unsignedQuotientFits(high, divisor)
                                    : signedNarrowQuotientFits(dividend, divisor, 16);
    QuotientAndRemainder qr = divideInline(f, dividend, guardDivisor(fits, divisor));
    state.storeRegister(REG_AX, qr.quotient);
    state.storeRegister(REG_DX, qr.remainder);
}

// EDX:EAX through the x86 divide node, or the substitute.
void divideFull(const DivideForm& f, Expression* edx, Expression* eax, Expression* divisor)
{
    if (FE_INT_DIVS_IN_SUBSTITUTES) {
        endWithSubstitute(f, divisor, f.isUnsigned ? subst_DIV32 : subst_IDIV32);
        return;
    }
    if (divideEndsBlockBefore(f.c))
        return;
    Expression* fits = f.isUnsigned ? unsignedQuotientFits(edx, divisor) : signedWideQuotientFits(edx, eax, divisor);
    Expression* node = makeX86Divide(edx, eax, guardDivisor(fits, divisor), f.dt());
    Expression* quotient = node->getResult(0);
    markFaulting(quotient);
    f.c.lazyState.storeRegister(REG_EAX, quotient);
    f.c.lazyState.storeRegister(REG_EDX, node->getResult(1));
}

void storeShortResult(const DivideForm& f, const QuotientAndRemainder& qr)
{
    f.c.lazyState.storeRegister(REG_EAX, qr.quotient);
    f.c.lazyState.storeRegister(REG_EDX, qr.remainder);
}

// A 32-bit dividend (EDX known to be 0) cannot give an over-large unsigned quotient.
void divideUnsigned32(const DivideForm& f, Expression* divisor)
{
    X86LazyState& state = f.c.lazyState;
    Expression* edx = state.loadRegister(REG_EDX, kNoExtension);
    Expression* eax = state.loadRegister(REG_EAX, kNoExtension);
    if (!(edx->isConstant() && edx->constantValue() == 0)) {
        divideFull(f, edx, eax, divisor);
        return;
    }
    if (!FE_INT_DIVS_IN_OWN_BLOCK) {
        storeShortResult(f, divideInline(f, eax, divisor));
        return;
    }
    if (f.c.instructionCount != 0)
        f.c.endBeforeInstruction();
    else
        endWithSubstitute(f, divisor, subst_DIV32Short);
}

// EDX is the sign of EAX: 0 with a positive constant EAX, or EAX shifted right by 31 as CDQ
// leaves it.
bool holdsSignOf(Expression* edx, Expression* eax)
{
    if (edx->isConstant())
        return edx->constantValue() == 0 && eax->isConstant() && int32_t(eax->constantValue()) > 0;
    return edx->is(ExpressionType::ShiftRightImm) && edx->destinationType == kSigned &&
           edx->immediates[0] == 31 && edx->operands[0] == eax;
}

void divideSigned32(const DivideForm& f, Expression* divisor)
{
    X86LazyState& state = f.c.lazyState;
    Expression* edx = state.loadRegister(REG_EDX, kNoExtension);
    Expression* eax = state.loadRegister(REG_EAX, kNoExtension);
    if (!holdsSignOf(edx, eax)) {
        divideFull(f, edx, eax, divisor);
        return;
    }
    if (FE_INT_DIVS_IN_SUBSTITUTES) {
        endWithSubstitute(f, divisor, subst_IDIV32Short);
        return;
    }
    if (divideEndsBlockBefore(f.c))
        return;
    Expression* guarded = guardDivisor(signedShortQuotientFits(eax, divisor), divisor);
    storeShortResult(f, divideInline(f, eax, guarded));
}

// Operand 0 the divisor; sub-operation 1 DIV, 0 IDIV. The flags are cleared by the record.
void decodeDivide(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // The narrow forms are always inline: their place in the block is settled before any of
    // their operands is read.
    bool narrow = in.operands[0].size != 32;
    if (narrow && !FE_INT_DIVS_IN_SUBSTITUTES && divideEndsBlockBefore(c))
        return;
    c.lazyState.noteMemoryAccess();
    in.restartAtInstruction = 1;
    DivideForm f{c, in, in.subOperation != 0};
    Expression* divisor = c.operandValues.getOperand(in, 0, extensionForSignedness(in.subOperation));
    switch (in.operands[0].size) {
    case 16:
        divide16(f, divisor);
        break;
    case 32:
        if (f.isUnsigned)
            divideUnsigned32(f, divisor);
        else
            divideSigned32(f, divisor);
        break;
    case 8:
        divide8(f, divisor);
        break;
    default:
        break;
    }
}

} // namespace

void addDivideOperations(X86OperationTable& table) { table.slots[X86I_DIV] = decodeDivide; }
