// The substitutes that leave generated code for the run loop: the thread goes on in the
// interpreter from the state the block stopped at.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectStateWord.h"

void subst_InterpretInstruction(ThreadContext* t, BasicBlock*)
{
    t->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    if (interpreterHooks.interpretNextBlock != nullptr)
        interpreterHooks.interpretNextBlock(t);
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &state.stateWord);
}

void subst_TrapFlagLoaded(ThreadContext* t, BasicBlock* block)
{
    if ((X86DataManagement::getRegister(t, block, REG_TEMP4, 0) & 1) == 0)
        return;
    t->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    // The exit's word, completed as its lookup would complete it (DF, and CS after IRET).
    uint64_t word;
    refreshStateWord(&word, &state.stateWord, t);
    word |= kWordTrapFlag;
    resumeRunLoop(&t->resumePoint, X86DataManagement::getRegister(t, block, REG_TEMP3, 0), &word);
}
