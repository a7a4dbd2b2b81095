/*
 * Holds the fault hook's storage, which stays null until start-up assigns it.
 */
#include "subjectMachineStateManager/common/SubjectFaultDeath.h"

void (*subjectFaultDeath)(int hostSignal, siginfo_t* info, ExceptionState* state) = nullptr;
