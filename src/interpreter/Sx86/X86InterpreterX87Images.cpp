// The x87 environment and save images (FNSTENV, FNSAVE, FRSTOR) in the 32-bit protected-mode
// layout, or the 16-bit one under an operand-size prefix, and packed decimal integers (FBLD,
// FBSTP).
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X87Values.h"
#include "irConstructor/Sx86/X87EnvironmentImage.h"
#include "irConstructor/Sx86/X87PackedDecimal.h"

#include <math.h>

namespace {

constexpr uint32_t kHighOnes = 0xFFFF0000u;
constexpr uint32_t kNoPointer = 0xDEADBEEFu;
constexpr uint8_t kWord = 16;
constexpr uint8_t kDword = 32;
constexpr uint32_t kAllExceptionMasks = 0x3F;

enum Tag : uint32_t { TAG_VALID = 0, TAG_ZERO = 1, TAG_SPECIAL = 2, TAG_EMPTY = 3 };

Tag tagOfDouble(double value)
{
    uint64_t bits = x87::toBits(value);
    if ((bits & ~(1ull << 63)) == 0)
        return TAG_ZERO;
    return ((bits >> 52) & 0x7FF) == 0x7FF ? TAG_SPECIAL : TAG_VALID;
}

} // namespace

uint32_t X86Interpreter::x87TagWord()
{
    uint32_t word = 0;
    for (unsigned p = 0; p < 8; ++p) {
        RegisterID slot = x87RegisterId(p);
        Tag t = !x87RegisterValid(p) ? TAG_EMPTY
                : x87Extended()      ? Tag(x87sub::tagOf(readExtendedSlot(slot), true))
                                     : tagOfDouble(readDoubleSlot(slot));
        word |= uint32_t(t) << (2 * p);
    }
    return word;
}

x87sub::ImageLayout X86Interpreter::x87ImageLayout() const
{
    return x87sub::imageLayout(operandSizePrefix != 0);
}

void X86Interpreter::storeEnvironment(uint32_t offset)
{
    const x87sub::ImageLayout layout = x87ImageLayout();
    const bool narrow = layout.fieldBytes == 2;
    uint32_t control = (readRegister(REG_FPCW) & 0xF3FFu) | (roundingControl() << 10);
    const uint32_t words[7] = {kHighOnes | control, kHighOnes | x87StatusWord(),
                               kHighOnes | x87TagWord(), kNoPointer, kNoPointer, kNoPointer,
                               kNoPointer};
    for (unsigned i = 0; i < 7; ++i)
        storeResult(offset + layout.fieldOffset(i), narrow ? words[i] & 0xFFFF : words[i],
                    narrow ? kWord : kDword, segment);
}

// Once the image is written every exception is masked, as on the x87.
void X86Interpreter::decode_fnstenv(uint8_t)
{
    storeEnvironment(operands[1].value);
    writeSlot(REG_FPCW, readRegister(REG_FPCW) | kAllExceptionMasks);
}

// Every store comes before the reset, so a fault on the image leaves the x87 state whole and
// the restarted instruction writes the same image.
void X86Interpreter::decode_fnsave(uint8_t)
{
    uint32_t offset = operands[1].value;
    storeEnvironment(offset);
    for (unsigned k = 0; k < 8; ++k) {
        uint32_t at = offset + x87ImageLayout().environmentBytes() + 10 * k;
        RegisterID slot = x87StackSlot(k);
        if (x87Extended())
            storeExtended(at, readExtendedSlot(slot), segment);
        else
            storeResultFP(at, readDoubleSlot(slot), 63, segment);
    }
    decode_fninit(0);
}

// The image holds 80-bit values: a double thread of the hybrid setting moves to 80-bit
// registers first, as for FLD m80, rather than round them. No register keeps an exact integer.
void X86Interpreter::decode_frstor(uint8_t)
{
    if (switchPrecisionAndRestart())
        return;
    uint32_t image = applyOperandSegment(1);
    loadEnvironment(image, true);
    tag &= ~(0xFFull << kTagShadowShift);
    for (unsigned k = 0; k < 8; ++k) {
        uint32_t at = image + x87ImageLayout().environmentBytes() + 10 * k;
        floatx80 value = {readSubjectU64(at), readSubjectU16(at + 8)};
        RegisterID slot = x87StackSlot(k);
        if (x87Extended())
            writeExtendedSlot(slot, value);
        else
            writeDoubleSlot(slot, x87::fromBits(floatx80_to_float64(value, float_round_nearest_even)));
    }
}

void X86Interpreter::decode_fbld(uint8_t)
{
    if (switchPrecisionAndRestart())
        return;
    uint8_t bytes[10];
    readSubjectBytes10(applyOperandSegment(1), bytes);
    int64_t value = 0, weight = 1;
    for (unsigned k = 0; k < 9; ++k) {
        value += int64_t(bytes[k] & 15) * weight;
        weight *= 10;
        value += int64_t(bytes[k] >> 4) * weight;
        weight *= 10;
    }
    // The sign applies to zero too: a negative zero loads as -0, as on an x87.
    floatx80 x = x87::withSign(int64_to_floatx80(value), (bytes[9] & 0x80) != 0);
    const bool fits = x87Extended()
                          ? pushExtended(x)
                          : pushDouble(x87::fromBits(floatx80_to_float64(x, float_round_nearest_even)));
    // C1 says whether the push overflowed, as for every load.
    writeSlot(REG_FPC1, fits ? 0 : 1);
}

// A value whose rounded magnitude needs a nineteenth digit stores the decimal indefinite, as
// does an empty ST(0): a stack underflow, whose decimal indefinite has the bytes of the 80-bit
// one.
void X86Interpreter::decode_fbstp(uint8_t)
{
    const bool empty = !x87RegisterValid(x87Top());
    if (empty) {
        tag |= kTagStackFault;
        writeSlot(REG_FPIE, 1);
        writeSlot(REG_FPC1, 0);
    }
    const floatx80 x = empty ? x87::kExtendedIndefinite
                       : x87Extended() ? readTopExtended()
                                       : float64_to_floatx80(x87::toBits(readTopDouble()));
    uint8_t bytes[10];
    float_rounded_up = 0;
    x87sub::packDecimal(x, int8(roundingControl()), bytes);
    writeSubjectBytes10(applyOperandSegment(1), bytes);
    // C1: 0 after the underflow, else whether the stored integer rounded up.
    writeSlot(REG_FPC1, empty ? 0 : float_rounded_up);
    if (x87Extended())
        popExtended(false);
    else
        popDouble(false);
}
