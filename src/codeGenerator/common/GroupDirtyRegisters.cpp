// Dirty upper words of EAX..EDI carried between group members, and the crops that end them.
#include "codeGenerator/common/GroupDirtyRegisters.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/BranchNodes.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupArmExits.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupBoundedSums.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/NodeList.h"
#include "irConstructor/common/AccessBoundedValues.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "irConstructor/common/UpperWordFacts.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace groupDirtyRegisters {

namespace {
// The member being generated (written under the translation lock): what may be dirty on its
// entry, as its IR takes it, and at its end.
const GroupMemberRecord* member = nullptr;
uint32_t entryNow = 0;
uint32_t dirtyAtEnd = 0;
// The member's loop counter compared against its bound, when it has one; whether the bound is
// sign-extended in its home now.
groupBoundedSums::BoundedSum bounded;
bool hasBoundedSum = false;
bool boundExtended = false;
// Taken through an access on entry, and of the definitions left, those that rely on it.
uint32_t throughAccessNow = 0;
uint32_t boundedLeft = 0;
AbstractOperation* accessOf[8] = {};

// A member whose code this group generates: copied members and exits expect clean homes.
bool generatedHere(const GroupMemberRecord* r)
{
    return r != nullptr && r->isMember() && !r->isCopied();
}

// A register taken through an access enters dirty only by the member's own loop.
uint32_t entryOf(const GroupMemberRecord* to)
{
    if (to == nullptr || !generatedHere(to))
        return 0;
    return to == member ? entryNow : to->dirtyEntry & ~uint32_t(to->dirtyOwnLoop);
}


bool listed(const NodeList& list, const AbstractOperation* node)
{
    return list.contains(reinterpret_cast<uintptr_t>(node));
}

// Without register maps only: the homes are the registers there, and the loop head is the
// member's label plus its held values.
bool findBoundedSum(const IRContext& context, uint32_t made, const GroupMemberRecord* m)
{
    AbstractOperation* exit = context.currentExit;
    if (groupBlockCodeState.inProgress != 0 || exit == nullptr ||
        groupBranchRule(exit->expressionType) == nullptr ||
        !groupBlockExits::exitComparesWords(exit))
        return false;
    const AbstractSuccessor* branch = static_cast<const AbstractSuccessor*>(exit);
    const bool first = groupBlockExits::memberFor(branch->successor) == m;
    const bool second = groupBlockExits::memberFor(branch->falseSuccessor) == m;
    if (first == second)
        return false;
    // Without register maps the flag state lives in the register block: a definition of a
    // lazy flag operand stores the bound's low word and nothing reads its home whole.
    uint16_t mustGo[8];
    const uint32_t taking = registersTakingDirtIf(context, true, true, mustGo);
    uint32_t lowWordOnly = 0;
    for (uint32_t r = 0; r < 8; ++r)
        if (((taking >> r) & 1) && (mustGo[r] & ~kFlagStateGoes) == 0)
            lowWordOnly |= 1u << r;
    return groupBoundedSums::findBoundedSum(context, exit, first, 0xFFu & ~entryNow, made,
                                            definitionsLeftDirty(context), lowWordOnly,
                                            &bounded);
}
}  // namespace

bool inUse()
{
    return IR_MODIFIER_GB &&
           generalRegistersKeptClean(translationSettings.irModifierBb != 0,
                                     translationSettings.irModifierGb != 0);
}

bool accessesMayTakeDirt()
{
    // Register maps between blocks move old values into other registers by paths of their
    // own, which the crop of the guard fault's step does not follow.
    return inUse() && WrapGuard::inForce() && !INTER_BLOCK_REG_MAPPING;
}

void beginMember(BackEnd& backEnd, GroupMemberRecord* m, const IRContext& context)
{
    member = m;
    entryNow = 0;
    dirtyAtEnd = 0;
    hasBoundedSum = false;
    boundExtended = false;
    throughAccessNow = 0;
    boundedLeft = 0;
    if (m == nullptr || m->dirtyEntry == 0 || !inUse())
        return;
    const bool wordBranch = groupBlockExits::exitComparesWords(context.currentExit);
    uint32_t throughAccess = 0;
    entryNow = m->dirtyEntry &
               registersTakingDirt(context, wordBranch,
                                   accessesMayTakeDirt() ? &throughAccess : nullptr);
    // Another member's way crops these: only the loop back here, past this label, keeps them.
    throughAccessNow = entryNow & throughAccess & m->dirtyOwnLoop;
    entryNow &= ~(throughAccess & ~uint32_t(m->dirtyOwnLoop));
    plantCrops(backEnd, m->dirtyEntry & ~entryNow);
}

