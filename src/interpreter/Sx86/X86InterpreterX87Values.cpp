// x87 operands: reading them as doubles or 80-bit values, writing results to registers and
// memory in every x87 memory format, and the conversions to integers.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X87Values.h"
#include "platform/HostRounding.h"

#include <math.h>

namespace {

// Floating formats have codes of their own, so operands of equal length stay apart: 32 is a
// four-byte integer and 23 a four-byte single, 64 an eight-byte integer and 52 an eight-byte
// double.
constexpr uint8_t kWord = 16, kSingle = 23, kDword = 32, kDouble = 52, kExtended = 63,
                  kQword = 64;
constexpr RegisterID kLastX87Slot = RegisterID(159);

// Sizes a register operand may carry when read. The two writeResultFPToOp overloads take kSingle
// as well and test for it themselves.
bool registerSize(uint8_t size)
{
    return size == kDouble || size == kExtended || size == kQword;
}

// The signature goes in first because each format starts with %s. A format with fewer than three
// %d or %i fields ignores the rest, so callers fill up with 0.
void reportFloatOperand(const char* signature, const char* format, int a, int b, int c)
{
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL, format, signature, a, b,
                                     c);
}

// An 80-bit or 64-bit integer operand loaded into a double register rounds where an x87 loads
// it exactly: that rounding raises no flag.
double roundedForDoubleRegister(floatx80 value)
{
    // The guard has to stay in scope until the conversion is done. Rounding is to nearest even
    // whatever the control word says: the 64-bit integer 2^53 + 1 lies halfway between two doubles
    // and comes back as 2^53.
    HiddenFloatFlags hidden;
    return x87::fromBits(floatx80_to_float64(value, float_round_nearest_even));
}

const char* const kReadDouble = "FloatType X86Interpreter::getOperandFP(int) [with FloatType = double]";
const char* const kReadExtended =
    "FloatType X86Interpreter::getOperandFP(int) [with FloatType = floatx80]";

} // namespace

// Takes the value from a register slot, the zero immediate or memory. An operand it can't read is
// reported and gives 0.0 with status unchanged, so the caller carries on with that zero.
template <> double X86Interpreter::getOperandFP<double>(int k)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER) {
        if (op.value > kLastX87Slot) {
            reportFloatOperand(kReadDouble, "%s Illegal floating point register read!\n", 0, 0, 0);
            return 0.0;
        }
        if (!registerSize(op.size)) {
            reportFloatOperand(kReadDouble,
                               "%s\tOPERAND_REGISTER unimplemented size(%d) for loading from reg(%i)",
                               op.size, int(op.value), 0);
            return 0.0;
        }
        // Slots of neighbouring registers lie four apart, so REG_FP0 + 8 is register 2. This is
        // the fixed register number, not the distance from the top of the stack.
        if (!x87RegisterValid((op.value - REG_FP0) / 4)) {
            // A stack underflow, as on an x87 and in translated code.
            emptyOperandRead = 1;
            // The fault is noted in three places, emptyOperandRead, the tag and the IE slot, and
            // the indefinite is returned so that the instruction can still finish with a result.
            tag |= kTagStackFault;
            writeSlot(REG_FPIE, 1);
            return x87::fromBits(x87::kDoubleIndefinite);
        }
        return readDoubleSlot(RegisterID(op.value));
    }
    // Any other immediate falls through to the report below.
    if (op.kind == OPERAND_IMMEDIATE && op.value == 0)
        return 0.0; // FTST's zero
    if (op.kind != OPERAND_ADDRESS) {
        reportFloatOperand(kReadDouble, "%s\tAttempt to read operand %d, size(%d) but with strange type %d",
                           k, op.size, int(op.kind));
        return 0.0;
    }
    uint32_t address = applyOperandSegment(unsigned(k));
    switch (op.size) {
    case kWord:
        // The cast to a signed type comes before the widening, so 0xFFFF reads as -1.0 and not
        // 65535.0. Both integer sizes up to 32 bits are exact in a double.
        return double(int16_t(readSubjectU16(address)));
    case kDword:
        return double(int32_t(readSubjectU32(address)));
    case kQword:
        // The detour through 80 bits is exact, as that format has a 64-bit significand. The value
        // therefore rounds once, in the helper, with the flags hidden.
        return roundedForDoubleRegister(int64_to_floatx80(int64_t(readSubjectU64(address))));
    case kSingle:
        return x87::fromBits(float32_to_float64(readSubjectU32(address)));
    case kDouble:
        return x87::fromBits(readSubjectU64(address));
    case kExtended: {
        // Braces evaluate from left to right: the eight significand bytes are read first, then the
        // two bytes of sign and exponent.
        return roundedForDoubleRegister(floatx80{readSubjectU64(address), readSubjectU16(address + 8)});
    }
    default:
        reportFloatOperand(kReadDouble, "%s\tOPERAND_ADDRESS unimplemented size(%d) for loading from address: 0x%x",
                           op.size, int(address), 0);
        return 0.0;
    }
}

