// Logical, counting, rotate, shift and compare instructions of the interpreter, in software.
#include "targetInterpreter/PPCTargetInterpreter.h"

namespace {

// Ones from PowerPC bit mb through me (bit 0 the most significant), wrapping when mb > me.
uint64_t ppcMask64(uint32_t mb, uint32_t me)
{
    // Both arguments must lie in 0 to 63 so that neither shift reaches 64; the word rotates add 32
    // to their fields first. For mb = 48, me = 55 the parts are 0xffff and 0xffffffffffffff00,
    // giving 0xff00.
    const uint64_t fromMb = ~uint64_t(0) >> mb;
    const uint64_t toMe = ~uint64_t(0) << (63 - me);
    // When mb is me + 1 the two parts just meet and the mask is all ones.
    return mb <= me ? (fromMb & toMe) : (fromMb | toMe);
}

uint32_t rotateLeft32(uint32_t value, uint32_t n)
{
    n &= 31;
    // Zero is taken apart because the right shift would then be by 32, which is undefined for a
    // 32-bit value.
    return n == 0 ? value : (value << n) | (value >> (32 - n));
}

// The word rotates work in 64 bits on the rotated word in both halves, under the mask
// MASK(mb + 32, me + 32): a wrapping mask keeps upper bits of that copy, as the processor does.
uint64_t rotatedWordPair(uint64_t source, uint32_t n)
{
    // The upper word of the source is ignored. 0x12345678 rotated by 8 is 0x34567812, so the pair
    // is 0x3456781234567812.
    const uint64_t word = rotateLeft32(uint32_t(source), n);
    return (word << 32) | word;
}

uint64_t rotateLeft64(uint64_t value, uint32_t n)
{
    n &= 63;
    // As in the 32-bit version, a count of zero would need an undefined shift by the full width.
    return n == 0 ? value : (value << n) | (value >> (64 - n));
}

// PowerPC bits 21-25, in word-relative numbering; callers add 32 before building a mask.
uint32_t fieldMb(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 6) & 31;
}

// PowerPC bits 26-30, also word-relative.
uint32_t fieldMe(PPCTargetInterpreterInstruction i)
{
    return (i.word >> 1) & 31;
}

// The six-bit mask field of the 64-bit rotates: bits 6-10 with bit 5 as its high bit.
uint32_t fieldMb64(PPCTargetInterpreterInstruction i)
{
    // The field is stored with its high bit last: low bits 1 with bit 5 set mean 33. It is the
    // mask's begin or its end, depending on the instruction.
    return ((i.word >> 6) & 31) | (((i.word >> 5) & 1) << 5);
}

// The six-bit shift of MD and XS forms: bits 11-15 with bit 1 as the sixth bit.
uint32_t fieldSh64(PPCTargetInterpreterInstruction i)
{
    // A shift of 40 is encoded as 8 in the five-bit field plus bit 1 set.
    return ((i.word >> 11) & 31) | (((i.word >> 1) & 1) << 5);
}

uint32_t countLeadingZeros64(uint64_t value)
{
    // The builtin is undefined for zero, so 64 is given explicitly.
    return value == 0 ? 64 : uint32_t(__builtin_clzll(value));
}

// Callers compare in their own signedness and pass only the outcomes, so one helper serves signed
// and unsigned compares.
int compareOrder(bool less, bool greater)
{
    return less ? -1 : greater ? 1 : 0;
}

} // namespace

// These forms write RA and read RS, the reverse of the arithmetic ones. Bit 0 must really be an Rc
// bit, so the immediate forms do not come through here.
void PPCTargetInterpreter::writeLogical(Insn i, uint64_t value)
{
    gpr(i.rA()) = value;
    if (i.word & 1)
        recordCr0(value);
}

// In 64-bit mode the recording word forms compare the whole 64-bit result, as the processor
// does; the word result only decides the low half.
void PPCTargetInterpreter::writeWordResult(Insn i, uint64_t value)
{
    writeLogical(i, value);
}

// The expression is expanded inside the body and refers to the locals s and b, both read before RA
// is written.
#define LOGICAL_X(Name, expression)                                                           \
    void PPCTargetInterpreter::decode##Name(Insn i)                                           \
    {                                                                                         \
        const uint64_t s = gpr(i.rS()), b = gpr(i.rB());                                      \
        writeLogical(i, expression);                                                          \
    }
