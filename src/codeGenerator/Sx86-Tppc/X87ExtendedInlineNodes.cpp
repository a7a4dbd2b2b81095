// 80-bit operations generated code does on general registers alone: absolute value, negation,
// constants, widening conversions of integers, singles and doubles, and the compare.
#include "codeGenerator/Sx86-Tppc/X87ExtendedNodes.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "irConstructor/Sx86/X87ExtendedCallOuts.h"
#include "irConstructor/Sx86/X87ExtendedConstants.h"
#include "irConstructor/common/X86NodeClasses.h"
#include "platform/HostExceptionFlags.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r10(10), r11(11), r13(13);
const CrField cr0(0), cr3(3), cr4(4), cr6(6);

BackEnd& be() { return *genericRegisterManagement->backEnd(); }
void emit(uint32_t word) { be().emit(word); }

// Condition-register bit numbers.
constexpr uint32_t lt(uint32_t field) { return 4 * field; }
constexpr uint32_t gt(uint32_t field) { return 4 * field + 1; }
constexpr uint32_t eq(uint32_t field) { return 4 * field + 2; }

void branchIf(BranchCondition condition, uint16_t field, Tlabel to)
{
    be().addConditionalBranchFixup(be().getCurrentAddress(), to);
    be().plantConditionWord(condition, field);
}

Gpr result(AbstractOperation* n, uint32_t i) { return Gpr(resultTarget(n, i)); }
Gpr operand(const AbstractOperation& n, uint32_t i) { return Gpr(n.targetRegisters[i]); }

// The sign (in r11, 0 or 1) joins the 16-bit field in s1, which then moves to the top.
void finishSignAndExponent(Gpr s1)
{
    emit(P::rlwimi(s1, r11, 15, 16, 16));
    emit(P::rldicr(s1, s1, 48, 63));
}

// The shape of both IEEE widenings. s0 holds the fraction (cr0 from the masking), s1 the
// exponent field. A NaN comes out quiet, as an x87 load makes it.
struct IeeeLayout {
    uint32_t fractionShift; // left shift of a subnormal fraction before normalising
    uint32_t normalShift;   // left shift of a normal significand with its integer bit
    int32_t maxExponent;
    int32_t rebias;
};

constexpr uint32_t kSoftwareInvalidBit = 21; // FPSCR VXSOFT

// Loading a single or double denormal is the x87's denormal-operand exception: the thread's
// kept flag (a byte off the thread pointer r13, the same in either byte order) is set. r10 is
// scratch, as r11 and r0.
void raiseDenormalOperand()
{
    const intptr_t offset = hostDenormalFlagThreadOffset();
    const int32_t low = int32_t(int16_t(offset & 0xFFFF)), high = int32_t((offset - low) >> 16);
    emit(P::li(r0, 1));
    if (high) {
        emit(P::addis(r10, r13, high));
        emit(P::stb(r0, low, r10));
    } else {
        emit(P::stb(r0, low, r13));
    }
}

// An arithmetic instruction's operand (`operand`) raises nothing here: a signalling NaN stays
// signalling, and a denormal gets the mark the arithmetic routine reads (bit 16 of s1 before
// the closing rotate is bit 0 after it).
void widenIeee(Gpr s0, Gpr s1, const IeeeLayout& form, bool single, bool operand)
{
    BackEnd& e = be();
    const Tlabel normal = e.newLabel(), finite = e.newLabel(), end = e.newLabel();
    emit(P::cmpwi(cr3, s1, 0));
    branchIf(kBranchNotEqual, 3, normal);
    branchIf(kBranchEqual, 0, end); // zero: both registers are 0 already
    if (!operand)
        raiseDenormalOperand();
    emit(P::sldi(s0, s0, form.fractionShift));
    emit(P::cntlzd(r0, s0));
    emit(P::sld(s0, s0, r0));
    emit(P::subfic(s1, r0, form.rebias));
    if (operand)
        emit(P::oris(s1, s1, uint32_t(kDenormalOperandMark)));
    e.plantBranchToLabel(end);
    e.defineLabel(normal, 0);
    if (single) {
        emit(P::oris(s0, s0, 0x80));
        emit(P::sldi(s0, s0, form.normalShift));
    } else {
        emit(P::sldi(s0, s0, form.normalShift));
        emit(P::li(r0, 1));
        emit(P::rldimi(s0, r0, 63, 0));
    }
    emit(P::cmpwi(cr4, s1, form.maxExponent));
    branchIf(kBranchNotEqual, 4, finite);
    emit(P::li(s1, 0x7FFF));
    // cr0 still tells whether the fraction was zero: an infinity stays as it is, a NaN gets
    // its quiet bit. A signaling one is an invalid operation: the host's software-request
    // invalid bit (VXSOFT) keeps the flag for the status word.
    branchIf(kBranchEqual, 0, end);
    const Tlabel quiet = e.newLabel();
    emit(P::rldicl(r0, s0, 2, 63, true));
    branchIf(kBranchNotEqual, 0, quiet);
    if (operand)
        branchIf(kBranchEqual, 0, end);
    e.setFloatingPointUsed();
    emit(P::mtfsb1(kSoftwareInvalidBit));
    e.defineLabel(quiet, 0);
    emit(P::li(r0, 1));
    emit(P::rldimi(s0, r0, 62, 1));
    e.plantBranchToLabel(end);
    e.defineLabel(finite, 0);
    emit(P::addi(s1, s1, form.rebias));
    e.defineLabel(end, 0);
    finishSignAndExponent(s1);
}

} // namespace

