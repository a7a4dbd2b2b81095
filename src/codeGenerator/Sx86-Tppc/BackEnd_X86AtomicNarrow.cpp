// Reservation forms of 8- and 16-bit operands, and the locked bit tests. The loop reserves the
// aligned word that holds the operand (address in r0) and holds it in memory order, byte 0 in
// bits 24-31; r11 is the operand's rotation s = 8 * (address & 3). A rotation by 3s undoes one
// by s, since 4s is a multiple of 32.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "errorManager/tamber/ErrorCatalogue.h"

using namespace lockedSequence;

namespace {
// Emits the PowerPC loops for locked 8- and 16-bit compare-exchange, exchange and arithmetic, and
// for 16- and 32-bit bit tests that modify their operand. A planter opens a LockedFrame for its
// base and scratch registers, then emits load-reserved, modify and store-conditional, repeated
// until the store succeeds. The old operand ends in r, and closing the frame comes last. In the
// narrow forms the neighbouring bytes travel through the loop and are stored back as read.
const Gpr r0(kR0), r11(kR11);

// Counts the bits above an operand that stands at the low end of a word; bits - 1 therefore ends
// the mask of its neighbours.
uint32_t laneBits(uint32_t sizeType) { return sizeType == 1 ? 16 : 24; }

// r0 := the aligned word's address, with the upper 32 bits cleared.
void plantAlignedAddress(BackEnd& be, TRegID a, uint32_t sizeType)
{
    // For a halfword the mask 31 to 29 wraps round and clears only address bit 1, so an odd
    // address stays odd. A wrapped mask also fills the upper 32 bits, which the second rlwinm
    // clears.
    if (sizeType == 1) {
        be.emit(P::rlwinm(r0, Gpr(a), 0, 31, 29));
        be.emit(P::rlwinm(r0, r0, 0, 0, 31));
    } else {
        be.emit(P::rlwinm(r0, Gpr(a), 0, 0, 29));
    }
}

// Rotating by 3 gives the two low address bits the weights 8 and 16, and the mask drops the rest:
// an address ending in binary 10 yields 16.
void plantShift(BackEnd& be, TRegID a) { be.emit(P::rlwinm(r11, Gpr(a), 3, 27, 28)); }

void rotateBack(BackEnd& be, TRegID d) // by 3s
{
    for (int i = 0; i < 3; ++i)
        be.emit(P::rlwnm(Gpr(d), Gpr(d), r11, 0, 31));
}

TRegID endianScratch(const ScratchSet& s, uint32_t index)
{
    return littleEndianCode() ? s[index] : kNoRegister;
}
} // namespace

// Rotating by s and reversing brings the operand to the low end as a little-endian value. With
// memory bytes A B C D and a halfword at offset 2, s is 16: the rotation gives C D A B, the
// reversal B A D C, and the low half DC is the operand. A match replaces that half, and the
// reversal and rotateBack restore memory order.
void plantNarrowCompareExchange(BackEnd& be, TRegID r, TRegID a, TRegID n, TRegID c, uint32_t sizeType)
{
    LockedFrame frame(be, a, sizeType, true, 7);
    const TRegID b = frame.base();
    const uint32_t bits = laneBits(sizeType);
    const ScratchSet& s = frame.scratch();
    const TRegID t = endianScratch(s, 6);
    const Gpr s1(s[0]), s2(s[1]), s3(s[2]), s4(s[3]), s5(s[4]), comparand(s[5]);
    plantAlignedAddress(be, a, sizeType);
    plantShift(be, a);
    // The comparand cut to the operand in a scratch: its own register may still be read later.
    be.emit(P::clrlwi(comparand, Gpr(c), bits));
    const Tlabel l1 = be.newLabel(), l2 = be.newLabel();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(s[0], b, kR0, t);
    // A failed comparison skips to l2 and stores this copy, so the loop still ends on a successful
    // store conditional.
    be.emit(P::mr(s5, s1));
    be.emit(P::rlwnm(s2, s1, r11, 0, 31));
    be.byteReverseWord(s[0], s[1]);
    be.emit(P::rlwinm(s3, s1, 0, 0, bits - 1));
    be.emit(P::clrlwi(s4, s1, bits));
    be.emit(P::cmplw(CrField(0), s4, comparand));
    branchIf(be, kBranchNotEqual, l2);
    be.emit(P::clrlwi(s2, Gpr(n), bits));
    be.emit(P::or_(s3, s3, s2));
    be.byteReverseWord(s[4], s[2]);
    rotateBack(be, s[4]);
    be.defineLabel(l2, 0);
    be.plantStoreConditional(s[4], b, kR0, t);
    branchIf(be, kBranchNotEqual, l1);
    be.emit(P::mr(Gpr(r), s4));
    frame.close(r, kCallOutCompareExchange, 0, n, c);
}