LOGICAL_X(And, s & b)
LOGICAL_X(Andc, s & ~b)
LOGICAL_X(Or, s | b)
LOGICAL_X(Orc, s | ~b)
LOGICAL_X(Xor, s ^ b)
LOGICAL_X(Nand, ~(s & b))
LOGICAL_X(Nor, ~(s | b))
LOGICAL_X(Eqv, ~(s ^ b))
#undef LOGICAL_X

void PPCTargetInterpreter::decodeAndiDot(Insn i)
{
    // The immediate is zero-extended, so the upper 48 bits of the result are always clear. CR0 is
    // recorded unconditionally.
    gpr(i.rA()) = gpr(i.rS()) & (i.word & 0xffff);
    recordCr0(gpr(i.rA()));
}

void PPCTargetInterpreter::decodeAndisDot(Insn i)
{
    // Zero-extended, so 0x80000000 compares greater than zero.
    gpr(i.rA()) = gpr(i.rS()) & (uint64_t(i.word & 0xffff) << 16);
    recordCr0(gpr(i.rA()));
}

void PPCTargetInterpreter::decodeOri(Insn i)
{
    // Bit 0 of the word belongs to the immediate here, so writeLogical would mistake an odd
    // immediate for a record request.
    gpr(i.rA()) = gpr(i.rS()) | (i.word & 0xffff);
}

void PPCTargetInterpreter::decodeOris(Insn i)
{
    // Only bits 16-31 from the low end can be set; the upper word of RS passes through.
    gpr(i.rA()) = gpr(i.rS()) | (uint64_t(i.word & 0xffff) << 16);
}

void PPCTargetInterpreter::decodeXori(Insn i)
{
    gpr(i.rA()) = gpr(i.rS()) ^ (i.word & 0xffff);
}

void PPCTargetInterpreter::decodeXoris(Insn i)
{
    // An immediate of 0x8000 flips just the sign bit of the low word.
    gpr(i.rA()) = gpr(i.rS()) ^ (uint64_t(i.word & 0xffff) << 16);
}

void PPCTargetInterpreter::decodeExtsb(Insn i)
{
    // The narrowing cast drops everything above the byte before the sign spreads: 0x180 becomes
    // 0xffffffffffffff80.
    writeLogical(i, uint64_t(int64_t(int8_t(gpr(i.rS())))));
}

void PPCTargetInterpreter::decodeExtsh(Insn i)
{
    writeLogical(i, uint64_t(int64_t(int16_t(gpr(i.rS())))));
}

void PPCTargetInterpreter::decodeExtsw(Insn i)
{
    writeLogical(i, uint64_t(int64_t(int32_t(gpr(i.rS())))));
}

void PPCTargetInterpreter::decodeCntlzw(Insn i)
{
    // Bits above the low word do not count, and a zero word is kept away from the builtin: 0 gives
    // 32, 1 gives 31.
    const uint32_t low = uint32_t(gpr(i.rS()));
    writeLogical(i, low == 0 ? 32 : uint32_t(__builtin_clz(low)));
}

void PPCTargetInterpreter::decodeCntlzd(Insn i)
{
    writeLogical(i, countLeadingZeros64(gpr(i.rS())));
}

void PPCTargetInterpreter::decodePopcntb(Insn i)
{
    const uint64_t s = gpr(i.rS());
    uint64_t result = 0;
    // Each count is at most 8 and stays within its own byte, so the OR cannot mix neighbours:
    // 0xff03 gives 0x0802.
    for (uint32_t byte = 0; byte < 8; ++byte)
        result |= uint64_t(__builtin_popcount(uint32_t(s >> (8 * byte)) & 0xff)) << (8 * byte);
    gpr(i.rA()) = result;
}

void PPCTargetInterpreter::decodeRlwinm(Insn i)
{
    // The RB field holds the shift count itself here, not a register number. With shift 8, MB 24
    // and ME 31, 0x12345678 rotates to 0x34567812 and the mask 0xff leaves 0x12.
    const uint64_t rotated = rotatedWordPair(gpr(i.rS()), i.rB());
    writeWordResult(i, rotated & ppcMask64(fieldMb(i) + 32, fieldMe(i) + 32));
}