ExtendedConstantBits extendedConstantRow(uint32_t index)
{
    const floatx80& row = x87ConstantTable[index < kX87ConstantTableRows ? index : 7];
    return {row.low, row.high};
}

void X86ExtendedAbsExpr::generate()
{
    emit(P::clrldi(result(this, 1), operand(*this, 1), 1));
    emit(P::mr(result(this, 0), operand(*this, 0)));
}

void X86ExtendedNegExpr::generate()
{
    emit(P::rldicl(r11, operand(*this, 1), 1, 0));
    emit(P::xori(r11, r11, 1));
    emit(P::mr(result(this, 0), operand(*this, 0)));
    emit(P::rldicl(result(this, 1), r11, 63, 0));
}

// Index 8 is the node's own value; the others are rows of the constant table.
void X86ExtendedConstExpr::generate()
{
    const Gpr s0 = result(this, 0), s1 = result(this, 1);
    // The front end's constant record: index and sign/exponent in the first immediate, the
    // significand in the other two, high word first.
    const uint32_t k = immediates[0] & 0xFFFF;
    switch (k) {
    case 1:
        emit(P::li(s0, 0));
        emit(P::li(s1, 0));
        return;
    case 7:
        emit(P::li(s1, -1));
        emit(P::sldi(s0, s1, 62));
        emit(P::sldi(s1, s1, 48));
        return;
    case 0:
        emit(P::li(s1, 0x3FFF));
        emit(P::sldi(s0, s1, 63));
        emit(P::sldi(s1, s1, 48));
        return;
    default: {
        const ExtendedConstantBits bits =
            k == X87ConstantExpr::kExplicitValue
                ? ExtendedConstantBits{uint64_t(immediates[1]) << 32 | immediates[2], uint16_t(immediates[0] >> 16)}
                : extendedConstantRow(k);
        be().plantLoadImmediate(s0.n, bits.significand);
        be().plantLoadImmediate(s1.n, bits.signAndExponent);
        emit(P::sldi(s1, s1, 48));
        return;
    }
    }
}

void X86Int32ToExtendedExpr::generate()
{
    BackEnd& e = be();
    const Gpr o0 = operand(*this, 0), s0 = result(this, 0), s1 = result(this, 1);
    const Tlabel zero = e.newLabel(), end = e.newLabel();
    emit(P::cmpwi(cr0, o0, 0));
    branchIf(kBranchEqual, 0, zero);
    // The magnitude in 64 bits, so that -2^31 is exact.
    emit(P::extsw(r11, o0));
    emit(P::sradi(r0, r11, 63));
    emit(P::xor_(s0, r0, r11));
    emit(P::subf(s0, r0, s0));
    emit(P::rldic(s1, r0, 15, 48));
    emit(P::ori(s1, s1, 0x403E)); // 16383 + 63
    emit(P::cntlzd(r0, s0));
    emit(P::sld(s0, s0, r0));
    emit(P::subf(s1, r0, s1));
    emit(P::sldi(s1, s1, 48));
    e.plantBranchToLabel(end);
    e.defineLabel(zero, 0);
    emit(P::li(s0, 0));
    emit(P::li(s1, 0));
    e.defineLabel(end, 0);
}

void X86DoubleToExtendedExpr::generate()
{
    const Gpr o0 = operand(*this, 0), s0 = result(this, 0), s1 = result(this, 1);
    emit(P::rldicl(r11, o0, 1, 63));
    emit(P::rldicl(s1, o0, 12, 53));
    emit(P::rldicl(s0, o0, 0, 12, true));
    widenIeee(s0, s1, {12, 11, 0x7FF, 0x3C00}, false, immediates[0] == kArithmeticOperandWidening);
}

