// The least delivery of a host fault inside the interpreter's subject accessors, for tests that
// run the interpreter without an exception mechanism: a fault at a known interpreter site
// becomes the subject's SIGSEGV at the instruction being interpreted.
#ifndef HELIART_TESTS_INTERPRETER_FAULT_TEST_DELIVERY_H
#define HELIART_TESTS_INTERPRETER_FAULT_TEST_DELIVERY_H

#include "interpreter/Sx86/X86Interpreter.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

#include <signal.h>
#include <stdint.h>

// False when `hostPc` is no interpreter access site; otherwise releases the interpreter lock
// and raises the page fault (trap 14, SEGV_MAPERR) at the subject data address.
inline bool deliverInterpreterFault(ThreadContext* t, const siginfo_t* hostInfo, uint64_t hostPc)
{
    uint32_t kind;
    if (!KnownFaultSiteTable::find(hostPc, &kind))
        return false;
    if (kind != KnownFaultSiteTable::kInterpreterAccess &&
        kind != KnownFaultSiteTable::kInterpreterFetch)
        return false;
    X86Interpreter* interpreter = t->interpreter;
    if (interpreter == nullptr)
        return false;
    releaseInterpreterLockOf(t);
    // The host address of a mode-3 page lies above 4 GB; its low word is the subject address.
    uint32_t subjectAddress = uint32_t(reinterpret_cast<uintptr_t>(hostInfo->si_addr));
    interpreter->raiseFault(SIGSEGV, 14, SEGV_MAPERR, subjectAddress);
    return true;
}

#endif
