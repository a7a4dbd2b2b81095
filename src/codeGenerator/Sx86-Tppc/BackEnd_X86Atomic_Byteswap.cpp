// Locked read-modify-write of little-endian subject memory: the lwarx/stwcx. reservation forms,
// each between two syncs (a locked x86 instruction orders earlier stores before later loads,
// which lwsync does not). They are the only forms, whatever the thread count: memory may be
// shared with another process (MAP_SHARED, SysV segments, process-shared locks and futex
// words), so a single thread's locked operation is no less contended.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "errorManager/tamber/ErrorCatalogue.h"

using namespace lockedSequence;

namespace {
// Emits the 32-bit locked compare-exchange, exchange and arithmetic loops and hands 8- and 16-bit
// operands to the narrow planters. The entry points check the size first, so an unsupported one is
// reported and emits nothing. The load, store, byte-reversal and arithmetic helpers serve word and
// narrow loops alike. Loaded words are kept with memory byte 0 on top in either code byte order,
// for which little-endian code needs one more scratch register.
const Gpr r0(kR0), r11(kR11);

// sizeType is the base-2 logarithm of the operand's bytes, so 0, 1 and 2 mean 1, 2 and 4 bytes.
bool sizeSupported(uint32_t sizeType)
{
    if (sizeType <= 2)
        return true;
    reportUnsupportedSizeType(HELIART_REPORT_STATE(), int(sizeType));
    return false;
}

// r11 keeps the memory image and s[0] its value for the comparison. r0 is the word to store on
// both paths, so n is reversed into it again on each matching pass. r is written after the loop,
// since a retry reads n and c again.
void plantCompareExchange32(BackEnd& be, TRegID r, TRegID a, TRegID n, TRegID c)
{
    LockedFrame frame(be, a, 2, true, littleEndianCode() ? 2 : 1);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = littleEndianCode() ? s[1] : kNoRegister;
    const Tlabel l1 = be.newLabel(), l2 = be.newLabel();
    be.plantAlignTo8();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(kR11, b, a, t);
    be.byteReverseWord(s[0], kR11);
    be.emit(P::cmpw(CrField(0), Gpr(s[0]), Gpr(c)));
    be.emit(P::mr(r0, r11)); // a failed comparison stores the word back unchanged
    branchIf(be, kBranchNotEqual, l2);
    be.byteReverseWord(kR0, n);
    be.plantAlignTo8();
    be.defineLabel(l2, 0);
    be.plantStoreConditional(kR0, b, a, t);
    branchIf(be, kBranchNotEqual, l1);
    be.emit(P::mr(Gpr(r), Gpr(s[0])));
    frame.close(r, kCallOutCompareExchange, 0, n, c);
}

// n is reversed once before the loop, as nothing in the loop changes r0.
void plantExchange32(BackEnd& be, TRegID r, TRegID a, TRegID n)
{
    LockedFrame frame(be, a, 2, true, littleEndianCode() ? 1 : 0);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = littleEndianCode() ? s[0] : kNoRegister;
    const Tlabel l1 = be.newLabel();
    be.byteReverseWord(kR0, n);
    be.defineLabel(l1, 0);
    be.plantLoadReserved(kR11, b, a, t);
    be.plantStoreConditional(kR0, b, a, t);
    branchIf(be, kBranchNotEqual, l1);
    be.byteReverseWord(r, kR11);
    frame.close(r, kCallOutExchange, 0, n, kNoRegister);
}

// The operation needs the reversed value, not the memory image, because carries must run from the
// little-endian low byte upwards. r11 is free for the result once s[0] holds the old value, which
// becomes r after the loop.
void plantArith32(BackEnd& be, TRegID r, TRegID a, TRegID v, BackEnd::PPCAtomicOperation op)
{
    LockedFrame frame(be, a, 2, true, littleEndianCode() ? 2 : 1);
    const TRegID b = frame.base();
    const ScratchSet& s = frame.scratch();
    const TRegID t = littleEndianCode() ? s[1] : kNoRegister;
    const Tlabel l1 = be.newLabel();
    be.defineLabel(l1, 0);
    be.plantLoadReserved(kR11, b, a, t);
    be.byteReverseWord(s[0], kR11);
    be.plantArithOperation(kR11, s[0], v, op);
    be.byteReverseWord(kR0, kR11);
    be.plantStoreConditional(kR0, b, a, t);
    branchIf(be, kBranchNotEqual, l1);
    be.emit(P::mr(Gpr(r), Gpr(s[0])));
    frame.close(r, kCallOutArith, op, v, kNoRegister);
}
} // namespace

