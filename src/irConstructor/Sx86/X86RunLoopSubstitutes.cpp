// The substitutes that leave generated code for the run loop: the thread goes on in the
// interpreter from the state the block stopped at.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectStateWord.h"

// Hands a thread from generated code back to the run loop with a resume address and a state word.
// The first substitute always does so; the others return early when their condition does not hold,
// and the block carries on. Those that leave set inTranslator before they build the word and call
// resumeRunLoop.
void subst_InterpretInstruction(ThreadContext* t, BasicBlock*)
{
    t->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    // The address and word were captured before this call, so they do not reflect what the hook
    // changes.
    if (interpreterHooks.interpretNextBlock != nullptr)
        interpreterHooks.interpretNextBlock(t);
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &state.stateWord);
}

void subst_TrapFlagLoaded(ThreadContext* t, BasicBlock* block)
{
    // Bit 0 asks for the trap flag and bit 1 for checked alignment: a value of 2 sets only the
    // latter, 3 sets both.
    const uint32_t loaded = X86DataManagement::getRegister(t, block, REG_TEMP4, 0);
    if ((loaded & 3) == 0)
        return;
    t->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    // The exit's word, completed as its lookup would complete it (DF, and CS after IRET).
    uint64_t word;
    refreshStateWord(&word, &state.stateWord, t);
    // The bits are added after the refresh, which fills word from the captured state.
    if (loaded & 1)
        word |= kWordTrapFlag;
    if (loaded & 2)
        word |= stateword::kCheckedAlignment;
    // The target comes from temp3, not the captured state; IRET stores its new code address there.
    resumeRunLoop(&t->resumePoint, X86DataManagement::getRegister(t, block, REG_TEMP3, 0), &word);
}

void subst_SegmentChecksLoaded(ThreadContext* t, BasicBlock* block)
{
    const uint32_t segment = X86DataManagement::getRegister(t, block, REG_TEMP1, 0);
    // Zero means that the register named by temp1 has no check bit, so there is nothing to settle.
    const uint64_t bit = stateword::segmentCheckBit(segment);
    if (bit == 0 ||
        !segmentAccessesChecked(t, X86DataManagement::getRegister(t, block, RegisterID(segment), 0) & 0xFFFF))
        return; // the exit's refresh leaves the register unchecked
    t->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    uint64_t word;
    refreshStateWord(&word, &state.stateWord, t);
    word |= bit;
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &word);
}

// Here the caller supplies the address and word; the word is completed in a local copy.
void leaveIfX87ExceptionsUnmasked(ThreadContext* t, uint32_t address, uint64_t word)
{
    if (!x87flags::exceptionsUnmasked(t))
        return;
    t->inTranslator = 1;
    uint64_t completed;
    refreshStateWord(&completed, &word, t);
    resumeRunLoop(&t->resumePoint, address, &completed);
}
