/*
 * Turns the pending state of a lazy-flags word into concrete flag registers at run time. rectify
 * works on a private copy of the word: it first settles a delayed FPU compare and status-word
 * store, then loads up to three operands, runs the evaluator chosen by the recorded kind, and lets
 * a pending increment or decrement overwrite the flags it changes. Finally it marks the caller's
 * word as rectified. The evaluators share the loaded operands and the thread through members, so
 * they work only inside that sequence.
 */
#include "irConstructor/Sx86/LazyFlagsRectifier.h"

#include "irConstructor/Sx86/X86DataManagement.h"

namespace {

// Shift terms whose distance is negative or 32 and more contribute 0.
bool bitOf(uint32_t value, int position)
{
    return position >= 0 && position < 32 && ((value >> position) & 1) != 0;
}

uint32_t shiftLeft(uint32_t value, int distance)
{
    return distance >= 0 && distance < 32 ? value << distance : 0;
}

uint32_t shiftRight(uint32_t value, int distance)
{
    return distance >= 0 && distance < 32 ? value >> distance : 0;
}

// The 32-bit case is split off because 1u << 32 is undefined in C++.
uint32_t lowBits(uint32_t value, unsigned bits)
{
    return bits >= 32 ? value : value & ((1u << bits) - 1);
}

// Sign-extends by flipping the sign bit and subtracting it: for 8 bits, 0x80 becomes 0 - 0x80 =
// -128, and 0x7F becomes 0xFF - 0x80 = 127. bits must be 1 to 32.
int32_t signedLowBits(uint32_t value, unsigned bits)
{
    uint32_t sign = 1u << (bits - 1);
    return int32_t((lowBits(value, bits) ^ sign) - sign);
}

// x86 parity looks at the low byte only, whatever the operand size.
bool evenParity(uint32_t value)
{
    return (__builtin_popcount(value & 0xFF) & 1) == 0;
}

} // namespace

// Indexed by kind, in the order of LazyFlagsOperation. Apart from 32, the kinds mapped to
// evaluateNothing have no entry in lazyHeaderEncodings; giving one of them an encoding requires a
// real evaluator here, or its flags would silently stay stale.
const LazyFlagsRectifier::Evaluator LazyFlagsRectifier::lazyKindEvaluators[LF_KIND_COUNT] = {
    &LazyFlagsRectifier::evaluateSub,     &LazyFlagsRectifier::evaluateAdd,
    &LazyFlagsRectifier::evaluateAnd,     &LazyFlagsRectifier::evaluateOrXor,
    &LazyFlagsRectifier::evaluateOrXor,   &LazyFlagsRectifier::evaluateAdc,
    &LazyFlagsRectifier::evaluateSbb,     &LazyFlagsRectifier::evaluateInc,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateShl,
    &LazyFlagsRectifier::evaluateShld,    &LazyFlagsRectifier::evaluateShr,
    &LazyFlagsRectifier::evaluateShrd,    &LazyFlagsRectifier::evaluateSar,
    // 14-17: rotates are never recorded lazily.
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateMul,     &LazyFlagsRectifier::evaluateImul,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateShl,
    &LazyFlagsRectifier::evaluateBitScan, &LazyFlagsRectifier::evaluateNeg,
    // 24-31: no kind.
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    // 32 rectified, 33 clr, 34 none, 35 sahf.
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateClear,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateSahf,
    // 36-44: decimal adjusts and carry operations are never recorded lazily.
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing, &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing,
    // 45 fcomi, 46 none, 47 arpl.
    &LazyFlagsRectifier::evaluateFcomi,   &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateNothing,
};

const LazyFlagsRectifier::Evaluator LazyFlagsRectifier::fpuCompareEvaluators[2] = {
    &LazyFlagsRectifier::evaluateNothing,
    &LazyFlagsRectifier::evaluateFpuCompare,
};

