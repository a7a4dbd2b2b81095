// The x87 condition codes kept lazily after a compare, and the status word kept lazily in AX
// after FNSTSW AX.
#include "irConstructor/Sx86/BrenmorFlagManagement.h"

#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X87ControlSupport.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Keeps the outcome of an x87 compare as its two operands, in REG_FP0_LAZY and REG_FP1_LAZY, plus
// a pending bit in state_->word, and derives C0 to C3 from them when they are asked for. While the
// bit is set, reads of a condition go through the operands; once it is clear, they go to the
// registers from REG_FPC0 on. An 80-bit compare is the exception and is settled as soon as it is
// recorded. A status word left lazy in AX is built from the same state, so the functions that
// replace that state store AX first.
GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

} // namespace

// Bit 0: u below v or unordered; bit 1: unordered; bit 2: equal or unordered.
Expression* BrenmorFlagManagement::x87CompareCode()
{
    GenericExpressionInterfaceIRMkI& b = B();
    bool underflow = false;
    Expression* u = state_->readFloatRegister(REG_FP0_LAZY, &underflow);
    Expression* v = state_->readFloatRegister(REG_FP1_LAZY, &underflow);
    // 80-bit values have no host compare: their compare node gives the same three bits.
    if (state_->word & kWordX87Extended)
        return makeX87CompareExtended(u, v);
    // The tests are negated because an ordered compare with a NaN is false, so the negation takes
    // the unordered case in. u = 1 and v = 2 give 1, equal values give 4, u above v gives 0, and a
    // NaN on either side gives 1 | 2 | 4 = 7.
    Expression* notAbove = b.makeLogicalNot(kPlainBits, b.makeFloatLessOrEqual(v, u));
    Expression* unordered = b.makeLogicalAnd(kPlainBits, b.makeLogicalNot(kPlainBits, b.makeFloatLessOrEqual(u, v)),
                                             b.makeLogicalNot(kPlainBits, b.makeFloatLessOrEqual(v, u)));
    Expression* equalOrUnordered = b.makeLogicalNot(kPlainBits, b.makeFloatLessOrGreater(u, v));
    Expression* code = b.makeOr(kPlainBits, notAbove, b.makeShiftLeftImmediate(kPlainBits, unordered, 1));
    return b.makeOr(kPlainBits, code, b.makeShiftLeftImmediate(kPlainBits, equalOrUnordered, 2));
}

Expression* BrenmorFlagManagement::getX87ConditionBit(unsigned i)
{
    GenericExpressionInterfaceIRMkI& b = B();
    // The registers from REG_FPC0 on are current only when no compare is pending.
    if (!(state_->word & kWordPendingCompare))
        return state_->loadRegister(REG_FPC0 + i, 0);
    if (i == 1)
        return b.makeConstant(0);
    static const unsigned kCodeBit[4] = {0, 0, 1, 2};
    // C0, C2 and C3 sit in code bits 0, 1 and 2: for equal operands the code is 4, and C3 is (4 >>
    // 2) & 1 = 1.
    return b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, x87CompareCode(), kCodeBit[i]), 1);
}

void BrenmorFlagManagement::rectifyX87Conditions()
{
    if (state_->word & kWordPendingCompare) {
        Expression* c[4];
        for (unsigned i = 0; i < 4; ++i)
            c[i] = getX87ConditionBit(i);
        for (unsigned i = 0; i < 4; ++i)
            if (i != 1 || (state_->word & kWordStoreC1))
                state_->storeRegister(REG_FPC0 + i, c[i]);
    }
    // The pending bit may go only after the four values are built, since getX87ConditionBit would
    // otherwise return the old registers. With nothing pending, no condition register is stored.
    state_->word &= ~(kWordStoreC1 | kWordPendingCompare);
    state_->markWritten(REG_FP0_LAZY);
    state_->markWritten(REG_FP1_LAZY);
}