// The same selection as the double version, but nothing rounds here, since each memory format fits
// into 80 bits. In exchange, denormal singles and doubles raise the denormal flag.
template <> floatx80 X86Interpreter::getOperandFP<floatx80>(int k)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER) {
        if (op.value > kLastX87Slot) {
            reportFloatOperand(kReadExtended, "%s Illegal floating point register read!\n", 0, 0, 0);
            return floatx80{0, 0};
        }
        if (!registerSize(op.size)) {
            reportFloatOperand(kReadExtended,
                               "%s\tOPERAND_REGISTER unimplemented size(%d) for loading from reg(%i)",
                               op.size, int(op.value), 0);
            return floatx80{0, 0};
        }
        // The empty-register answer must match that of the double version, so that an underflow
        // looks the same in either precision.
        if (!x87RegisterValid((op.value - REG_FP0) / 4)) {
            // A stack underflow, as on an x87 and in translated code.
            emptyOperandRead = 1;
            tag |= kTagStackFault;
            writeSlot(REG_FPIE, 1);
            return x87::kExtendedIndefinite;
        }
        return readExtendedSlot(RegisterID(op.value));
    }
    if (op.kind == OPERAND_IMMEDIATE && op.value == 0)
        return floatx80{0, 0}; // FTST's zero
    if (op.kind != OPERAND_ADDRESS) {
        reportFloatOperand(kReadExtended, "%s\tAttempt to read operand %d, size(%d) but with strange type %d",
                           k, op.size, int(op.kind));
        return floatx80{0, 0};
    }
    uint32_t address = applyOperandSegment(unsigned(k));
    switch (op.size) {
    case kWord:
        return int32_to_floatx80(int16_t(readSubjectU16(address)));
    case kDword:
        return int32_to_floatx80(int32_t(readSubjectU32(address)));
    case kQword:
        return int64_to_floatx80(int64_t(readSubjectU64(address)));
    case kSingle: {
        // The bits are read once and kept, because the denormal test needs the encoding before
        // widening: as an 80-bit value the number is normalised. 0x00000001 counts as denormal,
        // 0x80000000 is minus zero and doesn't.
        const uint32_t bits = readSubjectU32(address);
        // A denormal single or double operand is the x87's denormal-operand exception.
        if ((bits & 0x7F800000u) == 0 && (bits & 0x7FFFFFu) != 0)
            float_raise(float_flag_denormal);
        return float32_to_floatx80(bits);
    }
    case kDouble: {
        const uint64_t bits = readSubjectU64(address);
        // An exponent field of zero with a non-zero fraction. The second half of the test keeps
        // both zeros from raising the flag.
        if ((bits & 0x7FF0000000000000ull) == 0 && (bits & 0xFFFFFFFFFFFFFull) != 0)
            float_raise(float_flag_denormal);
        return float64_to_floatx80(bits);
    }
    case kExtended:
        return floatx80{readSubjectU64(address), readSubjectU16(address + 8)};
    default:
        reportFloatOperand(kReadExtended, "%s\tOPERAND_ADDRESS unimplemented size(%d) for loading from address: 0x%x",
                           op.size, int(address), 0);
        return floatx80{0, 0};
    }
}

