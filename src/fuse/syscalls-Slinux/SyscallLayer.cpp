// The hooks that the system-call layer fills at start-up.
#include "fuse/syscalls-Slinux/SyscallLayer.h"

#include "fuse/proc-Slinux/ProcRequestServer.h"
#include "fuse/ptrace-Slinux/PtraceInstall.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "platform/HostSyscall.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "utility/CondVar.h"

#include <linux/futex.h>

namespace {

// The condition variable's sleep: FUTEX_WAIT as an interruptible host call.
int interruptibleFutexSleep(ThreadContext* t, uint32_t* word, uint32_t expected,
                            const struct timespec* relativeTimeout)
{
    uint64_t result;
    bool isError;
    // FUTEX_WAIT sleeps only while the word still holds `expected`; if another thread has changed
    // it already, the call fails at once with EAGAIN, so a wake-up sent just before the sleep is
    // not lost. The timeout is relative, and a null one waits without limit.
    interruptibleHostSyscall4(&result, &isError, t, HOST_NR_futex,
                              reinterpret_cast<uint64_t>(word), FUTEX_WAIT, expected,
                              reinterpret_cast<uint64_t>(relativeTimeout));
    // With the flag set the result is an errno such as EAGAIN or ETIMEDOUT, which fits an int. A 0
    // does not prove that the word changed, since a futex sleep can also end spuriously.
    return isError ? static_cast<int>(result) : 0;
}

// The code manager's description of a mapped file, from the descriptor identity table.
void describeFileIdentity(int fd, LibraryDescriptor* out)
{
    FileIdentity identity;
    FileIdentityTable::lookup(&identity, &identityTable, fd);
    // Copied field by field because the two records are separate types; both time words must go
    // over together.
    out->device = identity.device;
    out->inode = identity.inode;
    out->modificationTime[0] = identity.modificationTime;
    out->modificationTime[1] = identity.secondTimeWord;
    out->identityFlags = identity.flags;
}

} // namespace

void installSyscallLayer()
{
    // Of the steps here, only this one reports a failure: false means that the wrappers' sites did
    // not all fit.
    if (!registerInterruptibleSyscallSites())
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "The known fault site table is full.\n");
    setSyscallDispatcher(&SyscallHandler::dispatchSyscall);
    installPtrace();
    installProcRequestService();
    setInterruptibleFutexWait(&interruptibleFutexSleep);
    neighbours::setFileIdentityLookup(&describeFileIdentity);
}
