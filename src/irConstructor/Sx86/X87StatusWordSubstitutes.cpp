// FNSTSW through a substitute (the route taken while the inline status word is switched off):
// the status word from the condition-code, flag and stack-fault slots, TOP and the host's
// exception flags; and the host's share of the exception flags for FNCLEX, FNINIT and FLDENV.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "translationDataManager/common/SubjectStateWord.h"

using namespace x87sub;

namespace {

uint16_t statusWord(ThreadContext* t, BasicBlock* block)
{
    return composeX87StatusWord(t, block, slot(t, block, REG_TEMP1) & 7);
}

} // namespace

void subst_fnstswAXD(ThreadContext* t, BasicBlock* block)
{
    setSlot(t, REG_AX, statusWord(t, block));
}

void subst_fnstswAX80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    setSlot(t, REG_AX, statusWord(t, block));
    finishDeferred(t);
}

void subst_fnstswD(ThreadContext* t, BasicBlock* block)
{
    X86DataManagement::writeMemory16(statusWord(t, block), slot(t, block, REG_TEMP2));
}

void subst_fnstsw80(ThreadContext* t, BasicBlock* block)
{
    X86DataManagement::writeMemory16(statusWord(t, block), slot(t, block, REG_TEMP2));
}

void subst_clearExceptionFlags(ThreadContext*, BasicBlock*)
{
    x87flags::clearHostFlags();
}

void subst_loadExceptionFlags(ThreadContext* t, BasicBlock* block)
{
    loadExceptionFlagsFromTemp3(t, block);
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    leaveIfX87ExceptionsUnmasked(t, state.subjectAddress(), state.stateWord);
}

// FRSTOR's substitute restarts at the instruction: its state holds the block's first word
// (FRSTOR starts its block), which the tag word completes; temp2 holds the next address.
void leaveAfterRestoreIfUnmasked(ThreadContext* t, BasicBlock* block)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    const uint64_t fromTagWord = 1ull << stateword::kRefreshShift;
    leaveIfX87ExceptionsUnmasked(t, slot(t, block, REG_TEMP2),
                                 (state.stateWord & ~stateword::kRefreshMask) | fromTagWord);
}

void loadExceptionFlagsFromTemp3(ThreadContext* t, BasicBlock* block)
{
    const uint32_t kept = x87flags::loadFlags(slot(t, block, REG_TEMP3));
    setSlot(t, REG_FPIE, kept & 1);
    setSlot(t, REG_FPDE, (kept >> 1) & 1);
}