namespace {

// A signalling NaN of fraction bits `fraction` (its quiet bit clear) widened as it is.
floatx80 signallingExtended(bool sign, uint64_t fraction)
{
    // The 80-bit format stores the leading one explicitly, so it has to be set here; without it
    // the encoding would be a pseudo-NaN, which counts as unsupported.
    return floatx80{x87::kIntegerBit | fraction, uint16_t(0x7FFF | (sign ? x87::kSignBit : 0))};
}

} // namespace

// Differs from getOperandFP for singles and doubles in memory: a denormal is told to the caller
// through *denormal instead of raising the flag here, and a signalling NaN keeps its quiet bit
// clear. For other operands *denormal stays false, even if the value is an 80-bit denormal.
floatx80 X86Interpreter::getArithmeticOperand(int k, bool* denormal)
{
    *denormal = false;
    const X86InterpreterOperand& op = operands[k];
    // Registers, immediates, integers and 80-bit memory operands take the ordinary path, with its
    // underflow handling and reports.
    if (op.kind != OPERAND_ADDRESS || (op.size != kSingle && op.size != kDouble))
        return getOperandFP<floatx80>(k);
    const uint32_t address = applyOperandSegment(unsigned(k));
    if (op.size == kSingle) {
        const uint32_t bits = readSubjectU32(address);
        *denormal = (bits & 0x7F800000u) == 0 && (bits & 0x7FFFFFu) != 0;
        // The mask covers the exponent and the quiet bit, and the second test rules out infinity.
        // The shift by 40 moves fraction bit 22 to bit 62: 0x7F800001 becomes significand
        // 0x8000010000000000 with exponent 0x7FFF.
        if ((bits & 0x7FC00000u) == 0x7F800000u && (bits & 0x3FFFFFu) != 0)
            return signallingExtended(bits >> 31, uint64_t(bits & 0x3FFFFFu) << 40);
        return float32_to_floatx80(bits);
    }
    const uint64_t bits = readSubjectU64(address);
    *denormal = (bits & 0x7FF0000000000000ull) == 0 && (bits & 0xFFFFFFFFFFFFFull) != 0;
    // As for the single, with the quiet bit at 51, so the shift to bit 62 is 11.
    if ((bits & 0x7FF8000000000000ull) == 0x7FF0000000000000ull && (bits & 0x7FFFFFFFFFFFFull) != 0)
        return signallingExtended(bits >> 63, (bits & 0x7FFFFFFFFFFFFull) << 11);
    return float64_to_floatx80(bits);
}

void X86Interpreter::writeResultFPToOp(double value, unsigned k)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER) {
        // The size is checked but doesn't round the value: a register receives the whole double.
        if (op.size != kSingle && !registerSize(op.size)) {
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s\tunimplemented case for operand size: %d",
                "void X86Interpreter::writeResultFPToOp(FloatType, u32int) [with FloatType = double]",
                int(op.size));
            return;
        }
        // Also after a stack underflow: the register then holds the indefinite and is in use,
        // as on an x87 and in translated code.
        setX87RegisterValid((op.value - REG_FP0) / 4, true);
        writeDoubleSlot(RegisterID(op.value), value);
        return;
    }
    if (op.kind == OPERAND_ADDRESS) {
        // The segment base is added here once; the store takes the bare address.
        storeResultFP(applyOperandSegment(k), value, op.size, 0);
        return;
    }
    // For a bad operand kind nothing is written and the status tells the caller; a bad register
    // size above is reported but leaves the status alone.
    status = INTERPRETER_CANNOT_INTERPRET;
    reportAlarm("writeResultDToOp() Attempt to write operand 0 of bad type %d! (Opcode 0x%x",
                op.kind, opcode);
}

