// x87 arithmetic and compares, in double and in 80-bit precision.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X87Values.h"

#include <math.h>

namespace {

constexpr uint8_t kPop = 0x80, kReversed = 0x40, kCompareIntoFlags = 23, kUnorderedCompare = 0x08;
constexpr uint8_t kCompareKind = 0x37;
constexpr uint32_t kSingleSize = 23; // an operand's size code of a single

double computeOrdinary(double a, double b, unsigned operation)
{
    switch (operation) {
    case 0:
        return a + b;
    case 1:
        return a - b;
    case 2:
        return a * b;
    default:
        return a / b;
    }
}

// NaN operands and invalid operations give the x87's NaNs, not the host's. memoryOperand: the
// operand (0 a, 1 b) the instruction read from memory, or -1.
bool compute(double a, double b, unsigned operation, int memoryOperand, double* result)
{
    if (operation > 3) {
        *result = 0.0;
        return false;
    }
    *result = a != a || b != b ? x87::propagateNaN(a, b, memoryOperand)
                               : x87::invalidToIndefinite(computeOrdinary(a, b, operation));
    return true;
}

// Rounded once in the rounding control rc at the precision control pc, as the x87 does.
bool compute(floatx80 a, floatx80 b, unsigned operation, unsigned rc, unsigned pc, floatx80* result)
{
    int8 mode = int8(rc), precision = int8(pc);
    switch (operation) {
    case 0:
        *result = floatx80_add_pc(a, b, mode, precision);
        return true;
    case 1:
        *result = floatx80_sub_pc(a, b, mode, precision);
        return true;
    case 2:
        *result = floatx80_mul_pc(a, b, mode, precision);
        return true;
    case 3:
        *result = floatx80_div_pc(a, b, mode, precision);
        return true;
    default:
        *result = floatx80{0, 0};
        return false;
    }
}

template <typename FloatType> const char* arithmeticSignature();
template <> const char* arithmeticSignature<double>()
{
    return "void X86Interpreter::decodeTwoOpX87Arithmetic(u8int) [with FloatType = double]";
}
template <> const char* arithmeticSignature<floatx80>()
{
    return "void X86Interpreter::decodeTwoOpX87Arithmetic(u8int) [with FloatType = floatx80]";
}

} // namespace

// Operand 0 is the destination in every form; the reversed forms swap the operands, so FSUBR
// ST(0), ST(i) computes ST(i) - ST(0).
template <typename FloatType> void X86Interpreter::decodeTwoOpX87Arithmetic(uint8_t subOperation)
{
    unsigned r = (subOperation & kReversed) ? 1 : 0;
    FloatType a = getOperandFP<FloatType>(int(r));
    FloatType b = getOperandFP<FloatType>(int(1 - r));
    FloatType result;
    const int memory = operands[0].kind == OPERAND_ADDRESS ? 0 : operands[1].kind == OPERAND_ADDRESS ? 1 : -1;
    const int memoryOperand = memory < 0 ? -1 : memory == int(r) ? 0 : 1;
    if (memory >= 0 && operands[memory].size == kSingleSize) {
        // The conversion made a signalling single quiet; its bits still say it was.
        const uint32_t bits = readSubjectU32(applyOperandSegment(unsigned(memory)));
        FloatType& value = memoryOperand == 0 ? a : b;
        if ((bits & 0x7FC00000u) == 0x7F800000u && (bits & 0x003FFFFFu) != 0)
            value = x87::fromBits(x87::toBits(value) & ~0x0008000000000000ull);
    }
    if (!compute(a, b, subOperation & 0x3F, memoryOperand, &result)) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\terrrm, unimplemented parameter case: %d\n",
                                         arithmeticSignature<FloatType>(), int(subOperation));
    }
    writeResultFPToOp(result, 0);
    if (subOperation & kPop) {
        if (x87Extended())
            popExtended(false);
        else
            popDouble(false);
    }
}

// At 80 bits an empty operand (a stack underflow) gives the indefinite whatever the other
// holds, and a denormal single or double from memory raises the denormal-operand flag as a
// denormal register does: not beside a NaN or unsupported encoding, nor for an invalid
// operation or a division by zero. C1 tells whether the result rounded up.
template <> void X86Interpreter::decodeTwoOpX87Arithmetic<floatx80>(uint8_t subOperation)
{
    unsigned r = (subOperation & kReversed) ? 1 : 0;
    bool denormalA, denormalB;
    emptyOperandRead = 0;
    floatx80 a = getArithmeticOperand(int(r), &denormalA);
    floatx80 b = getArithmeticOperand(int(1 - r), &denormalB);
    floatx80 result;
    float_rounded_up = 0;
    if (emptyOperandRead) {
        result = x87::kExtendedIndefinite;
    } else {
        const int8 before = float_exception_flags;
        float_exception_flags = 0;
        if (!compute(a, b, subOperation & 0x3F, roundingControl(), precisionControl(), &result)) {
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "%s\terrrm, unimplemented parameter case: %d\n",
                                             arithmeticSignature<floatx80>(), int(subOperation));
        }
        const int8 raised = float_exception_flags;
        float_exception_flags = int8(before | raised);
        if ((denormalA || denormalB) && !(raised & (float_flag_invalid | float_flag_divbyzero)) &&
            !floatx80_is_nan(a) && !floatx80_is_nan(b))
            float_raise(float_flag_denormal);
    }
    writeSlot(REG_FPC1, float_rounded_up);
    writeResultFPToOp(result, 0);
    if (subOperation & kPop)
        popExtended(false);
}

