// The frame every locked form shares, and the out-of-line call for misaligned operands.
#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"

#include "codeGenerator/Sx86-Tppc/LockedCallOut.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

namespace lockedSequence {

namespace {
const Gpr r0(kR0), r1(1), r11(kR11);
// The call's own frame: the ABI header, the result cell, the floating registers it keeps.
constexpr int32_t kFrame = 176, kCell = 48, kFloatingSave = 56;
constexpr TRegID kFirstVolatileFloating = 32, kLastVolatileFloating = 45;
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

LockedFrame::LockedFrame(BackEnd& be, TRegID a, uint32_t sizeType, bool testAlignment)
    : be_(be), a_(a), base_(0), sizeType_(sizeType), testAlignment_(testAlignment && sizeType != 0),
      misaligned_(0)
{
    be.emit(P::sync());
    base_ = be.getSubjectBaseRegister(a);
    if (testAlignment_) {
        misaligned_ = be.newLabel();
        be.emit(P::andiDot(r0, Gpr(a), sizeType_ == 1 ? 1 : 3));
        branchIf(be, kBranchNotEqual, misaligned_);
    }
}

void LockedFrame::close(TRegID r, uint32_t family, uint32_t op, TRegID value, TRegID comparand)
{
    if (testAlignment_) {
        const Tlabel done = be_.newLabel();
        be_.plantBranchToLabel(done);
        be_.defineLabel(misaligned_, 0);
        plantLockedCallOut(be_, r, a_, base_, value, comparand, family << 16 | sizeType_ << 8 | op);
        be_.defineLabel(done, 0);
    }
    be_.releaseStringScratchRegister(base_);
    be_.emit(P::sync());
}

void plantLockedCallOut(BackEnd& be, TRegID r, TRegID a, TRegID base, TRegID value, TRegID comparand,
                        uint32_t kind)
{
    // Floating values the block keeps in volatile registers survive in this frame; the call
    // keeps the general ones.
    bool keep[kLastVolatileFloating - kFirstVolatileFloating + 1] = {};
    be.emit(P::stdu(r1, -kFrame, r1));
    for (TRegID f = kFirstVolatileFloating; f <= kLastVolatileFloating; ++f) {
        const ARegID held = genericRegisterManagement ? genericRegisterManagement->occupantOf(f) : kNoRegister;
        keep[f - kFirstVolatileFloating] = held != kNoRegister;
        if (keep[f - kFirstVolatileFloating])
            be.emit(P::stfd(Fpr(f), kFloatingSave + int32_t(8 * (f - kFirstVolatileFloating)), r1));
    }
    be.emit(P::addi(r11, r1, kCell));
    ParameterList& list = be.parameterList();
    list.reset();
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
    list.addRegisterArgument(kR11);
    be.plantHelperCallSavingVolatiles(reinterpret_cast<uint64_t>(&lockedOperationCallOut), &list);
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

} // namespace lockedSequence
