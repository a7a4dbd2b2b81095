// FPREM and FPREM1: the partial remainder the substitutes use too, with its quotient bits in
// C0, C3 and C1.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X87Values.h"
#include "softfloat/X87Remainder.h"

// Computes the partial remainder of ST(0) by ST(1) in 80-bit arithmetic for either thread
// precision and delivers the quotient bits through the condition codes. Doubles are widened first,
// exactly, and the remainder is rounded back by the rounding control; the result replaces ST(0)
// and nothing is popped.
floatx80 X86Interpreter::interpreterFprem(floatx80 st0, floatx80 st1, bool isFprem1)
{
    X87RemainderOutcome out = x87PartialRemainder(st0, st1, isFprem1, int8(roundingControl()));
    if (out.quotientBitsSet) {
        setX87ConditionCodes(uint32_t(out.c3), uint32_t(out.c2), uint32_t(out.c1), uint32_t(out.c0));
    } else {
        // Without quotient bits C0 and C3 keep their earlier values; only C2 and C1 are written.
        writeSlot(REG_FPC2, uint32_t(out.c2));
        writeSlot(REG_FPC1, uint32_t(out.c1));
    }
    return out.value;
}

void X86Interpreter::decode_fprem(uint8_t) { x87Remainder(false); }
void X86Interpreter::decode_fprem1(uint8_t) { x87Remainder(true); }

void X86Interpreter::x87Remainder(bool isFprem1)
{
    useTopOperands();
    if (x87Extended()) {
        floatx80 x = getOperandFP<floatx80>(0);
        floatx80 y = getOperandFP<floatx80>(1);
        writeTopExtended(interpreterFprem(x, y, isFprem1));
        return;
    }
    double x = getOperandFP<double>(0);
    double y = getOperandFP<double>(1);
    floatx80 r = interpreterFprem(float64_to_floatx80(x87::toBits(x)),
                                  float64_to_floatx80(x87::toBits(y)), isFprem1);
    writeTopDouble(x87::fromBits(floatx80_to_float64(r, int8(roundingControl()))));
}
