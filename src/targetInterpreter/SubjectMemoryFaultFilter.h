// The memory-consistency fault filter among the SIGSEGV target handlers: a fault that the
// translator's own access to subject memory caused because the page lives in another window is
// repaired (the page moves or is promoted to the shared window) and the access restarted; a
// fault in generated code goes to handleTargetCodeFault.
#ifndef HELIART_TARGETINTERPRETER_SUBJECTMEMORYFAULTFILTER_H
#define HELIART_TARGETINTERPRETER_SUBJECTMEMORYFAULTFILTER_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"

#include <signal.h>
#include <stdint.h>

class BasicBlock;
class ThreadContext;

// What the filter needs of the x86 interpreter (a higher floor), filled at start-up.
struct SubjectMemoryFaultServices {
    // The subject address and size of the access the thread's interpreter is making; false
    // when the thread has no interpreter.
    bool (*interpreterAccess)(ThreadContext* t, uint32_t* address, uint32_t* size);
    // Makes the interpreter start its current instruction again after the restart.
    void (*setInterpreterRestart)(ThreadContext* t);
};
extern SubjectMemoryFaultServices subjectMemoryFaultServices;

// Recovery actions: 0 pass on, 1 return, 2 restart with the interpreter's restart flag, 3
// restart, 4 leave memory-consistency mode 3 for 4 and restart as 2.
enum SubjectMemoryFaultAction : int {
    FAULT_ACTION_PASS_ON = 0,
    FAULT_ACTION_RETURN = 1,
    FAULT_ACTION_RESTART_INTERPRETER = 2,
    FAULT_ACTION_RESTART = 3,
    FAULT_ACTION_LEAVE_MODE_3 = 4,
};

HandleResponse recoverSubjectMemoryFault(siginfo_t* info, ExceptionState* state, ThreadContext* t);

// A fault inside generated code: steps the faulting block with a record list and merges what
// the records show into the block's access profile. Sets *action to 1 (the thread goes on from
// where stepping left it), 2 (the thread's pending state is the precise point of the faulting
// instruction: its interpreter runs the block from there, and an access the subject may not
// make faults in the interpreter), 3 (restart: the code manager was busy) or 0 (outside mode 3,
// or no block holds the code: the fault is the subject's).
void handleTargetCodeFault(ThreadContext* t, ExceptionState* state, int* action, siginfo_t* info);

// Makes a block whose access profile changed translate itself again when next entered: points
// it (and, for a group member, the start of its code) at its retranslation stub. Tests replace
// it to watch the decision alone.
extern void (*retranslateOnNextEntry)(BasicBlock* block);

#endif
