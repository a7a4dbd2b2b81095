// The frame every locked form shares, and the out-of-line call for misaligned operands.
#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"

#include "codeGenerator/Sx86-Tppc/LockedCallOut.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

namespace lockedSequence {

namespace {
const Gpr r0(kR0), r1(1), r11(kR11), r20(20);
// A cell call's own frame: the ABI header, the result cell, the floating registers it keeps, and
// r20, which carries the call's target and which the register manager hands out.
constexpr int32_t kFrame = 176, kCell = 48, kFloatingSave = 56, kSavedR20 = 168;
constexpr TRegID kFirstVolatileFloating = 32, kLastVolatileFloating = 45;

// Reserves the aligned word at B + r11 and stores it back unchanged, both at fault sites.
void touchWordAtR11(BackEnd& be, TRegID base)
{
    const Tlabel again = be.newLabel();
    be.defineLabel(again, 0);
    noteFaultSite(be);
    be.emit(P::lwarx(r0, Gpr(base), r11));
    noteFaultSite(be);
    be.emit(P::stwcxDot(r0, Gpr(base), r11));
    branchIf(be, kBranchNotEqual, again);
}

// Before the call-out the block tries the operand at fault sites of its own: a page the subject
// may not touch faults here, at a precise point before anything is written (x86 writes nothing
// when a locked access faults), and a page of translated code becomes writable here as for any
// store of the block; the call-out then finds the operand's pages open. A load of its first
// byte (a fault there names that byte), the first byte's word stored back unchanged
// (indivisibly), and when the operand runs into the next page, that page's first word.
void touchOperand(BackEnd& be, TRegID a, TRegID base, int32_t bytes)
{
    noteFaultSite(be);
    be.emit(P::lbzx(r0, Gpr(base), Gpr(a)));
    be.emit(P::rlwinm(r11, Gpr(a), 0, 0, 29));
    touchWordAtR11(be, base);
    const Tlabel onePage = be.newLabel();
    be.emit(P::addi(r11, Gpr(a), bytes - 1));
    be.emit(P::xor_(r0, r11, Gpr(a)));
    be.emit(P::rlwinm(r0, r0, 0, 0, 19, true));
    branchIf(be, kBranchEqual, onePage);
    be.emit(P::rlwinm(r11, r11, 0, 0, 19));
    touchWordAtR11(be, base);
    be.defineLabel(onePage, 0);
}

// The opening sync, then the base register of the operand.
TRegID openWithBarrier(BackEnd& be, TRegID a)
{
    be.emit(P::sync());
    return be.getSubjectBaseRegister(a);
}
} // namespace

ScratchSet::ScratchSet(uint32_t count) : count_(count < kMax ? count : kMax)
{
    for (uint32_t i = 0; i < count_; ++i)
        regs_[i] = genericRegisterManagement->allocateAbstractRegister(kFrontEndInteger32);
}

ScratchSet::~ScratchSet()
{
    for (uint32_t i = count_; i-- > 0;)
        genericRegisterManagement->releaseAbstractRegister(genericRegisterManagement->getAbstractRegister(regs_[i]));
}

bool littleEndianCode() { return codeGenerationLittleEndian != 0; }

void noteFaultSite(BackEnd& be)
{
    if (subjectRectificationTable)
        subjectRectificationTable->noteFaultingInstruction(be.getCurrentAddress());
}

void branchIf(BackEnd& be, uint16_t condition, Tlabel label)
{
    be.addConditionalBranchFixup(be.getCurrentAddress(), label);
    be.plantConditionWord(condition, 0);
}

void AllocationFingerprint::take()
{
    for (TRegID t = 0; t < kRegisters; ++t) {
        occupant_[t] = genericRegisterManagement ? genericRegisterManagement->occupantOf(t) : kNoRegister;
        dirty_[t] = genericRegisterManagement && genericRegisterManagement->isDirty(t);
    }
}

bool AllocationFingerprint::operator==(const AllocationFingerprint& other) const
{
    for (TRegID t = 0; t < kRegisters; ++t)
        if (occupant_[t] != other.occupant_[t] || dirty_[t] != other.dirty_[t])
            return false;
    return true;
}

LockedFrame::LockedFrame(BackEnd& be, TRegID a, uint32_t sizeType, bool testAlignment, uint32_t scratchCount)
    : be_(be), a_(a), base_(openWithBarrier(be, a)), scratch_(scratchCount),
      sizeType_(sizeType), testAlignment_(testAlignment && sizeType != 0), misaligned_(0)
{
    if (testAlignment_) {
        atTest_.take();
        misaligned_ = be.newLabel();
        be.emit(P::andiDot(r0, Gpr(a), sizeType_ == 1 ? 1 : 3));
        branchIf(be, kBranchNotEqual, misaligned_);
    }
}

void LockedFrame::close(TRegID r, uint32_t family, uint32_t op, TRegID value, TRegID comparand)
{
    if (testAlignment_) {
        // The call-out path starts from the state at the test: a spill or fill the body planted
        // would be missing there.
        AllocationFingerprint atEnd;
        atEnd.take();
        if (!(atEnd == atTest_))
            reportInvalidCodePath(HELIART_REPORT_STATE());
        const Tlabel done = be_.newLabel();
        be_.plantBranchToLabel(done);
        be_.defineLabel(misaligned_, 0);
        touchOperand(be_, a_, base_, int32_t(1u << sizeType_));
        plantLockedCallOut(be_, r, a_, base_, value, comparand, family << 16 | sizeType_ << 8 | op);
        be_.defineLabel(done, 0);
    }
    be_.releaseStringScratchRegister(base_);
    be_.emit(P::sync());
}

void plantCellCallOut(BackEnd& be, uint64_t helper, TRegID r, const std::function<void(ParameterList&)>& addArguments)
{
    // Floating values the block keeps in volatile registers survive in this frame; the call
    // keeps the general ones.
    bool keep[kLastVolatileFloating - kFirstVolatileFloating + 1] = {};
    be.emit(P::stdu(r1, -kFrame, r1));
    be.emit(P::std_(r20, kSavedR20, r1));
    for (TRegID f = kFirstVolatileFloating; f <= kLastVolatileFloating; ++f) {
        const ARegID held = genericRegisterManagement ? genericRegisterManagement->occupantOf(f) : kNoRegister;
        keep[f - kFirstVolatileFloating] = held != kNoRegister;
        if (keep[f - kFirstVolatileFloating])
            be.emit(P::stfd(Fpr(f), kFloatingSave + int32_t(8 * (f - kFirstVolatileFloating)), r1));
    }
    be.emit(P::addi(r11, r1, kCell));
    ParameterList& list = be.parameterList();
    list.reset();
    addArguments(list);
    list.addRegisterArgument(kR11);
    be.plantHelperCallSavingVolatiles(helper, &list);
    be.emit(P::ld(r20, kSavedR20, r1));
    for (TRegID f = kFirstVolatileFloating; f <= kLastVolatileFloating; ++f)
        if (keep[f - kFirstVolatileFloating])
            be.emit(P::lfd(Fpr(f), kFloatingSave + int32_t(8 * (f - kFirstVolatileFloating)), r1));
    // The translator wrote the cell big-endian.
    if (littleEndianCode()) {
        be.emit(P::li(r0, kCell));
        be.emit(P::lwbrx(Gpr(r), r1, r0));
    } else {
        be.emit(P::lwz(Gpr(r), kCell, r1));
    }
    be.emit(P::addi(r1, r1, kFrame));
}

void plantLockedCallOut(BackEnd& be, TRegID r, TRegID a, TRegID base, TRegID value, TRegID comparand,
                        uint32_t kind)
{
    plantCellCallOut(be, reinterpret_cast<uint64_t>(&lockedOperationCallOut), r, [&](ParameterList& list) {
        list.addRegisterArgument(ppcreg::kThreadContext);
        list.addRegisterArgument(a);
        if (base == ppcreg::kScratch0)
            list.addImmediateArgument(0);
        else
            list.addRegisterArgument(base);
        if (value == kNoRegister)
            list.addImmediateArgument(0);
        else
            list.addRegisterArgument(value);
        if (comparand == kNoRegister)
            list.addImmediateArgument(0);
        else
            list.addRegisterArgument(comparand);
        list.addImmediateArgument(kind);
    });
}

} // namespace lockedSequence
