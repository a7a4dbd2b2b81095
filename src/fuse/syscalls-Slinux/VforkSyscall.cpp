// vfork, and the clone that posix_spawn makes (CLONE_VM|CLONE_VFORK with SIGCHLD on a stack of
// its own): the child runs the run loop in the parent's memory until it calls execve or ends,
// while the parent waits.
//
// Where the host's vfork behaves as fork (qemu user mode does), the parent returns at once and
// sees nothing the child changed: the translator locks taken in the child's name are still held
// here, the child's context was never registered here, and the signal manager, the log
// descriptor and the daemon channel are the parent's own. The parent's side finds both cases
// right.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/syscalls-Slinux/VforkSyscall.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

// Set by the start-up when the fully precise exception mechanism is installed; absent (a null
// address) where the start-up is not linked.
extern bool preciseExceptionsEnabled __attribute__((weak));

namespace {

constexpr int kVforkListenerNumber = 50;

// What the parent puts back after the child, whatever the child did to it.
struct ParentState {
    SignalManager* signals;
    unsigned long endingSignals;
    int32_t logDescriptor;
    uint8_t outsideParent;
    uint64_t vforkChildMark;
};

// A private copy of the signal actions: the child may change them before its execve without
// changing the parent's.
void giveOwnSignalActions(ThreadContext* child, ThreadContext* parent)
{
    SubjectSignalActionTable* copy = new SubjectSignalActionTable();
    SubjectSignalActionTable* shared = parent->signalActions;
    if (shared != nullptr) {
        ManagerSpinLock::lock(&shared->lockWord, child);
        memcpy(copy->actions, shared->actions, sizeof copy->actions);
        ManagerSpinLock::unlock(&shared->lockWord, child);
    }
    if (child->signalActions != nullptr)
        child->signalActions->release(child);
    child->signalActions = copy;
}

[[noreturn]] void runVforkChild(ThreadContext* parent, ThreadContext* child,
                                const ParentState& saved)
{
    signalManager = new SignalManager(*saved.signals);
    unlockTranslatorAfterFork(child, false);
    child->tid = uint32_t(Utility::getThreadId());
    subjectOutsideParent = 0;
    child->unshareDescriptorTable(parent);
    giveOwnSignalActions(child, parent);
    threadManager->addContext(child);
    threadManager->beginVforkChild(child);
    child->cloneKind = CLONE_KIND_VFORK_CHILD;
    subjectConventions->setSyscallReturn(child, 0, false);
    const SubjectExecutionState after = subjectConventions->getExecutionState(child);
    child->setResumePoint(after.subjectAddress(), &after.stateWord);
    if (&preciseExceptionsEnabled != nullptr && preciseExceptionsEnabled)
        child->allocateAndUseAlternateTargetSignalStack();
    if (theFuse != nullptr) {
        theFuse->beginVforkDaemonChannel(child, kVforkListenerNumber);
        if (theFuse->getDaemonChannel() != nullptr && theFuse->getDaemonChannel()->getListener())
            theFuse->getDaemonChannel()->getListener()->waitForStart();
    }
    SignalManager::restoreAllSignals(&parent->forkSavedMask);
    runLoop(&child->resumePoint, child);
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "vfork() - returned from runloop.\n");
    _exit(1);
}

// The child's locks, signal manager and context, in whichever state the child left them.
void takeBackAfterChild(ThreadContext* parent, ThreadContext* child, const ParentState& saved)
{
    if (signalManager != saved.signals) {
        delete signalManager;
        signalManager = saved.signals;
    }
    processEndingSignals::restore(saved.endingSignals);
    logFileHandler.descriptor = saved.logDescriptor;
    if (SpinLock::isHeldBy(threadManager->threadCreationLockWord(), child))
        unlockTranslatorAfterFork(child, false);
    threadManager->endVforkChild(saved.vforkChildMark);
    forgetVforkChildContext(parent, child);
    // The child never frees its own context: it lives in the parent's memory.
    delete child;
    if (theFuse != nullptr)
        theFuse->endVforkDaemonChannel();
    subjectOutsideParent = saved.outsideParent;
}

} // namespace

void forgetVforkChildContext(ThreadContext* parent, ThreadContext* child)
{
    threadManager->lockThreadCreation(parent);
    if (threadManager->findContextByTid(child->tid) == child) {
        // The child ran under the parent's access identifier, which the parent goes on using:
        // taking the child out of the map must not hand it out again.
        if (child->aid == parent->aid)
            child->setAid(ThreadContext::kAidUnassigned);
        threadManager->removeContext(child);
    }
    threadManager->unlockThreadCreation(parent);
}

SyscallReturn doVfork(ThreadContext* t, bool* isError, uint32_t newStack)
{
    if (vforkIsReported(t))
        return doReportedVfork(t, isError, subjectConventions,
                               newStack != 0 ? newStack : subjectConventions->getStackPointer(t));
    dropCachedPartition(t);
    ThreadContext* child = new ThreadContext(true);
    child->setAid(t->aid);
    child->inheritFrom(t);
    child->tid = kTidPlaceholder;
    // The child's end must not mark the parent's futexes: a new task has no robust list.
    child->robustListHead = 0;
    child->targetStackBase = 0;
    child->targetStackSize = 0;
    if (newStack != 0)
        subjectConventions->setStackPointer(child, newStack);
    // Every signal waits while the locks are held and the child runs in this memory (a handler
    // would run amid both) but those that end the process with no handler run: the parent may
    // wait long for a child that does not exec, and a SIGTERM ends it at once as on x86.
    processEndingSignals::blockAllButThem(&t->subjectSignalMask, &t->forkSavedMask, "vfork");
    if (theFuse != nullptr)
        theFuse->stopDaemonListenerForFork();
    lockTranslatorForFork(child, false);
    const ParentState saved = {signalManager, processEndingSignals::saved(),
                               logFileHandler.descriptor, subjectOutsideParent,
                               threadManager->vforkChildMark()};
    const pid_t pid = vfork();
    if (pid == 0)
        runVforkChild(t, child, saved);
    const int error = errno;
    if (pid < 0) {
        logFileHandler.descriptor = saved.logDescriptor;
        unlockTranslatorAfterFork(child, false);
        if (theFuse != nullptr)
            theFuse->restartDaemonListenerAfterFork();
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        delete child;
        *isError = true;
        return error;
    }
    takeBackAfterChild(t, child, saved);
    if (theFuse != nullptr)
        theFuse->restartDaemonListenerAfterFork();
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    return pid;
}

SyscallReturn SyscallHandler::vfork(ThreadContext* thread, bool* isError)
{
    return doVfork(thread, isError, 0);
}
