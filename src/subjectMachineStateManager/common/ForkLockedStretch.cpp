// A signal put back until a fork's locks are released.
#include "subjectMachineStateManager/common/ForkLockedStretch.h"

#include "platform/HostSyscall.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace forkLockedStretch {

namespace {

thread_local bool inside = false;

bool isOwnFault(int signo, const siginfo_t* info)
{
    const bool faultSignal = signo == SIGSEGV || signo == SIGBUS || signo == SIGILL ||
                             signo == SIGFPE || signo == SIGTRAP || signo == SIGSYS;
    // A fault's code is positive and not the one a kernel-sent signal carries.
    return faultSignal && info != nullptr && info->si_code > 0 && info->si_code != SI_KERNEL;
}

} // namespace

void enter() { inside = true; }
void leave() { inside = false; }
bool isInside() { return inside; }

bool waitsForEnd(int signo, const siginfo_t* info)
{
    return inside && !isOwnFault(signo, info);
}

bool putBack(int signo, const siginfo_t* info, void* ucontext)
{
    siginfo_t copy = {};
    if (info != nullptr)
        copy = *info;
    copy.si_signo = signo;
    bool failed = false;
    // To its own thread group the host takes any record, the sender's fields kept.
    rawHostSyscall(&failed, SYS_rt_tgsigqueueinfo, uint64_t(getpid()),
                   uint64_t(syscall(SYS_gettid)), uint64_t(signo),
                   reinterpret_cast<uint64_t>(&copy));
    if (failed)
        return false;
    sigaddset(&static_cast<ucontext_t*>(ucontext)->uc_sigmask, signo);
    return true;
}

} // namespace forkLockedStretch
