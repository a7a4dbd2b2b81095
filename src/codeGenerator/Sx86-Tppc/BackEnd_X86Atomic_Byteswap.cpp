// Locked read-modify-write of little-endian subject memory: the plain forms of a single thread,
// and the lwarx/stwcx. reservation forms on 32-bit operands, each between two syncs (a locked
// x86 instruction orders earlier stores before later loads, which lwsync does not).
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "translationDataManager/common/TranslationSettings.h"

using namespace lockedSequence;

namespace {
const Gpr r0(kR0), r11(kR11);

bool sizeSupported(uint32_t sizeType)
{
    if (sizeType <= 2)
        return true;
    reportUnsupportedSizeType(HELIART_REPORT_STATE(), int(sizeType));
    return false;
}

enum Form { kCompareExchange, kExchange, kArith };

void plantPlainForm(BackEnd& be, Form form, TRegID r, TRegID a, TRegID n, TRegID c, uint32_t sizeType,
                    BackEnd::PPCAtomicOperation op)
{
    const bool reverse = !littleEndianCode();
    LockedFrame frame(be, a, sizeType, false);
    const RaOrZero b = Gpr(frame.base());
    const Gpr ra(a);
    if (sizeType == 0)
        be.emit(P::lbzx(r0, b, ra));
    else if (sizeType == 1)
        be.emit(reverse ? P::lhbrx(r0, b, ra) : P::lhzx(r0, b, ra));
    else
        be.emit(reverse ? P::lwbrx(r0, b, ra) : P::lwzx(r0, b, ra));
    TRegID stored = n;
    if (form == kCompareExchange) {
        be.emit(P::cmpw(CrField(0), r0, Gpr(c)));
        be.emit(P::bc(P::kBoFalse, P::kEq, 8));
    } else if (form == kArith) {
        be.plantArithOperation(kR11, kR0, n, op);
        stored = kR11;
    }
    const Gpr v(stored);
    if (sizeType == 0)
        be.emit(P::stbx(v, b, ra));
    else if (sizeType == 1)
        be.emit(reverse ? P::sthbrx(v, b, ra) : P::sthx(v, b, ra));
    else
        be.emit(reverse ? P::stwbrx(v, b, ra) : P::stwx(v, b, ra));
    be.emit(P::mr(Gpr(r), r0));
    frame.close(r, 0, 0, kNoRegister, kNoRegister);
}

void plantCompareExchange32(BackEnd& be, TRegID r, TRegID a, TRegID n, TRegID c)
{
    LockedFrame frame(be, a, 2, true);
    const TRegID b = frame.base();
    ScratchSet s(littleEndianCode() ? 2 : 1);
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

void plantExchange32(BackEnd& be, TRegID r, TRegID a, TRegID n)
{
    LockedFrame frame(be, a, 2, true);
    const TRegID b = frame.base();
    ScratchSet s(littleEndianCode() ? 1 : 0);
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

void plantArith32(BackEnd& be, TRegID r, TRegID a, TRegID v, BackEnd::PPCAtomicOperation op)
{
    LockedFrame frame(be, a, 2, true);
    const TRegID b = frame.base();
    ScratchSet s(littleEndianCode() ? 2 : 1);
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

// A second subject thread raises the precise level, which sets preciseAtomics for every later
// translation and flushes the code made for one thread.
bool BackEnd::lockedFormsReserve()
{
    return ::translationSettings.preciseAtomics != 0;
}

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
    case kAtomicSubtract: emit(P::subf(rd, ry, rx)); return;
    case kAtomicAnd: emit(P::and_(rd, rx, ry)); return;
    case kAtomicOr: emit(P::or_(rd, rx, ry)); return;
    case kAtomicXor: emit(P::xor_(rd, rx, ry)); return;
    }
    reportUnimplementedGenerate(HELIART_REPORT_STATE());
}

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
    if (!lockedFormsReserve()) {
        if (sizeSupported(sizeType))
            plantPlainForm(*this, kCompareExchange, r, a, n, c, sizeType, kAtomicNot);
        return;
    }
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
    if (!lockedFormsReserve())
        plantPlainForm(*this, kExchange, r, a, n, kNoRegister, sizeType, kAtomicNot);
    else if (sizeType == 2)
        plantExchange32(*this, r, a, n);
    else
        plantNarrowExchange(*this, r, a, n, sizeType);
}

void BackEnd::plantAtomicArith(TRegID r, TRegID a, TRegID v, uint32_t sizeType, PPCAtomicOperation op)
{
    if (!sizeSupported(sizeType))
        return;
    if (op > kAtomicXor) {
        reportUnimplementedGenerate(HELIART_REPORT_STATE());
        return;
    }
    if (!lockedFormsReserve())
        plantPlainForm(*this, kArith, r, a, v, kNoRegister, sizeType, op);
    else if (sizeType == 2)
        plantArith32(*this, r, a, v, op);
    else
        plantNarrowArith(*this, r, a, v, sizeType, op);
}