// The new operand is placed at the top of s1 before the loop, because the loop loads into r and
// must not need n again. Each pass clears the operand's place at the top of the rotated word,
// merges s1 and rotates back.
void plantNarrowExchange(BackEnd& be, TRegID r, TRegID a, TRegID n, uint32_t sizeType)
{
    LockedFrame frame(be, a, sizeType, true, 3);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = endianScratch(s, 2);
    const Gpr s1(s[0]), s2(s[1]), rr(r);
    plantAlignedAddress(be, a, sizeType);
    plantShift(be, a);
    if (sizeType == 1) {
        be.emit(P::andiDot(s2, Gpr(n), 0xFFFF));
        be.byteReverseWord(s[0], s[1]); // the new halfword in memory order, upper half
    } else {
        be.emit(P::rlwinm(s1, Gpr(n), 24, 0, 7));
    }
    const Tlabel l1 = be.newLabel();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(r, b, kR0, t);
    be.emit(P::rlwnm(s2, rr, r11, sizeType == 1 ? 16 : 8, 31)); // the rest of the word
    be.emit(P::or_(s2, s2, s1));
    rotateBack(be, s[1]);
    be.plantStoreConditional(s[1], b, kR0, t);
    branchIf(be, kBranchNotEqual, l1);
    // Adding the operand's width makes the rotation end with the operand at the low end. rlwnm
    // uses the count modulo 32, so a byte with s = 24 gets 32, which is no rotation.
    be.emit(P::addi(r11, r11, sizeType == 1 ? 16 : 8));
    if (sizeType == 1) {
        be.emit(P::rlwnm(r11, rr, r11, 16, 31));
        be.emit(P::rlwinm(rr, r11, 8, 16, 23)); // swap the two bytes
        be.emit(P::rlwimi(rr, r11, 24, 24, 31));
    } else {
        be.emit(P::rlwnm(rr, rr, r11, 24, 31));
    }
    frame.close(r, kCallOutExchange, 0, n, kNoRegister);
}

void plantNarrowArith(BackEnd& be, TRegID r, TRegID a, TRegID v, uint32_t sizeType, BackEnd::PPCAtomicOperation op)
{
    LockedFrame frame(be, a, sizeType, true, 7);
    const TRegID b = frame.base();
    const uint32_t bits = laneBits(sizeType);
    const ScratchSet& s = frame.scratch();
    const TRegID t = endianScratch(s, 6);
    const Gpr s1(s[0]), s2(s[1]), s3(s[2]), s4(s[3]), s5(s[4]), s6(s[5]);
    plantAlignedAddress(be, a, sizeType);
    const Tlabel l1 = be.newLabel();
    be.defineLabel(l1, 0);
    // The shift is computed inside the loop because the byte path adds 8 to r11; a retry would
    // otherwise start from s + 8.
    plantShift(be, a);
    be.plantLoadReserved(s[4], b, kR0, t);
    if (sizeType == 1) {
        be.emit(P::rlwnm(s5, s5, r11, 0, 31));
        be.byteReverseWord(s[1], s[4]);
    } else {
        be.emit(P::addi(r11, r11, 8)); // the byte comes to the low end without a reversal
        be.emit(P::rlwnm(s2, s5, r11, 0, 31));
    }
    be.emit(P::rlwinm(s3, s2, 0, 0, bits - 1));
    be.emit(P::clrlwi(s2, s2, bits));
    // The test relies on the enumeration's order: an operation below kAtomicAdd gets no value in
    // s6, so it must be one that plantArithOperation computes from the old value alone, as it does
    // NOT and negate.
    if (op >= BackEnd::kAtomicAdd)
        be.emit(P::clrlwi(s6, Gpr(v), bits));
    be.plantArithOperation(s[0], s[1], s[5], op);
    // Drops what the operation left above the operand: for a byte, 0xFF + 1 = 0x100 becomes 0 and
    // the neighbours stay intact.
    be.emit(P::clrlwi(s1, s1, bits));
    be.emit(P::or_(s3, s3, s1));
    if (sizeType == 1) {
        // A left rotation by s before the reversal equals a right rotation by s after it, so one
        // rlwnm does the work of rotateBack.
        be.emit(P::rlwnm(s3, s3, r11, 0, 31));
        be.byteReverseWord(s[3], s[2]);
    } else {
        // Here r11 is s + 8, and four rotations by it make 4s + 32, a multiple of 32.
        be.emit(P::rlwnm(s4, s3, r11, 0, 31));
        be.emit(P::rlwnm(s4, s4, r11, 0, 31));
        be.emit(P::rlwnm(s4, s4, r11, 0, 31));
    }
    be.plantStoreConditional(s[3], b, kR0, t);
    branchIf(be, kBranchNotEqual, l1);
    be.emit(P::mr(Gpr(r), s2));
    frame.close(r, kCallOutArith, op, v, kNoRegister);
}