template void X86Interpreter::decodeTwoOpX87Arithmetic<double>(uint8_t);

void X86Interpreter::decodeX87Arithmetic(uint8_t subOperation)
{
    if (x87Extended())
        decodeTwoOpX87Arithmetic<floatx80>(subOperation);
    else
        decodeTwoOpX87Arithmetic<double>(subOperation);
}

void X86Interpreter::setCompareCodesDouble(double a, double b)
{
    if (a != a || b != b)
        setX87ConditionCodes(1, 1, 0, 1);
    else if (a > b)
        setX87ConditionCodes(0, 0, 0, 0);
    else if (a < b)
        setX87ConditionCodes(0, 0, 0, 1);
    else
        setX87ConditionCodes(1, 0, 0, 0);
    if (x87::isDenormalDouble(a) || x87::isDenormalDouble(b))
        writeSlot(REG_FPDE, 1);
}

// Only ordered operands raise the denormal flag: beside a NaN or an unsupported encoding the
// x87 does not.
void X86Interpreter::setCompareCodesExtended(floatx80 a, floatx80 b)
{
    if (x87::isNaN(a) || x87::isNaN(b) || x87::isUnsupported(a) || x87::isUnsupported(b)) {
        setX87ConditionCodes(1, 1, 0, 1);
        return;
    }
    if (!floatx80_le(a, b)) {
        setX87ConditionCodes(0, 0, 0, 0);
    } else if (floatx80_lt(a, b)) {
        setX87ConditionCodes(0, 0, 0, 1);
    } else {
        setX87ConditionCodes(1, 0, 0, 0);
    }
    if (x87::isDenormalExtended(a) || x87::isDenormalExtended(b))
        writeSlot(REG_FPDE, 1);
}

// Bits 7 and 6 together pop twice (FCOMPP, FUCOMPP), bit 7 alone once.
void X86Interpreter::x87PopAfterCompare(uint8_t subOperation)
{
    unsigned pops = (subOperation & kPop) ? ((subOperation & kReversed) ? 2 : 1) : 0;
    for (unsigned i = 0; i < pops; ++i) {
        if (x87Extended())
            popExtended(false);
        else
            popDouble(false);
    }
}

namespace {

bool isSignalingNaN(double value)
{
    const uint64_t bits = x87::toBits(value);
    return ((bits >> 52) & 0x7FF) == 0x7FF && (bits & 0xFFFFFFFFFFFFFull) != 0 && !(bits & (1ull << 51));
}

} // namespace

// An ordered compare (FCOM, FCOMI, FICOM, FTST) of a NaN is an invalid operation; an unordered
// one (FUCOM, FUCOMI) only of a signaling NaN or an unsupported encoding.
void X86Interpreter::decode_fcom(uint8_t subOperation)
{
    const bool intoFlags = (subOperation & kCompareKind) == kCompareIntoFlags;
    const bool unorderedCompare = (subOperation & kUnorderedCompare) != 0;
    bool nan, signaling;
    if (x87Extended()) {
        // A denormal single or double from memory is judged with the other operand, as a
        // denormal register is.
        bool denormalA, denormalB;
        floatx80 a = getArithmeticOperand(0, &denormalA);
        floatx80 b = getArithmeticOperand(1, &denormalB);
        nan = x87::isNaN(a) || x87::isNaN(b);
        // An unsupported encoding is invalid for every compare.
        signaling = floatx80_is_signaling_nan(a) || floatx80_is_signaling_nan(b) || x87::isUnsupported(a) ||
                    x87::isUnsupported(b);
        if (intoFlags)
            compareExtendedToEflags(a, b);
        else
            setCompareCodesExtended(a, b);
        if ((denormalA || denormalB) && !nan && !signaling)
            writeSlot(REG_FPDE, 1);
    } else {
        double a = getOperandFP<double>(0);
        double b = getOperandFP<double>(1);
        nan = a != a || b != b;
        signaling = isSignalingNaN(a) || isSignalingNaN(b);
        if (intoFlags)
            compareDoublesToEflags(a, b);
        else
            setCompareCodesDouble(a, b);
    }
    if (signaling || (nan && !unorderedCompare))
        writeSlot(REG_FPIE, 1);
    x87PopAfterCompare(subOperation);
}
