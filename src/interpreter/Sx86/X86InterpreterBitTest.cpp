// Execution handler for BT, BTC, BTR and BTS. A register offset into memory reaches any unit
// at or below the operand; only CF changes.
#include "interpreter/Sx86/X86Interpreter.h"

void X86Interpreter::decodeBitTest(uint8_t subOperation)
{
    const X86BitTestOperation op = X86BitTestOperation(subOperation & 3);
    const unsigned size = operands[0].size;
    uint32_t k = getOperand(1, 1);
    // An immediate offset selects a bit of the operand itself: x86 keeps only its low bits.
    if (operands[1].kind == OPERAND_IMMEDIATE)
        k &= size - 1;
    uint32_t v, i;
    if (operands[0].kind != OPERAND_ADDRESS) {
        v = getOperand(0, 0);
        i = k % size;
        if (op != X86_BIT_TEST)
            writeResult(applyBitTestOperation(op, v, 1u << i), 0, false);
    } else {
        const uint32_t a = applyOperandSegment(0);
        // x86 reads the operand-sized unit the offset counts whole units to from the operand
        // (a misaligned one if the operand is); the aligned unit read here holds the same bit.
        if (accessChecked())
            checkAccess(a + uint32_t(int32_t(k) >> (size == 16 ? 4 : 5)) * (size / 8), size / 8,
                        op != X86_BIT_TEST);
        const uint32_t unit = (a + uint32_t(int32_t(k) >> 3)) & ~(size / 8 - 1);
        i = k - 8 * (unit - a);
        const uint32_t m = 1u << i;
        if (lockPrefix && op != X86_BIT_TEST) {
            v = performAtomicBitTest(op, unit, m);
        } else {
            v = size == 16 ? readSubjectU16(unit) : readSubjectU32(unit);
            if (op != X86_BIT_TEST && size == 16)
                writeSubjectU16(unit, uint16_t(applyBitTestOperation(op, v, m)));
            else if (op != X86_BIT_TEST)
                writeSubjectU32(unit, applyBitTestOperation(op, v, m));
        }
    }
    writeSlot(REG_CF, (v >> i) & 1);
}