namespace {
// The values are added to kCallOutBitSet when the frame closes, so their order matters.
enum BitOperation { kSet, kReset, kComplement };

void plantBitTest32(BackEnd& be, BitOperation bit, TRegID r, TRegID a, TRegID m)
{
    LockedFrame frame(be, a, 2, true, 5);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = endianScratch(s, 4);
    const Gpr s1(s[0]), s2(s[1]), s3(s[2]), s4(s[3]);
    be.byteReverseWord(kR11, m); // the mask in memory order
    if (bit == kComplement)
        be.emit(P::nor(s4, r11, r11));
    const Tlabel l1 = be.newLabel();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(s[0], b, a, t);
    TRegID stored = s[1];
    if (bit == kSet) {
        be.emit(P::or_(s2, s1, r11));
    } else if (bit == kReset) {
        be.emit(P::nor(s3, r11, r11));
        be.emit(P::and_(s2, s1, s3));
    } else {
        // Builds old XOR mask in two parts: s2 becomes the mask bits that were clear, s3 the old
        // bits outside the mask. Old 12 with mask 2 gives 2 and 12, stored as 14.
        be.emit(P::and_(s2, s1, r11));
        be.emit(P::or_(s2, s2, s4));
        be.emit(P::nor(s2, s2, s2));
        be.emit(P::and_(s3, s1, s4));
        be.emit(P::or_(s3, s3, s2));
        stored = s[2];
    }
    be.plantStoreConditional(stored, b, a, t);
    branchIf(be, kBranchNotEqual, l1);
    be.byteReverseWord(r, s[0]);
    frame.close(r, kCallOutBitSet + bit, 0, m, kNoRegister);
}

// Works on the word in memory order and moves the mask to the operand instead. At an even address
// s is 0 or 16, and a rotation by 16 is its own inverse, so a single rlwnm places it. m needs its
// upper 16 bits clear, as they would land on the neighbouring halfword.
void plantBitTest16(BackEnd& be, BitOperation bit, TRegID r, TRegID a, TRegID m)
{
    LockedFrame frame(be, a, 1, true, 7);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = endianScratch(s, 6);
    const Gpr s1(s[0]), s2(s[1]), s3(s[2]), s4(s[3]), mw(s[4]), mn(s[5]);
    plantAlignedAddress(be, a, 1);
    plantShift(be, a);
    be.byteReverseWord(s[4], m);
    be.emit(P::rlwnm(mw, mw, r11, 0, 31));
    if (bit == kReset)
        be.emit(P::nor(mn, mw, mw));
    const Tlabel l1 = be.newLabel();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(s[0], b, kR0, t);
    if (bit == kSet) {
        be.emit(P::or_(s2, s1, mw));
    } else if (bit == kReset) {
        be.emit(P::and_(s2, s1, mn));
    } else {
        be.emit(P::and_(s3, s1, mw));
        be.emit(P::nor(s4, mw, mw));
        be.emit(P::or_(s3, s3, s4));
        be.emit(P::and_(s2, s1, s4));
        be.emit(P::nor(s3, s3, s3));
        be.emit(P::or_(s2, s2, s3));
    }
    be.plantStoreConditional(s[1], b, kR0, t);
    branchIf(be, kBranchNotEqual, l1);
    be.emit(P::rlwnm(s1, s1, r11, 0, 31));
    be.byteReverseWord(s[1], s[0]);
    be.emit(P::clrlwi(s2, s2, 16));
    be.emit(P::mr(Gpr(r), s2));
    frame.close(r, kCallOutBitSet + bit, 0, m, kNoRegister);
}
} // namespace

void BackEnd::S_AtomicBitTestAndSet(TRegID r, TRegID a, TRegID m) { plantBitTest32(*this, kSet, r, a, m); }
void BackEnd::S_AtomicBitTestAndReset(TRegID r, TRegID a, TRegID m) { plantBitTest32(*this, kReset, r, a, m); }
void BackEnd::S_AtomicBitTestAndComplement(TRegID r, TRegID a, TRegID m)
{
    plantBitTest32(*this, kComplement, r, a, m);
}
void BackEnd::S_AtomicBitTestAndSet16(TRegID r, TRegID a, TRegID m) { plantBitTest16(*this, kSet, r, a, m); }
void BackEnd::S_AtomicBitTestAndReset16(TRegID r, TRegID a, TRegID m) { plantBitTest16(*this, kReset, r, a, m); }
void BackEnd::S_AtomicBitTestAndComplement16(TRegID r, TRegID a, TRegID m)
{
    plantBitTest16(*this, kComplement, r, a, m);
}
