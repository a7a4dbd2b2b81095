// The base register of subject memory accesses: none, r23, a per-page window base, or the
// per-page selector of memory-consistency mode 3.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "irConstructor/common/IRNode.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r22(ppcreg::kPageWindowTable), r23(ppcreg::kSubjectMemoryBase);
} // namespace

// Only the low word of address counts, since srwi works on 32 bits. With window byte 0x83, rldic
// keeps the low seven bits and drops the mark in bit 7, giving base 0x300000000. r0 is
// overwritten; dest may equal address, which is read first.
void BackEnd::plantSubjectAddressWindow(TRegID dest, TRegID address)
{
    // The page's window byte names the 4 GB window; its low 7 bits shifted up make the base.
    const Gpr d(dest), a(address);
    emit(P::srwi(r0, a, 12));
    emit(P::lbzx(d, r22, r0));
    emit(P::rldic(d, d, 32, 25));
}

void BackEnd::plantPageBaseSelect(TRegID dest, TRegID address)
{
    // Bit 7 of the window byte marks a page promoted to window 0: base 0, otherwise r23.
    const Gpr d(dest), a(address);
    // For byte 0x80 the steps give 1, then 0, so the and yields base 0; for byte 0x05 they give 0,
    // then -1, so r23 passes whole. dest must not be r0, because addi reads r0 in that position as
    // the constant 0 and the mask would come out as -1 for every page.
    emit(P::srwi(d, a, 12));
    emit(P::lbzx(d, r22, d));
    emit(P::srwi(d, d, 7));
    emit(P::addi(d, d, -1));
    emit(P::and_(d, r23, d));
}

bool BackEnd::translationUsesPageWindows() const
{
    return genControllerRecord && currentSubjectMemoryModeKey[0] != genControllerRecord->subjectMemoryModeKey[0];
}

TRegID BackEnd::subjectMemoryBase()
{
    // r0 stands for no base: in the base field of a load or store the processor reads it as zero.
    return memoryConsistencyMode == 3 && !backEndEndianControl ? ppcreg::kSubjectMemoryBase
                                                                   : ppcreg::kScratch0;
}

bool BackEnd::takesIndexedDisplacement(const AbstractOperation* access)
{
    using E = ExpressionType;
    // Mode 3's interpreted accesses take a nonzero base register for a window's base.
    if (memoryConsistencyMode == 3 || access->operandCount < 1)
        return false;
    // The forms with no base register, and those whose base is the memory base when that is
    // none; the indexed forms keep their base.
    const bool shared = access->is(E::SharedLoad) || access->is(E::SharedStore) ||
                        access->is(E::SharedFloatLoad) || access->is(E::SharedFloatStore);
    const bool based = access->is(E::Load) || access->is(E::Store) || access->is(E::FloatLoad) ||
                       access->is(E::FloatStore) || access->is(E::LoadBits) ||
                       access->is(E::FloatLoadCompanion) || access->is(E::CompanionStore);
    // Mode 3 has already returned, and subjectMemoryBase() gives r23 only in that mode, so the
    // based kinds have no base register here and leave that field free for the address's own
    // operand.
    if (!shared && !(based && subjectMemoryBase() == ppcreg::kScratch0))
        return false;
    const AbstractOperation* address = access->operands[0];
    return address != nullptr && address->is(E::AddImm) && address->operandCount == 1 &&
           address->operands[0] != nullptr;
}

// Slot 0 is the fixed constant kHeldDisplacementValue, slot i + 1 is heldValue[i], and -1 means no
// register holds the displacement. The first match wins when a value is held twice.
int32_t BackEnd::heldDisplacementSlot(const AbstractOperation* access)
{
    if (!takesIndexedDisplacement(access))
        return -1;
    const AbstractOperation* address = access->operands[0];
    const int32_t k = int32_t(address->immediates[0]);
    if (k == ppcreg::kHeldDisplacementValue)
        return 0;
    const GroupBlockCodeState& group = groupBlockCodeState;
    for (uint32_t i = 0; i < group.heldValueCount && i < GroupBlockCodeState::kMaxHeldValues; ++i)
        if (group.heldValue[i] == k)
            return int32_t(i + 1);
    return -1;
}

bool BackEnd::takesHeldDisplacement(const AbstractOperation* access)
{
    return heldDisplacementSlot(access) >= 0;
}

TRegID BackEnd::heldDisplacementRegister(const AbstractOperation* access)
{
    if (!access->hasFlag(NodeFlag::HeldDisplacement))
        return kNoRegister;
    // The two flags spell the slot number in binary: low alone is 1, high alone 2, both 3, which
    // reads heldValueTarget[2]. The displacement is not compared again, so the group's held values
    // must still be those the flags were set for.
    const uint32_t slot = uint32_t(access->hasFlag(NodeFlag::HeldSlotLow)) +
                          2 * uint32_t(access->hasFlag(NodeFlag::HeldSlotHigh));
    if (slot == 0)
        return ppcreg::kHeldDisplacement;
    return groupBlockCodeState.heldValueTarget[slot - 1];
}

bool BackEnd::selectsBasePerPage() const
{
    return translationUsesPageWindows() || subjectMemoryBase() == ppcreg::kSubjectMemoryBase;
}

void BackEnd::plantElementBase(TRegID dest, TRegID address)
{
    // Page windows win over the mode 3 selector when both apply. Only the window form overwrites
    // r0.
    if (translationUsesPageWindows())
        plantSubjectAddressWindow(dest, address);
    else
        plantPageBaseSelect(dest, address);
}

TRegID BackEnd::getSubjectBaseRegister(TRegID address)
{
    if (!selectsBasePerPage())
        return subjectMemoryBase();
    // This register stays allocated on return, whereas the early return hands out a fixed register
    // that was never allocated.
    TRegID scratch = genericRegisterManagement->allocateAbstractRegister(kFrontEndInteger32);
    plantElementBase(scratch, address);
    return scratch;
}

// No code is planted to fill the register; plantElementBase can load it for each address.
TRegID BackEnd::getStringScratchRegister()
{
    if (!selectsBasePerPage())
        return subjectMemoryBase();
    return genericRegisterManagement->allocateAbstractRegister(kFrontEndInteger32);
}

void BackEnd::releaseStringScratchRegister(TRegID reg)
{
    // This must give the same answer as it did in getStringScratchRegister, or an allocated
    // register is kept or a fixed one is released.
    if (!selectsBasePerPage())
        return;
    genericRegisterManagement->releaseAbstractRegister(
        genericRegisterManagement->getAbstractRegister(reg));
}