// Unlike the double overload, this one converts for memory itself, in one rounding from 80 bits. A
// register write returns early, keeps all 80 bits and leaves C1 as it was.
void X86Interpreter::writeResultFPToOp(floatx80 value, unsigned k)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER) {
        if (op.size != kSingle && !registerSize(op.size)) {
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                "%s\t(OPERAND_REGISTER) unimplemented case for operand size: %d",
                "void X86Interpreter::writeResultFPToOp(FloatType, u32int) [with FloatType = floatx80]",
                int(op.size));
            return;
        }
        // Also after a stack underflow: the register then holds the indefinite and is in use,
        // as on an x87 and in translated code.
        setX87RegisterValid((op.value - REG_FP0) / 4, true);
        writeExtendedSlot(RegisterID(op.value), value);
        return;
    }
    if (op.kind != OPERAND_ADDRESS) {
        status = INTERPRETER_CANNOT_INTERPRET;
        reportAlarm("writeResult80bitsToOp() Attempt to write operand 0 of bad type %d! (Opcode 0x%x",
                    op.kind, opcode);
        return;
    }
    // C1 tells whether the stored value rounded up (0 for the exact 80-bit copy).
    uint32_t address = applyOperandSegment(k);
    unsigned rc = roundingControl();
    // Must be cleared before the conversion, since its value goes to C1 at the end and would
    // otherwise be left from an earlier operation.
    float_rounded_up = 0;
    switch (op.size) {
    case kWord:
        writeSubjectU16(address, uint16_t(floatx80_to_int16(value, int8(rc))));
        break;
    case kSingle:
        writeSubjectU32(address, floatx80_to_float32(value, int8(rc)));
        break;
    case kDword:
        writeSubjectU32(address, uint32_t(floatx80_to_int32(value, int8(rc))));
        break;
    case kDouble:
        writeSubjectU64(address, floatx80_to_float64(value, int8(rc)));
        break;
    case kExtended:
        // The address already includes the segment base, hence the segment argument 0.
        storeExtended(address, value, 0);
        break;
    case kQword:
        writeSubjectU64(address, uint64_t(floatx80_to_int64(value, int8(rc))));
        break;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\t(OPERAND_ADDRESS) unimplemented case for operand size: %d",
            "void X86Interpreter::writeResultFPToOp(FloatType, u32int) [with FloatType = floatx80]",
            int(op.size));
    }
    writeSlot(REG_FPC1, float_rounded_up);
}

// Stores a double in any of the six memory formats. Integer formats are first rounded to an
// integral value by the control word, and the range is then checked on that rounded value.
void X86Interpreter::storeResultFP(uint32_t offset, double value, uint8_t size, uint32_t seg)
{
    uint32_t address = applySegmentBase(offset, seg);
    switch (size) {
    case kQword:
        // x87RoundD has already made the value integral, so the conversion has no fraction left to
        // round.
        writeSubjectU64(address, uint64_t(doubleToInt64(x87RoundD(value), roundingControl())));
        break;
    case kExtended:
        storeExtended(address, float64_to_floatx80(x87::toBits(value)), 0);
        break;
    case kDouble:
        writeSubjectU64(address, x87::toBits(value));
        break;
    case kDword: {
        double r = x87RoundD(value);
        // With rounding to nearest, 2147483647.5 becomes 2147483648.0 and doesn't fit; with
        // truncation it becomes 2147483647.0 and does.
        bool fits = r >= -2147483648.0 && r <= 2147483647.0; // false for a NaN
        if (!fits)
            writeSlot(REG_FPIE, 1);
        // The cast runs only when the value fits, because converting an out-of-range double to an
        // integer is undefined in C++. Otherwise the integer indefinite is stored.
        writeSubjectU32(address, fits ? uint32_t(int32_t(r)) : 0x80000000u);
        break;
    }
    case kSingle:
        writeSubjectU32(address, float64_to_float32(x87::toBits(value), int8(roundingControl())));
        break;
    case kWord: {
        double r = x87RoundD(value);
        // The same check for 16 bits: -32768.5 rounds to the even -32768 and fits, 32767.5 rounds
        // to 32768 and gives 0x8000 with IE set. A NaN fails the comparison too.
        bool fits = r >= -32768.0 && r <= 32767.0;
        if (!fits)
            writeSlot(REG_FPIE, 1);
        writeSubjectU16(address, fits ? uint16_t(int16_t(r)) : 0x8000);
        break;
    }
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL, "%s\tunimplemented size for storing: %d\n",
            "void X86Interpreter::storeResultFP(SubjectAddress, FloatType, X86SizeType, RegisterID) "
            "[with FloatType = double]",
            int(size));
    }
}