Expression* BrenmorFlagManagement::buildX87StatusWord()
{
    GenericExpressionInterfaceIRMkI& b = B();
    // The stack-fault bit and the top of stack are known at translation time, so they enter as one
    // constant. With top 7 and an equal compare, 7 << 11 = 0x3800 and C3 at bit 14 make 0x7800.
    uint32_t fixed = uint32_t((state_->word & kWordStackFault) ? 1u << 6 : 0) |
                     (uint32_t((state_->word >> kWordTopShift) & 7) << 11);
    Expression* sw = b.makeConstant(fixed);
    static const unsigned kPosition[4] = {8, 9, 10, 14};
    for (unsigned i = 0; i < 4; ++i)
        sw = b.makeOr(kPlainBits, sw, b.makeShiftLeftImmediate(kPlainBits, getX87ConditionBit(i), kPosition[i]));
    return sw;
}

void BrenmorFlagManagement::setX87StatusWord(Expression* value)
{
    GenericExpressionInterfaceIRMkI& b = B();
    // Both calls must precede the stores: a compare still pending would hide the new registers,
    // and a lazy AX would pick up the new conditions instead of its own. Only the four condition
    // bits are taken from value.
    rectifyX87Conditions();
    materialiseLazyStatusWord();
    static const unsigned kPosition[4] = {8, 9, 10, 14};
    for (unsigned i = 0; i < 4; ++i)
        state_->storeRegister(REG_FPC0 + i,
                              b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, value, kPosition[i]), 1));
}

void BrenmorFlagManagement::setX87C1(Expression* value)
{
    // A pending compare reads C1 as 0, so it is settled first or the value stored here would not
    // be seen.
    rectifyX87Conditions();
    materialiseLazyStatusWord();
    state_->storeRegister(REG_FPC1, value);
}

Expression* BrenmorFlagManagement::lazyStatusWord()
{
    return x87::withExceptionFlags(*state_, buildX87StatusWord(), state_->statusWordAddress);
}

void BrenmorFlagManagement::materialiseLazyStatusWord()
{
    if (!(state_->word & kWordStatusWordInAx))
        return;
    Expression* sw = lazyStatusWord();
    state_->word &= ~kWordStatusWordInAx;
    state_->storeRegister(REG_AX, sw);
    // Loaded after the store to AX, so it is the high byte of the finished word and can replace AH
    // in the records that stood for it.
    Expression* ah = state_->loadRegister(REG_AH, 0);
    for (uint32_t i = 0; i < count; ++i)
        for (int j = 0; j < 3; ++j)
            if (records[i].states[j] == 1) {
                records[i].states[j] = 0;
                records[i].operands[j] = ah;
            }
    if (((state_->word >> kWordFirstLazyShift) & 7) == 5)
        state_->setLazyOperand(REG_LAZY0, ah);
}

void BrenmorFlagManagement::recordX87Compare(const X86Instruction& in, unsigned code)
{
    // Must come before the slots are overwritten, because a lazy AX still needs the conditions of
    // the previous compare.
    materialiseLazyStatusWord();
    // With this code no new compare is left pending; an older one is settled into the condition
    // registers.
    if (code == 128) {
        rectifyX87Conditions();
        state_->markWritten(REG_FP0_LAZY);
        state_->markWritten(REG_FP1_LAZY);
        return;
    }
    for (int j = 0; j < 2; ++j) {
        uint32_t slot = j == 0 ? REG_FP0_LAZY : REG_FP1_LAZY;
        // At 80 bits the compare's memory operand in its marked widening, as decodeCompare
        // reads it (a denormal raises the flag only beside an ordered operand).
        Expression* value = in.operands[j].kind == X86O_NONE ? nullptr
                            : (state_->word & kWordX87Extended)
                                ? constructor_->operandValues.getArithmeticOperandValue(in, j)
                                : constructor_->operandValues.getOperandFloatValue(in, j);
        if (value)
            state_->writeFloatRegister(slot, value, false, false);
        else
            state_->markWritten(slot);
    }
    // A compare clears C1: the rectification stores it with C0, C2 and C3.
    state_->word |= kWordPendingCompare | kWordStoreC1;
    // Settled while kWordX87Extended still describes the operands, as x87CompareCode picks its
    // form of compare by that bit.
    if (state_->word & kWordX87Extended)
        rectifyX87Conditions();
}
