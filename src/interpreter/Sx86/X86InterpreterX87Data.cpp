// x87 loads, stores, register copies, sign operations, constants and conditional moves, in
// double and in 80-bit precision; the switch of 64BIT_PLUS threads to 80-bit precision.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X87Values.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

namespace {

constexpr uint8_t kPop = 0x80;
constexpr uint8_t kDoubleSize = 52, kExtendedSize = 63;
constexpr uint64_t kDoubleExponentAndQuiet = 0x7FF8000000000000ull, kDoubleExponent = 0x7FF0000000000000ull;
constexpr uint64_t kDoubleFraction = 0x000FFFFFFFFFFFFFull;

bool signallingDouble(double value)
{
    const uint64_t bits = x87::toBits(value);
    return (bits & kDoubleExponentAndQuiet) == kDoubleExponent && (bits & kDoubleFraction) != 0;
}

} // namespace

// The registers are converted exactly, the instruction runs again from its first byte, and the
// restart counts as an entry of the block that starts there. The instruction always runs again
// here: translation waits for the next entry.
bool X86Interpreter::switchPrecisionAndRestart()
{
    if (x87Extended() || !(X87_PRECISION_TYPE & 2))
        return false;
    switchToExtendedPrecision();
    pc = origPC;
    countBlockEntry();
    if (status == INTERPRETER_THRESHOLD_REACHED)
        status = INTERPRETER_CONTINUE;
    return true;
}

// A push onto a full stack reads nothing: the overflow's indefinite goes in, with no flag of
// the operand (a denormal's).
void X86Interpreter::decode_fld(uint8_t)
{
    bool fits;
    if (x87Extended()) {
        const bool full = x87RegisterValid((x87Top() - 1) & 7);
        fits = pushExtended(full ? x87::kExtendedIndefinite : getOperandFP<floatx80>(1));
    } else {
        if (operands[1].kind == OPERAND_ADDRESS && operands[1].size == kExtendedSize &&
            switchPrecisionAndRestart())
            return;
        double value = getOperandFP<double>(1);
        // The x87 loads a signalling double quiet, with invalid flagged (a single's conversion
        // already does both).
        if (operands[1].kind == OPERAND_ADDRESS && operands[1].size == kDoubleSize && signallingDouble(value)) {
            value = x87::quietNaN(value);
            writeSlot(REG_FPIE, 1);
        }
        fits = pushDouble(value);
    }
    writeSlot(REG_FPC1, fits ? 0 : 1);
    if (!fits)
        writeSlot(REG_FPIE, 1);
}

void X86Interpreter::decode_fild64(uint8_t subOperation)
{
    if (!x87Extended() && X87_FILD_MODE == 1 && switchPrecisionAndRestart())
        return;
    if (x87Extended()) {
        decode_fld(subOperation);
        return;
    }
    bool fits = pushInteger64(int64_t(readSubjectU64(applyOperandSegment(1))));
    writeSlot(REG_FPC1, fits ? 0 : 1);
    if (!fits)
        writeSlot(REG_FPIE, 1);
}

void X86Interpreter::decode_fst(uint8_t subOperation)
{
    if (x87Extended()) {
        writeResultFPToOp(getOperandFP<floatx80>(0), 1);
        if (subOperation & kPop)
            popExtended(false);
        return;
    }
    writeResultFPToOp(getOperandFP<double>(0), 1);
    if (subOperation & kPop)
        popDouble(false);
}

// A register that FILD m64 loaded still holds the exact integer beside its double: that is
// what is stored, also above 2^53.
void X86Interpreter::decode_fistp64(uint8_t subOperation)
{
    if (x87Extended()) {
        decode_fst(uint8_t(subOperation | kPop));
        return;
    }
    unsigned top = x87Top();
    bool shadowed = (tag >> (kTagShadowShift + top)) & 1;
    if (X87_FILD_MODE == 0 && x87RegisterValid(top) && shadowed) {
        uint64_t integer = readIntegerShadow(x87StackSlot(0));
        if (double(int64_t(integer)) == readTopDouble()) {
            writeSubjectU64(applyOperandSegment(1), integer);
            popDouble(false);
            return;
        }
    }
    double value = getOperandFP<double>(0);
    writeSubjectU64(applyOperandSegment(1), uint64_t(doubleToInt64(value, roundingControl())));
    popDouble(false);
}

// FST ST(i): operand 0 is ST(i), operand 1 ST(0). A register copy rounds nothing: C1 is 0.
void X86Interpreter::decode_fst_st(uint8_t subOperation)
{
    writeSlot(REG_FPC1, 0);
    if (x87Extended()) {
        writeResultFPToOp(getOperandFP<floatx80>(1), 0);
        if (subOperation & kPop)
            popExtended(false);
        return;
    }
    writeResultFPToOp(getOperandFP<double>(1), 0);
    if (subOperation & kPop)
        popDouble(false);
}