void LazyFlagsRectifier::rectify(ThreadContext* thread, uint64_t* word)
{
    thread_ = thread;
    word_ = *word;
    // Comes before loadOperands because an operand can be the FPU status image, which needs the
    // compare's condition bits, or EAX, which the delayed store changes.
    rectifyFpuPendings();
    *word &= ~(kLazyWordPendingFnstswAx | kLazyWordPendingFpuCompare);
    loadOperands();
    unsigned encoding = unsigned(*word >> kLazyWordEncodingShift) & (kLazyEncodingCount - 1);
    (this->*lazyKindEvaluators[lazyHeaderEncodings[encoding].kind()])();
    // Runs after the evaluator because the increment or decrement is applied on top: it replaces
    // ZF, SF, OF, PF and AF, while CF stays as the evaluator left it.
    applyPendingIncDec(*word);
    *word = (*word & ~kLazyWordHeaderMask) |
            (uint64_t(lazyEncodingByHeaderTable[3]) << kLazyWordEncodingShift);
}

// Follows the x87 status word layout: stack fault in bit 6, C0-C2 in bits 8-10, the stack top in
// bits 11-13 and C3 in bit 14. A top of 7 with only C3 set gives 0x3800 + 0x4000 = 0x7800.
uint32_t LazyFlagsRectifier::fpuStatusWordImage()
{
    uint32_t image = (word_ & kLazyWordStackFault) ? 1u << 6 : 0;
    image |= (get(REG_FPC0) & 1) << 8;
    image |= (get(REG_FPC1) & 1) << 9;
    image |= (get(REG_FPC2) & 1) << 10;
    image |= (get(REG_FPC3) & 1) << 14;
    image |= uint32_t((word_ >> kLazyWordTopShift) & 7) << 11;
    return image;
}

// The compare is settled first since the status image stored in AX is built from the C0-C3 values
// it writes.
void LazyFlagsRectifier::rectifyFpuPendings()
{
    bool compare = (word_ & kLazyWordPendingFpuCompare) != 0;
    if (compare) {
        compareA_ = X86DataManagement::getDoubleSlot(thread_, REG_FP0_LAZY);
        compareB_ = X86DataManagement::getDoubleSlot(thread_, REG_FP1_LAZY);
    }
    (this->*fpuCompareEvaluators[compare ? 1 : 0])();
    word_ &= ~kLazyWordPendingFpuCompare;
    if (word_ & kLazyWordPendingFnstswAx) {
        // Cleared before EAX is read, because get hands word_ to the register read.
        word_ &= ~kLazyWordPendingFnstswAx;
        // The store is 16 bits wide, so the upper half of EAX survives: 0x12345678 with image
        // 0x4100 becomes 0x12344100.
        uint32_t eax = get(REG_EAX);
        X86DataManagement::setRegister(thread_, REG_EAX,
                                       (eax & 0xFFFF0000u) | (fpuStatusWordImage() & 0xFFFF));
    }
}

void LazyFlagsRectifier::loadOperands()
{
    unsigned source1 = unsigned(word_ >> kLazyWordOperand1Shift) & 7;
    unsigned source2 = unsigned(word_ >> kLazyWordOperand2Shift) & 7;
    // Selector 4 is the saved first operand and 5 the high byte of the status word, as AH would
    // hold it; other values are used directly as register IDs.
    if (source1 == 4)
        operand1_ = get(REG_LAZY0);
    else if (source1 == 5)
        operand1_ = fpuStatusWordImage() >> 8;
    else
        operand1_ = X86DataManagement::getRegisterFromFlagsWord(thread_, &word_, false,
                                                                RegisterID(source1), 0);
    // Selectors 0-5 encode the small constants -1 to 4, with 0 wrapping to 0xFFFFFFFF. Selector 6
    // repeats the first operand, so operand1_ must already be loaded.
    if (source2 <= 5)
        operand2_ = source2 - 1;
    else if (source2 == 6)
        operand2_ = operand1_;
    else
        operand2_ = get(REG_LAZY1);
    operand3_ = get(REG_LAZY2);
}