// Copies the ten bytes as they are, significand first, so NaN payloads and unusual encodings reach
// memory unchanged.
void X86Interpreter::storeExtended(uint32_t offset, floatx80 value, uint32_t seg)
{
    uint32_t address = applySegmentBase(offset, seg);
    writeSubjectU64(address, value.low);
    writeSubjectU16(address + 8, value.high);
}

// Reads memory like the address part of getOperandFP<double>, but from an offset and segment given
// by the caller. The 16-bit and 32-bit integer sizes aren't taken: they set the status and give
// 0.0.
double X86Interpreter::readFromAddressD(unsigned, uint8_t size, uint32_t offset, uint32_t seg)
{
    uint32_t address = applySegmentBase(offset, seg);
    switch (size) {
    case kDouble:
        return x87::fromBits(readSubjectU64(address));
    case kExtended: {
        return roundedForDoubleRegister(floatx80{readSubjectU64(address), readSubjectU16(address + 8)});
    }
    case kQword:
        return roundedForDoubleRegister(int64_to_floatx80(int64_t(readSubjectU64(address))));
    case kSingle:
        return x87::fromBits(float32_to_float64(readSubjectU32(address)));
    default:
        status = INTERPRETER_CANNOT_INTERPRET;
        reportAlarm("readFromAddressD() Attempt to read from address for size '%d'? (Opcode 0x%x)",
                    size, opcode);
        return 0.0;
    }
}

// NaNs and infinities are answered here with the invalid flag and the indefinite. Finite values,
// including those too large for 64 bits, go on to float64_to_int64.
int64_t X86Interpreter::doubleToInt64(double value, unsigned rc)
{
    if (!isfinite(value)) {
        float_raise(float_flag_invalid);
        return int64_t(x87::kInteger64Indefinite);
    }
    return float64_to_int64(x87::toBits(value), int8(rc & 3));
}

int64_t X86Interpreter::extendedToInt64(floatx80 value, unsigned rc)
{
    // Masking drops the sign, so both signs match. An infinity has its integer bit set, which
    // makes low non-zero, so this catches infinities as well as NaNs.
    if ((value.high & x87::kExponentMask) == x87::kExponentMask && value.low != 0) {
        float_raise(float_flag_invalid);
        return int64_t(x87::kInteger64Indefinite);
    }
    return floatx80_to_int64(value, int8(rc & 3));
}

// Rounds to an integral double by the rounding control of the control word.
double X86Interpreter::x87RoundD(double value)
{
    // The rounding control is bits 10 and 11. For -2.5 the four cases give -2, -3, -2 and -2; for
    // 2.5 they give 2, 2, 3 and 2.
    switch ((readRegister(REG_FPCW) >> 10) & 3) {
    case 0:
        return roundToNearestEven(value);
    case 1:
        return floor(value);
    case 2:
        return ceil(value);
    default:
        return trunc(value);
    }
}