uint32_t beginDefinitions(IRContext& context, const NodeList& firstSunk,
                          const NodeList& secondSunk)
{
    const GroupMemberRecord* m = member;
    if (m == nullptr || !inUse()) {
        dirtyAtEnd = 0;
        return 0;
    }
    // Made on every way to the end: a definition left out, or sunk to one arm, leaves the
    // register as it entered on some way.
    uint32_t made = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        const AbstractOperation* d = context.definitions[r];
        if (d != nullptr && !listed(firstSunk, d) && !listed(secondSunk, d))
            made |= 1u << r;
    }
    // A definition sunk to one arm keeps its crop there, where it costs what a crop on the way
    // would. A value an access of the block bounds is clean without its crop.
    uint32_t left = m->dirtyLeft & definitionsLeftDirty(context) & made;
    for (uint32_t r = 0; r < 8; ++r)
        if (((left >> r) & 1) && boundedByAccess(context, context.definitions[r]->operands[0], true))
            left &= ~(1u << r);
    // A step taken round the loop through an access: its other term must come in clean, and
    // its access must run on every round.
    boundedLeft = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        if (((left & throughAccessNow) >> r & 1) == 0)
            continue;
        uint32_t terms = 0;
        AbstractOperation* access = const_cast<AbstractOperation*>(accessAtRead(context, r));
        if (!loopStepIsBounded(context, r, &terms) || (terms & entryNow) != 0 || access == nullptr ||
            listed(firstSunk, access) || listed(secondSunk, access)) {
            left &= ~(1u << r);
            continue;
        }
        keepOnTheMainPath(context, access);
        accessOf[r] = access;
        boundedLeft |= 1u << r;
    }
    dirtyAtEnd = left | (entryNow & ~made);
    hasBoundedSum = findBoundedSum(context, made, m);
    if (!hasBoundedSum)
        return left;
    // The sum keeps no crop, yet it is clean on every way on (boundedSumTest); a signed bound
    // is dirty from the loop head on, which the ways out of the loop crop.
    if (bounded.boundRegister != groupBoundedSums::kNoRegister) {
        entryNow |= 1u << bounded.boundRegister;
        dirtyAtEnd |= 1u << bounded.boundRegister;
    }
    return left | (1u << bounded.sumRegister);
}

const groupBoundedSums::BoundedSum* boundedSum(bool wide)
{
    if (!hasBoundedSum ||
        (wide && bounded.boundRegister != groupBoundedSums::kNoRegister && !boundExtended))
        return nullptr;
    return &bounded;
}

bool extendBoundBeforeLoop(BackEnd& backEnd)
{
    if (!hasBoundedSum || bounded.boundRegister == groupBoundedSums::kNoRegister)
        return false;
    const Gpr home(GenericRegisterManagement::subjectRegisterHome(bounded.boundRegister));
    backEnd.emit(PpcInstructions::extsw(home, home));
    boundExtended = true;
    return true;
}

uint32_t boundedRoundLoop()
{
    return boundedLeft;
}

AbstractOperation* boundingAccess(uint32_t r)
{
    return r < 8 && ((boundedLeft >> r) & 1) ? accessOf[r] : nullptr;
}

void refuseRoundLoop(uint32_t mask)
{
    entryNow &= ~mask;
    boundedLeft &= ~mask;
}

uint32_t cropsToward(const GroupMemberRecord* to)
{
    return dirtyAtEnd & ~entryOf(to);
}

uint32_t cropsBeforeExit(const GroupMemberRecord* first, const GroupMemberRecord* second)
{
    return dirtyAtEnd & ~(entryOf(first) & entryOf(second));
}

void plantCrops(BackEnd& backEnd, uint32_t mask)
{
    for (uint32_t r = 0; r < 8; ++r)
        if ((mask >> r) & 1) {
            const Gpr home(GenericRegisterManagement::subjectRegisterHome(r));
            backEnd.emit(PpcInstructions::clrldi(home, home, 32));
        }
}

void endMember()
{
    hasBoundedSum = false;
    boundExtended = false;
    member = nullptr;
    entryNow = 0;
    dirtyAtEnd = 0;
    throughAccessNow = 0;
    boundedLeft = 0;
}

}  // namespace groupDirtyRegisters