// Narrow reservation forms and bit tests: BackEnd_X86AtomicNarrow.cpp.
void plantNarrowCompareExchange(BackEnd& be, TRegID r, TRegID a, TRegID n, TRegID c, uint32_t sizeType);
void plantNarrowExchange(BackEnd& be, TRegID r, TRegID a, TRegID n, uint32_t sizeType);
void plantNarrowArith(BackEnd& be, TRegID r, TRegID a, TRegID v, uint32_t sizeType, BackEnd::PPCAtomicOperation op);

// d must differ from s, which is read again after d is first written. For 0x11223344 the rotation
// gives 0x22334411, the first insert 0x44334411 and the second 0x44332211.
void BackEnd::byteReverseWord(TRegID d, TRegID s)
{
    const Gpr rd(d), rs(s);
    emit(P::rlwinm(rd, rs, 8, 0, 31));
    emit(P::rlwimi(rd, rs, 24, 0, 7));
    emit(P::rlwimi(rd, rs, 24, 16, 23));
}

void BackEnd::plantArithOperation(TRegID d, TRegID x, TRegID y, PPCAtomicOperation op)
{
    const Gpr rd(d), rx(x), ry(y);
    switch (op) {
    case kAtomicNot: emit(P::nor(rd, rx, rx)); return;
    case kAtomicNegate: emit(P::neg(rd, rx)); return;
    case kAtomicAdd: emit(P::add(rd, rx, ry)); return;
    // subf subtracts its first source from its second, so this is x - y.
    case kAtomicSubtract: emit(P::subf(rd, ry, rx)); return;
    case kAtomicAnd: emit(P::and_(rd, rx, ry)); return;
    case kAtomicOr: emit(P::or_(rd, rx, ry)); return;
    case kAtomicXor: emit(P::xor_(rd, rx, ry)); return;
    }
    reportUnimplementedGenerate(HELIART_REPORT_STATE());
}

// Little-endian code loads into t, which must then be a real register other than d, and reverses
// it. An x of r0 supplies that register's content, as the narrow forms need for their aligned
// address, whereas a base field of 0 reads as zero.
void BackEnd::plantLoadReserved(TRegID d, TRegID base, TRegID x, TRegID t)
{
    noteFaultSite(*this);
    if (!littleEndianCode()) {
        emit(P::lwarx(Gpr(d), Gpr(base), Gpr(x)));
        return;
    }
    emit(P::lwarx(Gpr(t), Gpr(base), Gpr(x)));
    byteReverseWord(d, t);
}

// The reversal goes to t and leaves s intact. The fault site is noted after it, directly before
// the stwcx. that touches memory, whose CR0 result the caller's retry branch tests.
void BackEnd::plantStoreConditional(TRegID s, TRegID base, TRegID x, TRegID t)
{
    if (!littleEndianCode()) {
        noteFaultSite(*this);
        emit(P::stwcxDot(Gpr(s), Gpr(base), Gpr(x)));
        return;
    }
    byteReverseWord(t, s);
    noteFaultSite(*this);
    emit(P::stwcxDot(Gpr(t), Gpr(base), Gpr(x)));
}

void BackEnd::S_AtomicCmpxchgRRRR(TRegID r, TRegID a, TRegID n, TRegID c, uint32_t sizeType)
{
    if (!sizeSupported(sizeType))
        return;
    if (sizeType == 2)
        plantCompareExchange32(*this, r, a, n, c);
    else
        plantNarrowCompareExchange(*this, r, a, n, c, sizeType);
}

void BackEnd::S_AtomicXchgRRR(TRegID r, TRegID a, TRegID n, uint32_t sizeType)
{
    if (!sizeSupported(sizeType))
        return;
    if (sizeType == 2)
        plantExchange32(*this, r, a, n);
    else
        plantNarrowExchange(*this, r, a, n, sizeType);
}

void BackEnd::plantAtomicArith(TRegID r, TRegID a, TRegID v, uint32_t sizeType, PPCAtomicOperation op)
{
    if (!sizeSupported(sizeType))
        return;
    // Rejecting the operation here, before a frame is opened, leaves no partial sequence behind;
    // the test relies on kAtomicXor being the last valid value.
    if (op > kAtomicXor) {
        reportUnimplementedGenerate(HELIART_REPORT_STATE());
        return;
    }
    if (sizeType == 2)
        plantArith32(*this, r, a, v, op);
    else
        plantNarrowArith(*this, r, a, v, sizeType, op);
}
