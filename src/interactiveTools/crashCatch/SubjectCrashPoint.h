// Where the subject stood when the translator faulted: the translated block whose code lies
// nearest below the host instruction, else the address the thread's interpreter works on.
#ifndef HELIART_INTERACTIVETOOLS_CRASHCATCH_SUBJECTCRASHPOINT_H
#define HELIART_INTERACTIVETOOLS_CRASHCATCH_SUBJECTCRASHPOINT_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <stdint.h>

class BasicBlock;
class ThreadContext;

// False when neither gives an address. `block` (when given) receives the block, or null when
// the address came from the interpreter.
bool findSubjectCrashPoint(ThreadContext* thread, const ExceptionState* state, uint32_t* pc,
                           BasicBlock** block);

// The host instruction address saved in a signal context.
uint64_t savedHostIp(const ExceptionState* state);

#endif