// C1 is 0 after FXCH, also after its stack underflow.
void X86Interpreter::decode_fxch(uint8_t)
{
    writeSlot(REG_FPC1, 0);
    if (x87Extended()) {
        floatx80 a = getOperandFP<floatx80>(0);
        floatx80 b = getOperandFP<floatx80>(1);
        writeResultFPToOp(a, 1);
        writeResultFPToOp(b, 0);
    } else {
        double a = getOperandFP<double>(0);
        double b = getOperandFP<double>(1);
        writeResultFPToOp(a, 1);
        writeResultFPToOp(b, 0);
    }
}

void X86Interpreter::decodeSignOfEmpty()
{
    if (x87Extended())
        writeResultFPToOp(getOperandFP<floatx80>(0), 0);
    else
        writeResultFPToOp(getOperandFP<double>(0), 0);
    writeSlot(REG_FPC1, 0);
}

// An empty ST(0) is a stack underflow whose result is the indefinite itself, not its negation
// or absolute value.
void X86Interpreter::decode_fchs(uint8_t)
{
    if (!x87RegisterValid(x87Top())) {
        decodeSignOfEmpty();
        return;
    }
    if (x87Extended()) {
        floatx80 x = getOperandFP<floatx80>(0);
        writeResultFPToOp(floatx80{x.low, uint16_t(x.high ^ x87::kSignBit)}, 0);
    } else {
        writeResultFPToOp(x87::fromBits(x87::toBits(getOperandFP<double>(0)) ^ (1ull << 63)), 0);
    }
    writeSlot(REG_FPC1, 0);
}

void X86Interpreter::decode_fabs(uint8_t)
{
    if (!x87RegisterValid(x87Top())) {
        decodeSignOfEmpty();
        return;
    }
    if (x87Extended())
        writeResultFPToOp(x87::absolute(getOperandFP<floatx80>(0)), 0);
    else
        writeResultFPToOp(x87::fromBits(x87::toBits(getOperandFP<double>(0)) & ~(1ull << 63)), 0);
    writeSlot(REG_FPC1, 0);
}

// The constants depend on the rounding control; in doubles, the 80-bit constant rounds to double
// by the same control, as an x87 storing it would. The load raises no flag. A 64BIT_PLUS thread
// moves to 80 bits for the five that are not doubles, as the front end does.
void X86Interpreter::decode_fldconst(uint8_t subOperation)
{
    unsigned row = subOperation % x87::kConstantRows;
    if (row >= 2 && row <= 6 && switchPrecisionAndRestart())
        return;
    const unsigned rc = roundingControl();
    const floatx80 value = x87ConstantUnderRounding(row, rc);
    double rounded = x87::fromBits(x87::kDoubleConstants[row]);
    if (!x87Extended() && row >= 2 && row <= 6) {
        HiddenFloatFlags hidden;
        rounded = x87::fromBits(floatx80_to_float64(value, int8(rc)));
    }
    bool fits = x87Extended() ? pushExtended(value) : pushDouble(rounded);
    writeSlot(REG_FPC1, fits ? 0 : 1);
    if (!fits)
        writeSlot(REG_FPIE, 1);
}

void X86Interpreter::decode_fcmov(uint8_t subOperation)
{
    bool holds;
    switch (subOperation & ~1u) {
    case 32:
        holds = readRegister(REG_CF) & 1;
        break;
    case 34:
        holds = readRegister(REG_ZF) & 1;
        break;
    case 36:
        holds = (readRegister(REG_CF) | readRegister(REG_ZF)) & 1;
        break;
    case 38:
        holds = readRegister(REG_PF) & 1;
        break;
    default:
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "fcmov: Unknown parameter.\n");
        return;
    }
    if (subOperation & 1)
        holds = !holds;
    // An empty ST(0) or ST(i) is a stack fault whether the condition holds or not: the x87
    // puts the indefinite into ST(0).
    if (!x87RegisterValid((unsigned(operands[0].value) - REG_FP0) / 4) ||
        !x87RegisterValid((unsigned(operands[1].value) - REG_FP0) / 4)) {
        tag |= kTagStackFault;
        writeSlot(REG_FPIE, 1);
        if (x87Extended())
            writeResultFPToOp(x87::kExtendedIndefinite, 0);
        else
            writeResultFPToOp(x87::fromBits(x87::kDoubleIndefinite), 0);
        return;
    }
    if (!holds)
        return;
    if (x87Extended())
        writeResultFPToOp(getOperandFP<floatx80>(1), 0);
    else
        writeResultFPToOp(getOperandFP<double>(1), 0);
}
