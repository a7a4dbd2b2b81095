// Execution handlers of the one-operand multiply and divide (F6 and F7 with reg 4-7) and the
// host time base read for RDTSC.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86TrapCodes.h"

#include <signal.h>

namespace {

int64_t signExtend64(uint64_t value, unsigned bits)
{
    uint64_t signBit = 1ull << (bits - 1);
    value &= (signBit << 1) - 1;
    return int64_t((value ^ signBit) - signBit);
}

} // namespace

void X86Interpreter::readTimeBase(uint32_t* low, uint32_t* high)
{
    // The mftb form (not mfspr 268, the assembler's choice for newer processors): a signal that
    // comes while this thread interprets is stepped through this code to a precise point, and
    // the stepper reads the time base only through mftb.
    uint64_t value;
    __asm__ volatile(".machine push\n\t.machine ppc64\n\tmftb %0\n\t.machine pop"
                     : "=r"(value));
    *low = uint32_t(value);
    *high = uint32_t(value >> 32);
}

void X86Interpreter::decodeGroup3Multiply(uint8_t sub)
{
    bool isSigned = sub == 0;
    unsigned size = operands[0].size;
    if (size != 8 && size != 16 && size != 32) {
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            isSigned ? "%s\terrrm, SIGNED: unimplemented operand size: %d\n"
                     : "%s\terrrm, UNSIGNED: unimplemented operand size: %d\n",
            "void X86Interpreter::decodeGroup3Multiply(u8int)", int(operandSize));
        return;
    }
    uint32_t m = getOperand(0, isSigned ? 1 : 0);
    uint32_t acc = size == 32 ? readRegister(REG_EAX) : getOperand(1, isSigned ? 1 : 0);
    if (status != INTERPRETER_CONTINUE)
        return;
    uint64_t product = isSigned ? uint64_t(int64_t(int32_t(m)) * int64_t(int32_t(acc)))
                                : uint64_t(m) * uint64_t(acc);
    // OF = CF = 1 when the upper half carries more than the lower half's extension.
    bool overflow = isSigned ? signExtend64(product, size) != int64_t(product)
                             : (product >> size) != 0;
    switch (size) {
    case 8: writeRegister(REG_AX, uint32_t(product) & 0xFFFF, false); break;
    case 16:
        writeRegister(REG_AX, uint32_t(product) & 0xFFFF, false);
        writeRegister(REG_DX, uint32_t(product >> 16) & 0xFFFF, false);
        break;
    default:
        writeRegister(REG_EAX, uint32_t(product), false);
        writeRegister(REG_EDX, uint32_t(product >> 32), false);
        break;
    }
    writeSlot(REG_OF, overflow ? 1 : 0);
    writeSlot(REG_CF, overflow ? 1 : 0);
}

// x86 raises the divide error for a quotient too wide for AL, AX or EAX as for a zero divisor.
// The most negative dividend over -1 is decided here, before any host division: it is
// undefined in C++ and for divw.
bool X86Interpreter::quotientFits(bool isSigned, uint32_t divisor)
{
    unsigned size = operands[0].size;
    uint64_t dividend;
    switch (size) {
    case 8: dividend = readRegister(REG_AX); break;
    case 16: dividend = (uint64_t(readRegister(REG_DX)) << 16) | readRegister(REG_AX); break;
    default: dividend = (uint64_t(readRegister(REG_EDX)) << 32) | readRegister(REG_EAX); break;
    }
    if (!isSigned)
        return (dividend >> size) < divisor;
    int64_t n = signExtend64(dividend, 2 * size);
    int64_t d = signExtend64(divisor, size);
    int64_t limit = int64_t(1) << (size - 1);
    if (d == -1)
        return n != INT64_MIN && -n < limit && -n >= -limit;
    int64_t q = n / d;
    return q < limit && q >= -limit;
}

void X86Interpreter::decodeDivides(uint8_t sub)
{
    if (sub > 1) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\terrrm, Unimplemented parameter(%d)\n",
                                         "void X86Interpreter::decodeDivides(u8int)", int(sub));
        return;
    }
    uint32_t d = getOperand(0, 0);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (d == 0 || !quotientFits(sub == 0, d)) {
        raiseFault(SIGFPE, kTrapDivideError, FPE_INTDIV, origPC);
        return;
    }
    if (sub == 0)
        performSignedDivide();
    else
        performUnsignedDivide();
}