void LazyFlagsRectifier::applyPendingIncDec(uint64_t callerWord)
{
    // Zero means nothing is pending, and the flags stay as the evaluator set them.
    unsigned pending = unsigned(callerWord >> kLazyWordIncDecShift) & 3;
    if (pending == 0)
        return;
    uint32_t v = get(REG_LAZYINC);
    bool isDec = (callerWord & kLazyWordIncDecIsDec) != 0;
    uint32_t r = isDec ? v - 1 : v + 1;
    bool sign = (r >> 31) != 0;
    set(REG_ZF, r == 0);
    set(REG_SF, sign);
    // A decrement overflows only from 0x80000000: v has the sign bit and r = 0x7FFFFFFF does not.
    // An increment overflows only from 0x7FFFFFFF, where r gains a sign bit that v lacked.
    if (isDec)
        set(REG_OF, (((v - 1) | v) >> 31 != 0) != sign);
    else
        set(REG_OF, ((r & ~v) >> 31) != 0);
    set(REG_PF, evenParity(r));
    set(REG_AF, isDec ? (v & 15) == 0 : (v & 15) + 1 == 16);
}

// Only for evaluators of sized kinds; a size-less header such as clr or sahf would end in the
// fatal error of getSizeTypeFromHeader.
unsigned LazyFlagsRectifier::operandBits() const
{
    unsigned encoding = unsigned(word_ >> kLazyWordEncodingShift) & (kLazyEncodingCount - 1);
    return unsigned(getSizeTypeFromHeader(lazyHeaderEncodings[encoding]));
}

void LazyFlagsRectifier::set(RegisterID flag, bool value)
{
    X86DataManagement::setRegister(thread_, flag, value ? 1 : 0);
}

uint32_t LazyFlagsRectifier::get(RegisterID slot)
{
    return X86DataManagement::getRegisterFromFlagsWord(thread_, &word_, false, slot, 0);
}

// The result may carry stray bits above the operand size; they are masked off for ZF and never
// looked at for SF and PF.
void LazyFlagsRectifier::setResultFlags(uint32_t result, unsigned bits)
{
    set(REG_ZF, lowBits(result, bits) == 0);
    set(REG_SF, bitOf(result, int(bits) - 1));
    set(REG_PF, evenParity(result));
}

void LazyFlagsRectifier::setShiftFlags(uint32_t result, unsigned bits, unsigned count, bool carry,
                                       bool overflow)
{
    set(REG_CF, carry);
    // x86 defines OF only for a shift by one; for larger counts the old value stays.
    if (count == 1)
        set(REG_OF, overflow);
    setResultFlags(result, bits);
}

// A signed less-than equals SF XOR OF, so OF is recovered by comparing it with the result's sign.
// In 8 bits, 0x80 - 1 = 0x7F: -128 < 1 holds but the sign is 0, so OF is set. For AF, a low-nibble
// borrow makes the difference negative, which sets bit 4.
void LazyFlagsRectifier::evaluateSub()
{
    unsigned s = operandBits();
    uint32_t a = operand1_, b = operand2_, r = a - b;
    setResultFlags(r, s);
    set(REG_CF, lowBits(a, s) < lowBits(b, s));
    set(REG_OF, (signedLowBits(a, s) < signedLowBits(b, s)) != bitOf(r, int(s) - 1));
    set(REG_AF, bitOf((a & 15) - (b & 15), 4));
}

// A carry shows as a truncated sum below the first operand: in 8 bits, 0xFF + 1 gives 0. OF needs
// both operands to differ in sign from the result, as in 0x7F + 1 = 0x80.
void LazyFlagsRectifier::evaluateAdd()
{
    unsigned s = operandBits();
    uint32_t a = operand1_, b = operand2_, r = a + b;
    setResultFlags(r, s);
    set(REG_CF, lowBits(r, s) < lowBits(a, s));
    set(REG_OF, bitOf((a ^ r) & (b ^ r), int(s) - 1));
    set(REG_AF, (a & 15) + (b & 15) >= 16);
}

void LazyFlagsRectifier::evaluateAnd()
{
    setResultFlags(operand1_ & operand2_, operandBits());
    set(REG_CF, false);
    set(REG_OF, false);
    set(REG_AF, false);
}