void PPCTargetInterpreter::decodeRlwnm(Insn i)
{
    // Here the count comes from the register, and only its low five bits matter.
    const uint64_t rotated = rotatedWordPair(gpr(i.rS()), uint32_t(gpr(i.rB())) & 31);
    writeWordResult(i, rotated & ppcMask64(fieldMb(i) + 32, fieldMe(i) + 32));
}

void PPCTargetInterpreter::decodeRlwimi(Insn i)
{
    // Without a wrapping mask RA keeps its upper word.
    const uint64_t mask = ppcMask64(fieldMb(i) + 32, fieldMe(i) + 32);
    const uint64_t rotated = rotatedWordPair(gpr(i.rS()), i.rB());
    // RA supplies the bits outside the mask. RS = 0x12, shift 8, MB 16, ME 23 and RA = 0xaaaaaaaa
    // give 0xaaaa12aa.
    writeWordResult(i, (rotated & mask) | (gpr(i.rA()) & ~mask));
}

void PPCTargetInterpreter::decodeSlw(Insn i)
{
    // Six bits of RB count: 32 to 63 shift everything out and need their own case, since C++
    // leaves such word shifts undefined, while 64 acts as 0.
    const uint32_t n = uint32_t(gpr(i.rB())) & 63;
    writeWordResult(i, n >= 32 ? 0 : uint32_t(uint32_t(gpr(i.rS())) << n));
}

void PPCTargetInterpreter::decodeSrw(Insn i)
{
    const uint32_t n = uint32_t(gpr(i.rB())) & 63;
    writeWordResult(i, n >= 32 ? 0 : uint32_t(gpr(i.rS())) >> n);
}

void PPCTargetInterpreter::decodeSraw(Insn i)
{
    const uint32_t n = uint32_t(gpr(i.rB())) & 63;
    const int32_t s = int32_t(gpr(i.rS()));
    const uint32_t shift = n >= 32 ? 31 : n;
    // CA reports a negative value that lost one bits: -5 shifted by 1 gives -3 with CA, -4 gives
    // -2 without. Counts from 32 up need the separate case, because the mask for 31 would miss the
    // lost sign bit of 0x80000000.
    const bool lost = n >= 32 ? s < 0 : s < 0 && (uint32_t(s) & ((1u << shift) - 1)) != 0;
    setCarry(lost);
    writeWordResult(i, uint64_t(int64_t(s >> shift)));
}

void PPCTargetInterpreter::decodeSrawi(Insn i)
{
    const uint32_t n = i.rB();
    const int32_t s = int32_t(gpr(i.rS()));
    // The immediate count is at most 31, so no clamp is needed. A count of 0 makes the mask 0 and
    // clears CA.
    setCarry(s < 0 && (uint32_t(s) & ((1u << n) - 1)) != 0);
    writeWordResult(i, uint64_t(int64_t(s >> n)));
}

void PPCTargetInterpreter::decodeSld(Insn i)
{
    // Seven bits of RB count, so 64 to 127 give zero and 128 leaves the value unchanged.
    const uint64_t n = gpr(i.rB()) & 127;
    writeLogical(i, n >= 64 ? 0 : gpr(i.rS()) << n);
}

void PPCTargetInterpreter::decodeSrd(Insn i)
{
    const uint64_t n = gpr(i.rB()) & 127;
    writeLogical(i, n >= 64 ? 0 : gpr(i.rS()) >> n);
}

void PPCTargetInterpreter::decodeSrad(Insn i)
{
    const uint64_t n = gpr(i.rB()) & 127;
    const int64_t s = int64_t(gpr(i.rS()));
    // Clamping to 63 leaves 0 or -1 according to the sign, as the processor does for larger
    // counts.
    const uint32_t shift = n >= 64 ? 63 : uint32_t(n);
    const bool lost =
        n >= 64 ? s < 0 : s < 0 && (uint64_t(s) & ((uint64_t(1) << shift) - 1)) != 0;
    setCarry(lost);
    writeLogical(i, uint64_t(s >> shift));
}

void PPCTargetInterpreter::decodeSradi(Insn i)
{
    const uint32_t n = fieldSh64(i);
    const int64_t s = int64_t(gpr(i.rS()));
    setCarry(s < 0 && (uint64_t(s) & ((uint64_t(1) << n) - 1)) != 0);
    writeLogical(i, uint64_t(s >> n));
}

