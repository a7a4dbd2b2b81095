/*
 * Turns a host fault at one of the interpreter's marked accesses into a subject SIGSEGV. Each
 * false return comes before the lock or the interpreter is touched.
 */
#include "interpreter/Sx86/InterpreterFaultDelivery.h"

#include "interpreter/Sx86/X86Interpreter.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

namespace {

constexpr int kTrapPageFault = 14;

} // namespace

bool deliverInterpreterFault(ThreadContext* t, const siginfo_t* hostInfo, uint64_t hostPc)
{
    uint32_t kind;
    if (!KnownFaultSiteTable::find(hostPc, &kind))
        return false;
    // A table hit alone is not enough: sites of other kinds are not interpreter accesses.
    if (kind != KnownFaultSiteTable::kInterpreterAccess &&
        kind != KnownFaultSiteTable::kInterpreterFetch)
        return false;
    X86Interpreter* interpreter = t->interpreter;
    if (interpreter == nullptr)
        return false;
    // Has to precede raiseFault, which may not return here and would leave the lock held.
    releaseInterpreterLockOf(t);
    // The host address of a mode-3 page lies above 4 GB; its low word is the subject address.
    uint32_t subjectAddress = uint32_t(reinterpret_cast<uintptr_t>(hostInfo->si_addr));
    interpreter->raiseFault(SIGSEGV, kTrapPageFault, SEGV_MAPERR, subjectAddress);
    return true;
}
