/*
 * Ends the process by the matching signal when a host fault came from the subject's own access and
 * no subject handler can take it. install puts endIfSubjectFault into a global hook; that function
 * finds the current thread and the subject's signal number and passes them on to
 * endIfSubjectFaultOf, which makes the decision. Whenever a test fails it simply returns, leaving
 * the fault to the caller. endBySignal makes no such tests and does not return.
 */
#include "fuse/Slinux-Sx86/SubjectFaultEnding.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SubjectFaultDeath.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "utility/Utility.h"

#include <errno.h>
#include <unistd.h>

namespace {

// Index of the next instruction address in the Power gp_regs array.
constexpr int kNip = 32;

bool isFaultSignal(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE ||
           signo == SIGTRAP;
}

bool isSubjectAccessSite(uint32_t kind)
{
    switch (kind) {
    case KnownFaultSiteTable::kPageMappedAccess:
    case KnownFaultSiteTable::kInterpreterAccess:
    case KnownFaultSiteTable::kInterpreterFetch:
    case KnownFaultSiteTable::kFencedAccess:
    case KnownFaultSiteTable::kBlockInR3:
        return true;
    // A known site of another kind is not a subject access, even if its address lies in generated
    // code, since the caller stops at this answer.
    default:
        return false;
    }
}

} // namespace

void SubjectFaultEnding::install()
{
    subjectFaultDeath = endIfSubjectFault;
}

bool SubjectFaultEnding::isSubjectAccessFault(const siginfo_t* info, const ExceptionState* state)
{
    // On Linux an si_code of 0 or below marks a signal sent by a process, such as with kill, which
    // says nothing about the instruction it interrupted.
    if (state == nullptr || info->si_code <= 0 || !isFaultSignal(info->si_signo & 0xFFFFFF))
        return false;
    const uint64_t pc = state->uc_mcontext.gp_regs[kNip];
    uint32_t kind = 0;
    if (KnownFaultSiteTable::find(pc, &kind))
        return isSubjectAccessSite(kind);
    // Until the hook is filled, an address absent from the table does not count as the subject's.
    return preciseMechanismServices.inGeneratedCode != nullptr &&
           preciseMechanismServices.inGeneratedCode(pc);
}

void SubjectFaultEnding::endIfSubjectFault(int hostSignal, siginfo_t* info, ExceptionState* state)
{
    // Without both objects there is neither a thread to look up nor a way to translate the signal
    // number.
    if (threadManager == nullptr || theFuse == nullptr)
        return;
    endIfSubjectFaultOf(threadManager->getCurrentContext(true),
                        theFuse->subjectSignalFromTarget(hostSignal & 0xFFFFFF), info, state);
}

void SubjectFaultEnding::endIfSubjectFaultOf(ThreadContext* t, int signo, const siginfo_t* info,
                                             const ExceptionState* state)
{
    if (!isSubjectAccessFault(info, state))
        return;
    // A subject handler would have been given the fault unless the thread blocks it; reaching
    // here otherwise is the translator's failure, which the crash report tells.
    if (t == nullptr || t->signalActions == nullptr)
        return;
    // Values above kHandlerIgnore are real handlers. Such a handler with the signal unblocked
    // returns here; a blocked signal goes on to end the process, as do the default and ignore
    // settings.
    if (t->signalActions->handlerOf(signo, t) > SubjectSignalActionTable::kHandlerIgnore &&
        sigismember(&t->subjectSignalMask, signo) != 1)
        return;
    // A fault ignored or blocked still ends the process: the instruction would fault again.
    Utility::raiseWithDefaultAction(signo);
    // Reached only if raising the signal comes back; signal 11 then gives exit status 139.
    _exit(128 + signo);
}

void SubjectFaultEnding::endBySignal(int signo)
{
    Utility::raiseWithDefaultAction(signo);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "Unable to raise signal %d, errno %d.\n",
                                     signo, errno);
    // Keeps the function from returning should the report come back.
    _exit(128 + signo);
}