// OR and XOR leave AF as it was.
void LazyFlagsRectifier::evaluateOrXor()
{
    // Both kinds share this evaluator, so the header is decoded again to tell them apart.
    unsigned kind = lazyHeaderEncodings[unsigned(word_ >> kLazyWordEncodingShift) & 31].kind();
    uint32_t r = kind == LF_OR ? operand1_ | operand2_ : operand1_ ^ operand2_;
    setResultFlags(r, operandBits());
    set(REG_CF, false);
    set(REG_OF, false);
}

void LazyFlagsRectifier::evaluateAdc()
{
    // The carry in has to be read before CF is overwritten. CF is taken from a 64-bit sum because
    // comparing r with a misses a case: with b = 0xFFFFFFFF and a carry in, r equals a although a
    // carry occurred. The width is fixed at 32 because adc has no other encoding.
    uint32_t a = operand1_, b = operand2_, cin = get(REG_CF) & 1, r = a + b + cin;
    setResultFlags(r, 32);
    set(REG_CF, uint64_t(a) + b + cin >= (1ull << 32));
    set(REG_OF, bitOf((a ^ r) & (b ^ r), 31));
    set(REG_AF, bitOf((a & 15) + (b & 15) + cin, 4));
}

void LazyFlagsRectifier::evaluateSbb()
{
    // b + cin is widened to 64 bits, since 0xFFFFFFFF + 1 would wrap to 0 and hide the borrow.
    uint32_t a = operand1_, b = operand2_, cin = get(REG_CF) & 1, r = a - b - cin;
    setResultFlags(r, 32);
    set(REG_CF, uint64_t(a) < uint64_t(b) + cin);
    set(REG_OF, bitOf((a ^ b) & (a ^ r), 31));
    set(REG_AF, bitOf((a & 15) - (b & 15) - cin, 4));
}

// The overflow test fits 8-bit operands, the only size with an inc encoding; a wider one would
// need its own test. CF is not written because x86 INC preserves it.
void LazyFlagsRectifier::evaluateInc()
{
    uint32_t a = operand1_;
    setResultFlags(a + 1, operandBits());
    set(REG_OF, (a & 0xFF) == 0x7F);
    set(REG_AF, (a & 15) == 15);
}

void LazyFlagsRectifier::evaluateShl()
{
    // x86 masks the count to five bits, and a zero count must return before any flag is written.
    unsigned c = operand2_ & 31;
    if (c == 0)
        return;
    unsigned s = operandBits();
    uint32_t a = operand1_;
    // The carry is the last bit shifted out, bit s - c. An 8-bit count can reach 31, and beyond 8
    // the carry is 0. For a = 0x81 and c = 1, bit 7 gives carry 1, and bit 6 being 0 differs from
    // it, so OF is set.
    bool carry = c <= s && bitOf(a, int(s - c));
    setShiftFlags(a << c, s, c, carry, bitOf(a, int(s) - 2) != carry);
}

void LazyFlagsRectifier::evaluateShr()
{
    unsigned c = operand2_ & 31;
    if (c == 0)
        return;
    unsigned s = operandBits();
    uint32_t a = operand1_;
    // The carry is bit c - 1, the last one to leave; OF for a count of one is the original top
    // bit.
    setShiftFlags(a >> c, s, c, bitOf(a, int(c) - 1), bitOf(a, int(s) - 1));
}

void LazyFlagsRectifier::evaluateSar()
{
    unsigned c = operand2_ & 31;
    if (c == 0)
        return;
    uint32_t a = operand1_;
    // The signed cast makes the shift copy the sign bit, and since the sign cannot change, OF is
    // false.
    setShiftFlags(uint32_t(int32_t(a) >> c), 32, c, bitOf(a, int(c) - 1), false);
}

void LazyFlagsRectifier::evaluateShld()
{
    unsigned c = operand2_ & 31;
    if (c == 0)
        return;
    uint32_t a = operand1_;
    // The vacated low bits are filled from the top of operand3_: a = 0x80000001, c = 4 and
    // operand3_ = 0xF0000000 give 0x10 | 0xF = 0x1F. OF reports a change of sign.
    uint32_t r = shiftLeft(a, int(c)) | shiftRight(operand3_, 32 - int(c));
    setShiftFlags(r, 32, c, bitOf(a, 32 - int(c)), ((a ^ r) >> 31) != 0);
}