void X86FloatToExtendedExpr::generate()
{
    const Gpr o0 = operand(*this, 0), s0 = result(this, 0), s1 = result(this, 1);
    emit(P::rldicl(r11, o0, 33, 63));
    emit(P::rldicl(s1, o0, 41, 56));
    emit(P::rldicl(s0, o0, 0, 41, true));
    widenIeee(s0, s1, {41, 40, 0xFF, 0x3F80}, true, immediates[0] == kArithmeticOperandWidening);
}

// First the operands that make any compare invalid (the encodings the x87 does not support, a
// nonzero exponent without the integer bit, and signaling NaNs): unordered with bit 3 set (15);
// then quiet NaNs, unordered (7); then bit-identical or both zero is "equal", and the signed
// order of the sign/exponent registers, then the unsigned order of the significands (a
// pseudo-denormal's integer bit is no sign), reversed when both are negative, is "less".
void X86ExtendedCompareExpr::generate()
{
    BackEnd& e = be();
    const Gpr o0 = operand(*this, 0), o1 = operand(*this, 1), o2 = operand(*this, 2), o3 = operand(*this, 3);
    const Gpr d(ownTarget);
    const Tlabel invalid = e.newLabel(), unordered = e.newLabel(), end = e.newLabel();
    const Gpr significands[2] = {o0, o2}, exponents[2] = {o1, o3};
    for (uint32_t k = 0; k < 2; ++k) {
        const Tlabel next = e.newLabel();
        emit(P::rldicl(r11, exponents[k], 16, 49));
        emit(P::cmpdi(cr3, r11, 0));
        branchIf(kBranchEqual, 3, next);
        emit(P::cmpdi(cr3, significands[k], 0));
        branchIf(kBranchGreaterOrEqual, 3, invalid);
        emit(P::cmpdi(cr3, r11, 0x7FFF));
        branchIf(kBranchNotEqual, 3, next);
        emit(P::rldicl(r11, significands[k], 2, 63, true)); // the quiet bit
        branchIf(kBranchNotEqual, 0, next);
        emit(P::rldicl(r11, significands[k], 0, 2, true));  // an infinity has no other bit
        branchIf(kBranchNotEqual, 0, invalid);
        e.defineLabel(next, 0);
    }
    for (uint32_t k = 0; k < 2; ++k) {
        emit(P::rldicr(r11, significands[k], 1, 62, true));
        emit(P::rldicl(r11, exponents[k], 16, 49));
        emit(P::cmpdi(cr3, r11, 0x7FFF));
        emit(P::crandc(eq(3), eq(3), eq(0)));
        branchIf(kBranchEqual, 3, unordered);
    }
    // Ordered operands: a denormal or pseudo-denormal one raises the denormal flag, as does a
    // single or double memory operand marked denormal by its widening.
    for (uint32_t k = 0; k < 2; ++k) {
        const Tlabel next = e.newLabel(), raise = e.newLabel();
        emit(P::rldicl(r11, exponents[k], 0, 63, true)); // the mark
        branchIf(kBranchNotEqual, 0, raise);
        emit(P::rldicl(r11, exponents[k], 16, 49));
        emit(P::cmpdi(cr3, r11, 0));
        branchIf(kBranchNotEqual, 3, next);
        emit(P::cmpdi(cr3, significands[k], 0));
        branchIf(kBranchEqual, 3, next);
        e.defineLabel(raise, 0);
        raiseDenormalOperand();
        e.defineLabel(next, 0);
    }
    // The exponent words compared without the mark.
    emit(P::rldicr(r0, o1, 0, 62));
    emit(P::rldicr(r10, o3, 0, 62));
    emit(P::cmpd(cr3, r0, r10));
    emit(P::cmpld(cr4, o0, o2));
    emit(P::or_(r11, o1, o3));
    emit(P::rldicr(r11, r11, 1, 62, true));
    emit(P::or_(r11, o0, o2));
    emit(P::cmpdi(cr6, r11, 0));
    emit(P::crand(lt(5), eq(3), eq(4)));
    emit(P::crand(eq(5), eq(3), lt(4)));
    emit(P::crand(gt(5), eq(0), eq(6)));
    emit(P::cror(eq(5), eq(5), lt(3)));
    emit(P::cror(lt(5), lt(5), gt(5)));
    emit(P::and_(r11, o1, o3));
    emit(P::rldicl(r11, r11, 1, 63, true));
    emit(P::crxor(eq(5), eq(5), gt(0)));
    emit(P::crandc(eq(5), eq(5), lt(5)));
    emit(P::mfcr(r11));
    emit(P::rldicl(r11, r11, 55, 61));
    emit(P::andiDot(d, r11, 5));
    e.plantBranchToLabel(end);
    e.defineLabel(invalid, 0);
    emit(P::li(d, 15));
    e.plantBranchToLabel(end);
    e.defineLabel(unordered, 0);
    emit(P::li(d, 7));
    e.defineLabel(end, 0);
}
