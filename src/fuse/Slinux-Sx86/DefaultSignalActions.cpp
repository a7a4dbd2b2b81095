// What the x86 kernel does with a signal the subject leaves at SIG_DFL or SIG_IGN: ignore it,
// reap a child, end the process, or end it with an x86 core file.
#include "fuse/Slinux-Sx86/CoreFileGenerator.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/Utility.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

const char* const kDefaultSignature =
    "static HandleResponse Fuse::sigHandlerDFL(siginfo_t*, ExceptionState*, ThreadContext*)";

enum DefaultActionClass { ACTION_IGNORE, ACTION_TERMINATE, ACTION_CORE, ACTION_STOP };

// Bit n stands for signal n.
constexpr uint32_t kTerminateSignals = 0x6c01f606;
constexpr uint32_t kCoreSignals = 0x830009f8;
constexpr uint32_t kStopSignals = 0x780000;
constexpr int kHighestSignal = 64;

DefaultActionClass defaultActionOf(int signo)
{
    // Real-time signals end the process, as on x86; the translator's own interrupt signal is
    // never the subject's.
    if (signo >= 32)
        return signo == INTERP_ONLY_SIGNAL ? ACTION_IGNORE : ACTION_TERMINATE;
    const uint32_t bit = 1u << signo;
    if (kTerminateSignals & bit)
        return ACTION_TERMINATE;
    if (kCoreSignals & bit)
        return ACTION_CORE;
    if (kStopSignals & bit)
        return ACTION_STOP;
    return ACTION_IGNORE;
}

// One name, one attempt: a core that cannot be made or written is given up.
void writeSubjectCore(ThreadContext* t, siginfo_t* info, uint64_t sizeCap)
{
    CoreFileGenerator* generator = createCoreFileGenerator();
    if (generator == nullptr)
        return;
    lockSubjectRegions(t);
    char name[4096];
    if (generator->generateCore(t, info, sizeCap)) {
        if (theFuse->getCoreFileName(name, t, info) == nullptr)
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "%s: no core file written: the host's core pattern pipes to a helper or its "
                "settings cannot be read\n",
                kDefaultSignature);
        else if (!generator->writeCore(name))
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "%s: core file %s not written\n",
                                             kDefaultSignature, name);
    }
    unlockSubjectRegions(t);
    delete generator;
}

} // namespace

HandleResponse Fuse::sigHandlerIGN(siginfo_t* info, ExceptionState*, ThreadContext* t)
{
    // A subject that ignores SIGCHLD leaves no zombies behind, as on x86.
    if (info->si_signo == SIGCHLD && waitpid(info->si_pid, nullptr, WNOHANG) < 0 &&
        errno != ECHILD)
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Fuse::sigHandlerIGN: Error in waitpid: %d.", errno);
    // Others that ended with it (their SIGCHLD merged into this one) go too.
    if (info->si_signo == SIGCHLD)
        reapedChildren::reapEnded(t);
    return HANDLE_RESTART;
}

HandleResponse Fuse::sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    const int signo = info->si_signo & 0xFFFFFF;
    // A host fault goes on along its chain, which tells the translator's own faults from the
    // subject's. One raised for the subject (an x86 #GP or page fault found by translated code
    // or the interpreter, with no host context) is the subject's: its default action follows,
    // as it does for one sent by kill, which is no fault of the translator's.
    if ((signo == SIGSEGV || signo == SIGBUS) && state != nullptr && info->si_code > 0)
        return HANDLE_PASS_ON;
    if (signo <= 0 || signo > kHighestSignal)
        return HANDLE_RESTART;
    // A sent signal the subject blocks, of a number the host does not hold for it, waits until
    // the mask lets it in.
    const sigset_t* mask = t == nullptr              ? nullptr
                           : t->useSuspendSavedMask != 0 ? &t->suspendSavedMask
                                                         : &t->subjectSignalMask;
    if (mask != nullptr && info->si_code <= 0 && sigismember(mask, signo) == 1) {
        HeldSubjectSignals::parkOrPass(t, info);
        return HANDLE_RESTART;
    }
    // A child's end while the subject blocks SIGCHLD (the host leaves it open to reap it).
    if (mask != nullptr && reapedChildren::settleBlocked(t, info, mask))
        return HANDLE_RESTART;
    bool coreWritten = false;
    // The interrupt signal's number sent to the subject ends it, as any real-time signal would.
    const bool subjectsOwn = signo == INTERP_ONLY_SIGNAL && !HostSignals::isInterruptProd(info);
    const DefaultActionClass action = subjectsOwn ? ACTION_TERMINATE : defaultActionOf(signo);
    switch (action) {
    case ACTION_IGNORE:
        // SIGCHLD at its default with SA_NOCLDWAIT: the child is reaped as it ends.
        if (signo == SIGCHLD)
            reapedChildren::reapEnded(t);
        return HANDLE_RESTART;
    case ACTION_STOP:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: Error: unexpected stop signal", kDefaultSignature);
        return HANDLE_RESTART;
    case ACTION_CORE: {
        struct rlimit limit;
        if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0) {
            writeSubjectCore(t, info, limit.rlim_cur == RLIM_INFINITY ? 0 : limit.rlim_cur);
            coreWritten = true;
            // The host must not add a core of the translator itself.
            if (!ALLOW_NATIVE_COREDUMPS) {
                limit.rlim_cur = 0;
                setrlimit(RLIMIT_CORE, &limit);
            }
        }
        break;
    }
    case ACTION_TERMINATE:
        break;
    }
    // A tracer learns the subject's end from the subject's own report: the host process may
    // be unable to die of this signal.
    if (t != nullptr) {
        const int waitStatus = signo | (coreWritten ? 0x80 : 0);
        PtraceStops::exitStop(t->ptraceStatus, t, waitStatus);
        PtraceStops::reportEnd(t->ptraceStatus, t, waitStatus);
    }
    if (Utility::raiseWithDefaultAction(signo) != 0)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: failed to raise signal %d.\n", kDefaultSignature,
                                         signo);
    return HANDLE_RESTART;
}