void LazyFlagsRectifier::evaluateShrd()
{
    unsigned c = operand2_ & 31;
    if (c == 0)
        return;
    uint32_t a = operand1_;
    // Mirror of evaluateShld: the low bits of operand3_ enter at the top, and the carry is the
    // last bit to leave at the bottom.
    uint32_t r = shiftRight(a, int(c)) | shiftLeft(operand3_, 32 - int(c));
    setShiftFlags(r, 32, c, bitOf(a, int(c) - 1), ((a ^ r) >> 31) != 0);
}

void LazyFlagsRectifier::evaluateMul()
{
    // CF and OF tell whether the product needs more than 32 bits: 0x10000 * 0x10000 has upper half
    // 1 and sets both.
    bool high = ((uint64_t(operand1_) * operand2_) >> 32) != 0;
    set(REG_CF, high);
    set(REG_OF, high);
}

void LazyFlagsRectifier::evaluateImul()
{
    uint64_t p = uint64_t(int64_t(int32_t(operand1_)) * int64_t(int32_t(operand2_)));
    // The product fits 32 signed bits when the upper half only repeats bit 31, and then this sum
    // is 0: -1 * 1 gives 0xFFFFFFFF + 1, which wraps to 0. For 0x10000 * 0x8000 the sum is 0 + 1,
    // so overflow is set.
    bool overflow = uint32_t(uint32_t(p >> 32) + uint32_t((p >> 31) & 1)) != 0;
    set(REG_CF, overflow);
    set(REG_OF, overflow);
}

void LazyFlagsRectifier::evaluateBitScan()
{
    set(REG_ZF, operand2_ == 0);
}

void LazyFlagsRectifier::evaluateNeg()
{
    // Negation is 0 - a, so it borrows for any nonzero a, and it overflows only for 0x80000000,
    // which is its own negative.
    uint32_t a = operand1_;
    setResultFlags(0u - a, 32);
    set(REG_CF, a != 0);
    set(REG_OF, a == 0x80000000u);
    set(REG_AF, (a & 15) != 0);
}

void LazyFlagsRectifier::evaluateClear()
{
    const RegisterID flags[] = {REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF, REG_OF};
    for (RegisterID flag : flags)
        set(flag, false);
}

void LazyFlagsRectifier::evaluateSahf()
{
    // The bits sit at their EFLAGS positions in AH, which has no OF, so OF is left alone. With the
    // status word's high byte as operand, C0 lands in CF, C2 in PF and C3 in ZF.
    uint32_t a = operand1_;
    set(REG_SF, bitOf(a, 7));
    set(REG_ZF, bitOf(a, 6));
    set(REG_AF, bitOf(a, 4));
    set(REG_PF, bitOf(a, 2));
    set(REG_CF, bitOf(a, 0));
}

void LazyFlagsRectifier::evaluateFcomi()
{
    // This operand packs CF, PF and ZF into bits 0, 1 and 2, unlike the EFLAGS layout read by
    // evaluateSahf.
    uint32_t a = operand1_;
    set(REG_CF, bitOf(a, 0));
    set(REG_PF, bitOf(a, 1));
    set(REG_ZF, bitOf(a, 2));
    set(REG_AF, false);
    set(REG_SF, false);
    set(REG_OF, false);
}

// C0 for less, C3 for equal, all three of C0, C2, C3 for unordered; C1 is cleared.
void LazyFlagsRectifier::evaluateFpuCompare()
{
    // Only a NaN differs from itself. Both comparisons below are false for a NaN, so unordered has
    // to be ORed in to raise C0 and C3.
    bool unordered = compareA_ != compareA_ || compareB_ != compareB_;
    set(REG_FPC0, unordered || compareA_ < compareB_);
    set(REG_FPC1, false);
    set(REG_FPC2, unordered);
    set(REG_FPC3, unordered || compareA_ == compareB_);
}
