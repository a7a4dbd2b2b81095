// rt_sigaction, sigaction and signal: the subject's action is recorded in the shared action
// table and mirrored by a host action that routes the signal into the translator.
#include "fuse/syscalls-Slinux/SignalActionSyscalls.h"

#include "fuse/syscalls-Slinux/SubjectHostMask.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint32_t kSaSiginfo = 4;
constexpr uint32_t kSaRestorer = 0x04000000u;
constexpr uint32_t kSaOnstack = 0x08000000u;
constexpr uint32_t kSaNodefer = 0x40000000u;
constexpr uint32_t kSaResethand = 0x80000000u;

// The x86 records of the two calls.
constexpr uint32_t kRtRecordBytes = 20;  // handler, flags, restorer, mask[2]
constexpr uint32_t kOldRecordBytes = 16; // handler, mask, flags, restorer

struct SubjectAction {
    uint32_t handler;
    uint32_t flags;
    uint32_t restorer;
    sigset_t mask;
};

SubjectAction loadAction(uint32_t address, SignalActionForm form)
{
    SubjectAction action;
    action.handler = loadSubjectU32(address);
    if (form == SignalActionForm::rt) {
        action.flags = loadSubjectU32(address + 4);
        action.restorer = loadSubjectU32(address + 8);
        loadSubjectSigset(address + 12, 8, &action.mask);
    } else {
        loadSubjectSigset(address + 4, 4, &action.mask);
        action.flags = loadSubjectU32(address + 8);
        action.restorer = loadSubjectU32(address + 12);
    }
    return action;
}

void storeAction(uint32_t address, const SubjectAction& action, SignalActionForm form)
{
    storeSubjectU32(address, action.handler);
    if (form == SignalActionForm::rt) {
        storeSubjectU32(address + 4, action.flags);
        storeSubjectU32(address + 8, action.restorer);
        storeSubjectSigset(address + 12, 8, action.mask);
    } else {
        storeSubjectSigset(address + 4, 4, action.mask);
        storeSubjectU32(address + 8, action.flags);
        storeSubjectU32(address + 12, action.restorer);
    }
}

SubjectAction recordedAction(ThreadContext* t, int signo)
{
    SubjectSignalActionTable* table = t->signalActions;
    SubjectAction action;
    ManagerSpinLock::lock(&table->lockWord, t);
    const SubjectSignalAction& record = table->actions[signo];
    action.handler = record.handler;
    action.flags = record.flags;
    action.restorer = record.restorer;
    memcpy(&action.mask, record.mask, sizeof action.mask);
    ManagerSpinLock::unlock(&table->lockWord, t);
    return action;
}

void recordAction(ThreadContext* t, int signo, const SubjectAction& action)
{
    SubjectSignalActionTable* table = t->signalActions;
    ManagerSpinLock::lock(&table->lockWord, t);
    SubjectSignalAction& record = table->actions[signo];
    record.handler = action.handler;
    record.flags = action.flags;
    record.restorer = action.restorer;
    memcpy(record.mask, &action.mask, sizeof action.mask);
    ManagerSpinLock::unlock(&table->lockWord, t);
}

bool translatorHandles(ThreadContext* t, int signo)
{
    return signalManager != nullptr && signalManager->hasPrefilterOrTargetHandler(t, signo);
}

struct sigaction hostActionFor(ThreadContext* t, int signo, const SubjectAction& subject)
{
    struct sigaction host;
    memset(&host, 0, sizeof host);
    const bool disposition = subject.handler == SubjectSignalActionTable::kHandlerDefault ||
                             subject.handler == SubjectSignalActionTable::kHandlerIgnore;
    // A default action that dumps core goes through the translator, which writes the x86
    // core; the host's default would end the process without one.
    const bool dumpsCore = subject.handler == SubjectSignalActionTable::kHandlerDefault &&
                           signalDumpsCore(signo);
    // SIGCHLD at its default with SA_NOCLDWAIT goes through the translator too, which reaps the
    // child where the host would not (qemu user mode drops the flag). Calls it cuts short are
    // restarted: at the default the signal interrupts nothing.
    const bool reapsChildren = signo == SIGCHLD &&
                               subject.handler == SubjectSignalActionTable::kHandlerDefault &&
                               (subject.flags & SubjectSignalActionTable::kNoChildWaitFlag) != 0;
    if (disposition && !dumpsCore && !reapsChildren && !translatorHandles(t, signo))
        host.sa_handler = subject.handler == 0 ? SIG_DFL : SIG_IGN;
    else
        host.sa_sigaction = hostSignalHook;
    uint32_t flags = (subject.flags & ~(kSaRestorer | kSaOnstack | kSaNodefer)) | kSaSiginfo;
    if (signo == SIGSEGV || signo == SIGBUS)
        flags &= ~kSaResethand;
    // The host handler always runs on the translator's alternate host stack.
    flags |= kSaOnstack;
    host.sa_mask = subject.mask;
    if (preciseExceptionsEnabled) {
        flags &= ~kSaResethand;
        sigfillset(&host.sa_mask);
    }
    if (reapsChildren)
        flags |= SA_RESTART;
    host.sa_flags = int(flags);
    return host;
}