// Common tail of the 64-bit rotates. With insert, RA keeps its bits outside the mask; otherwise
// those bits become zero.
void PPCTargetInterpreter::rotateDoubleword(Insn i, uint32_t shift, uint64_t mask, bool insert)
{
    const uint64_t rotated = rotateLeft64(gpr(i.rS()), shift);
    writeLogical(i, insert ? (rotated & mask) | (gpr(i.rA()) & ~mask) : rotated & mask);
}

void PPCTargetInterpreter::decodeRldicl(Insn i)
{
    // Shift 0 with a mask begin of 32 keeps just the low word.
    rotateDoubleword(i, fieldSh64(i), ppcMask64(fieldMb64(i), 63), false);
}

void PPCTargetInterpreter::decodeRldicr(Insn i)
{
    // The mask field is the end here. Shift 8 with end 55 clears the low byte after the rotation,
    // which makes a plain left shift by 8.
    rotateDoubleword(i, fieldSh64(i), ppcMask64(0, fieldMb64(i)), false);
}

void PPCTargetInterpreter::decodeRldic(Insn i)
{
    const uint32_t sh = fieldSh64(i);
    // Ending the mask at 63 - sh drops the bits that rotated round to the bottom. Shift 2 with
    // begin 30 turns 0xffffffff into 0x3fffffffc.
    rotateDoubleword(i, sh, ppcMask64(fieldMb64(i), 63 - sh), false);
}

void PPCTargetInterpreter::decodeRldimi(Insn i)
{
    const uint32_t sh = fieldSh64(i);
    // Shift 32 with begin 0 puts the low word of RS into the upper half of RA and keeps RA's low
    // half.
    rotateDoubleword(i, sh, ppcMask64(fieldMb64(i), 63 - sh), true);
}

void PPCTargetInterpreter::decodeRldcl(Insn i)
{
    // The count is the low six bits of RB. fieldSh64 would be wrong here: its bits hold a register
    // number and part of the opcode.
    rotateDoubleword(i, uint32_t(gpr(i.rB())) & 63, ppcMask64(fieldMb64(i), 63), false);
}

void PPCTargetInterpreter::decodeRldcr(Insn i)
{
    rotateDoubleword(i, uint32_t(gpr(i.rB())) & 63, ppcMask64(0, fieldMb64(i)), false);
}

// The L bit (bit 21) chooses 64-bit operands; without it the low words, extended.
void PPCTargetInterpreter::decodeCmp(Insn i)
{
    const bool wide = (i.word >> 21) & 1;
    const int64_t a = wide ? int64_t(gpr(i.rA())) : int64_t(int32_t(gpr(i.rA())));
    const int64_t b = wide ? int64_t(gpr(i.rB())) : int64_t(int32_t(gpr(i.rB())));
    // The three bits from 23 up name the CR field to write. A low word of 0xffffffff is -1 in this
    // compare but the largest value in cmpl.
    setCrCompare((i.word >> 23) & 7, compareOrder(a < b, a > b));
}

void PPCTargetInterpreter::decodeCmpi(Insn i)
{
    const bool wide = (i.word >> 21) & 1;
    const int64_t a = wide ? int64_t(gpr(i.rA())) : int64_t(int32_t(gpr(i.rA())));
    const int64_t b = i.d();
    setCrCompare((i.word >> 23) & 7, compareOrder(a < b, a > b));
}

void PPCTargetInterpreter::decodeCmpl(Insn i)
{
    const bool wide = (i.word >> 21) & 1;
    // Without the L bit the low words are zero-extended, so whatever the upper halves hold has no
    // effect.
    const uint64_t a = wide ? gpr(i.rA()) : uint32_t(gpr(i.rA()));
    const uint64_t b = wide ? gpr(i.rB()) : uint32_t(gpr(i.rB()));
    setCrCompare((i.word >> 23) & 7, compareOrder(a < b, a > b));
}

void PPCTargetInterpreter::decodeCmpli(Insn i)
{
    const bool wide = (i.word >> 21) & 1;
    const uint64_t a = wide ? gpr(i.rA()) : uint32_t(gpr(i.rA()));
    // The immediate is taken from the word unsigned, not through d(): 0xffff means 65535 here, but
    // -1 in cmpi.
    const uint64_t b = i.word & 0xffff;
    setCrCompare((i.word >> 23) & 7, compareOrder(a < b, a > b));
}