// Steps 4 to 8 of a change: the host action, then the record and the chain's kind; 0 or the
// host's errno.
int applySignalAction(ThreadContext* t, int signo, const SubjectAction& wanted)
{
    neighbours::raisePreciseExceptionLevel(signo == SIGSEGV || signo == SIGBUS ? 2 : 1);
    struct sigaction host = hostActionFor(t, signo, wanted);
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const int result = theFuse->hostSigaction(signo, &host, nullptr);
    if (result == 0) {
        recordAction(t, signo, wanted);
        // As the host's action does for what it holds, ignoring a signal discards the pending
        // instances the translator holds.
        const bool ignoredByDefault =
            signo == SIGCHLD || signo == SIGURG || signo == SIGWINCH || signo == SIGCONT;
        if (wanted.handler == SubjectSignalActionTable::kHandlerIgnore ||
            (wanted.handler == SubjectSignalActionTable::kHandlerDefault && ignoredByDefault))
            HeldSubjectSignals::discardHeld(t, signo);
        const uint64_t kind = wanted.handler == SubjectSignalActionTable::kHandlerDefault
                                  ? SUBJECT_DISPOSITION_DEFAULT
                              : wanted.handler == SubjectSignalActionTable::kHandlerIgnore
                                  ? SUBJECT_DISPOSITION_IGNORE
                                  : SUBJECT_DISPOSITION_DELIVER;
        if (signalManager != nullptr)
            signalManager->addHandler(t, kind, SLOT_SUBJECT_HANDLERS, signo);
    }
    SignalManager::restoreAllSignals(&saved);
    // Whether the host mask holds SIGCHLD back follows whether the action reaps children.
    if (result == 0 && signo == SIGCHLD) {
        if (preciseExceptionsEnabled)
            t->runMaskStale = 1;
        else
            setHostMaskFor(t, t->subjectSignalMask);
    }
    return result == 0 ? 0 : -result;
}

} // namespace

int ignoreSubjectSignal(ThreadContext* t, int signo)
{
    if (signo < 1 || signo > 64 || signo == SIGKILL || signo == SIGSTOP)
        return -EINVAL;
    SubjectAction ignore;
    ignore.handler = SubjectSignalActionTable::kHandlerIgnore;
    ignore.flags = 0;
    ignore.restorer = 0;
    sigemptyset(&ignore.mask);
    return applySignalAction(t, signo, ignore);
}

bool signalDumpsCore(int signo)
{
    // SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS.
    constexpr uint32_t kCoreSignals = 0x830009f8u;
    return signo > 0 && signo < 32 && ((kCoreSignals >> signo) & 1) != 0;
}

SyscallReturn changeSignalAction(ThreadContext* t, bool* isError, int signo,
                                 uint32_t newAction, uint32_t oldAction, SignalActionForm form)
{
    if (signo < 1 || signo > 64)
        return failSyscall(isError, EINVAL);
    const uint32_t bytes = form == SignalActionForm::rt ? kRtRecordBytes : kOldRecordBytes;
    if (oldAction != 0 && !theFuse->validateSubjectRange(t, oldAction, bytes, false, true))
        return failSyscall(isError, EFAULT);
    if (newAction != 0 && !theFuse->validateSubjectRange(t, newAction, bytes, true, false))
        return failSyscall(isError, EFAULT);
    // The new record is read before the old one is written: they may share one buffer.
    SubjectAction wanted;
    if (newAction != 0)
        wanted = loadAction(newAction, form);
    if (oldAction != 0)
        storeAction(oldAction, recordedAction(t, signo), form);
    if (newAction == 0)
        return 0;

    const int result = applySignalAction(t, signo, wanted);
    if (result != 0)
        return failSyscall(isError, result);
    return 0;
}

SyscallReturn SyscallHandler::rt_sigaction(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    if (c->getSyscallArg(thread, 4) != kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    return changeSignalAction(thread, isError, int(c->getSyscallArg(thread, 1)),
                              c->getSyscallArg(thread, 2), c->getSyscallArg(thread, 3),
                              SignalActionForm::rt);
}

SyscallReturn SyscallHandler::sigaction(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    return changeSignalAction(thread, isError, int(c->getSyscallArg(thread, 1)),
                              c->getSyscallArg(thread, 2), c->getSyscallArg(thread, 3),
                              SignalActionForm::old);
}

// The oldest form: a one-shot handler that does not block its own signal, with an empty mask;
// the answer is the previous handler.
SyscallReturn SyscallHandler::Linux_signal(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    const int signo = int(c->getSyscallArg(thread, 1));
    if (signo < 1 || signo > 64 || signo == SIGKILL || signo == SIGSTOP)
        return failSyscall(isError, EINVAL);
    SubjectAction wanted;
    wanted.handler = c->getSyscallArg(thread, 2);
    wanted.flags = kSaResethand | kSaNodefer;
    wanted.restorer = 0;
    sigemptyset(&wanted.mask);
    const SubjectAction previous = recordedAction(thread, signo);
    const int result = applySignalAction(thread, signo, wanted);
    if (result != 0)
        return failSyscall(isError, result);
    return previous.handler;
}
