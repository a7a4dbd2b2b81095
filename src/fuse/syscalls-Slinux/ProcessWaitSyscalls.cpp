// waitpid, wait4 and waitid: host waits whose records are checked whole before the wait, so
// that a bad address never costs the subject a reaped child, and are stored only for a wait
// that ended with a result and is not to be made again.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The x86 rusage: the host record's 18 fields, each narrowed to its low 32 bits.
constexpr uint32_t kRusageFields = 18;
constexpr uint32_t kRusageSize = kRusageFields * 4;
constexpr uint32_t kSiginfoSize = 128;
constexpr uint32_t kStatusSize = 4;

static_assert(sizeof(struct rusage) >= kRusageFields * sizeof(long), "18 host fields");

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

bool isWritable(ThreadContext* t, uint32_t address, uint32_t size)
{
    return address == 0 || theFuse->validateSubjectRange(t, address, size, false, true);
}

void storeRusage(uint32_t address, const struct rusage* usage)
{
    if (address == 0)
        return;
    long fields[kRusageFields];
    memcpy(fields, usage, sizeof fields);
    for (uint32_t i = 0; i < kRusageFields; ++i)
        storeSubjectU32(address + 4 * i, uint32_t(fields[i]));
}

} // namespace

namespace {

constexpr long kQueueLookMilliseconds = 50;

struct WaitOutcome {
    SyscallReturn result;  // the child, 0, or the errno with the error flag
    int status;
    struct rusage usage;
};

// From here until the wait ends, a tracee's report (signal 63) cuts the wait short, also one
// that comes before the host call: call before looking at the queue.
void armForReports(PtraceStatus* ptrace)
{
    if (ptrace == nullptr)
        return;
    ptrace->waitProdded = 0;
    ptrace->inHostWait = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void disarm(PtraceStatus* ptrace)
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (ptrace != nullptr)
        ptrace->inHostWait = 0;
}

// The host wait4; a tracer's is cut short by a report since its last look at the queue.
void hostWait(ThreadContext* t, bool* isError, int32_t pid, int32_t options, WaitOutcome* out)
{
    PtraceStatus* ptrace = t->ptraceStatus;
    uint64_t result = 0;
    if (ptrace != nullptr)
        interruptibleHostWait(&result, isError, t, &ptrace->waitProdded, SYS_wait4,
                              uint64_t(int64_t(pid)), reinterpret_cast<uint64_t>(&out->status),
                              uint64_t(int64_t(options)),
                              reinterpret_cast<uint64_t>(&out->usage), 0);
    else
        interruptibleHostSyscall4(&result, isError, t, SYS_wait4, uint64_t(int64_t(pid)),
                                  reinterpret_cast<uint64_t>(&out->status),
                                  uint64_t(int64_t(options)),
                                  reinterpret_cast<uint64_t>(&out->usage));
    out->result = SyscallReturn(result);
}

bool takeQueued(ThreadContext* t, int32_t pid, WaitOutcome* out)
{
    TracerEvents::noticeVanishedTracees(t->ptraceStatus);
    pid_t child = 0;
    if (TracerEvents::getQueuedWaitResult(t->ptraceStatus, t, pid, &child, &out->status,
                                          &out->usage) == 0)
        return false;
    out->result = SyscallReturn(child);
    return true;
}

// A short interruptible sleep between looks at the queue; false when a subject signal cut it
// (the wait is then to end with EINTR).
bool pauseForReports(ThreadContext* t)
{
    struct timespec pause = {0, kQueueLookMilliseconds * 1000000L};
    uint64_t result = 0;
    bool interrupted = false;
    interruptibleHostWait(&result, &interrupted, t, &t->ptraceStatus->waitProdded, SYS_nanosleep,
                          reinterpret_cast<uint64_t>(&pause), 0, 0, 0, 0);
    return !(interrupted && result == EINTR && t->signalPending != 0);
}

// A tracer whose tracee is not its host child (an attach without host tracing) finds no child
// to wait for: its tracees' events come only through the queue. It looks again after each short
// sleep, which a tracee's report (signal 63) or a subject signal cuts short.
void waitOnQueue(ThreadContext* t, bool* isError, int32_t pid, int32_t options, WaitOutcome* out)
{
    if ((options & WNOHANG) != 0) {
        *isError = false;
        out->result = 0;
        return;
    }
    for (;;) {
        armForReports(t->ptraceStatus);
        if (takeQueued(t, pid, out)) {
            disarm(t->ptraceStatus);
            *isError = false;
            return;
        }
        const bool slept = pauseForReports(t);
        disarm(t->ptraceStatus);
        if (!slept) {
            // A subject signal: it is delivered and the wait made again.
            *isError = true;
            out->result = EINTR;
            return;
        }
    }
}

// The wait, with the ptrace emulation's events of traced threads taken first and the host
// stops that belong to the emulation kept from the subject.
void waitWithTracees(ThreadContext* t, bool* isError, int32_t pid, int32_t options,
                     WaitOutcome* out)
{
    PtraceStatus* ptrace = t->ptraceStatus;
    for (;;) {
        armForReports(ptrace);
        TracerEvents::pollTracedChildren(ptrace, t);
        if (takeQueued(t, pid, out)) {
            disarm(ptrace);
            return;
        }
        // Tracees that report by message only wake a wait with a signal: the host is asked
        // without blocking and the queue looked at again after each short sleep, which a
        // report since the look above cuts short.
        const bool byMessage = (options & WNOHANG) == 0 &&
                               TracerEvents::eventsComeByMessage(ptrace, pid);
        hostWait(t, isError, pid, byMessage ? options | WNOHANG : options, out);
        if (byMessage && !*isError && out->result == 0 && t->restartSyscall == 0) {
            const bool slept = pauseForReports(t);
            disarm(ptrace);
            if (slept)
                continue;
            *isError = true;
            out->result = EINTR;
            return;
        }
        disarm(ptrace);
        if (*isError || out->result < 1 || t->restartSyscall != 0)
            break;
        if (TracerEvents::consumeTracedChildStop(ptrace, t, pid_t(out->result), out->status) == 0) {
            TracerEvents::substituteReportedEnd(ptrace, pid_t(out->result), &out->status);
            return;
        }
    }
    if (!*isError)
        return;
    if (out->result == ECHILD && TracerEvents::waitConcernsTracees(ptrace, pid)) {
        waitOnQueue(t, isError, pid, options, out);
        return;
    }
    if (out->result == EINTR && t->restartSyscall == 0 && takeQueued(t, pid, out))
        *isError = false;
}

} // namespace

// True when the host has no child the wait could ever report and the thread traces nobody.
static bool hasNoChild(ThreadContext* t, int32_t pid)
{
    int32_t tracee = 0;
    if (t->ptraceStatus != nullptr && t->ptraceStatus->tracedChildIds(&tracee, 1) != 0)
        return false;
    const idtype_t type = pid < -1 ? P_PGID : pid == -1 ? P_ALL : pid == 0 ? P_PGID : P_PID;
    const id_t id = pid < -1 ? id_t(-pid) : pid > 0 ? id_t(pid) : 0;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return ::waitid(type, id, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT |
                                         __WALL) != 0 &&
           errno == ECHILD;
}

// A subject that ignores SIGCHLD or set SA_NOCLDWAIT on it has its children reaped by the
// kernel as they end, so that no wait reports an end and a wait with none left to end answers
// ECHILD. The host does not know the subject's disposition (its own SIGCHLD handler stays), so
// such a wait reaps every ended child first and takes any end it finds, and goes on waiting.
// Tracees are the ptrace emulation's.
static bool childrenAreReapedFor(ThreadContext* t)
{
    if (t->signalActions == nullptr || !t->signalActions->childrenAreReaped(t))
        return false;
    int32_t tracee = 0;
    return t->ptraceStatus == nullptr || t->ptraceStatus->tracedChildIds(&tracee, 1) == 0;
}

static void reapEndedChildren()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

SyscallReturn waitForChild(ThreadContext* t, bool* isError, int32_t pid, uint32_t statusAddress,
                           int32_t options, uint32_t rusageAddress)
{
    // The kernel checks the options first, and has no process group for -INT_MIN.
    constexpr uint32_t kKnownOptions = WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE |
                                       __WALL;
    if ((uint32_t(options) & ~kKnownOptions) != 0)
        return fail(isError, EINVAL);
    if (pid == INT32_MIN)
        return fail(isError, ESRCH);
    // No child at all is ECHILD whatever the pointers, as the kernel has it; with a child, a
    // record that cannot be written fails before the child is reaped.
    if (!isWritable(t, rusageAddress, kRusageSize) || !isWritable(t, statusAddress, kStatusSize))
        return fail(isError, hasNoChild(t, pid) ? ECHILD : EFAULT);
    const bool reaped = childrenAreReapedFor(t);
    if (reaped)
        reapEndedChildren();
    WaitOutcome outcome;
    SyscallReturn child = 0;
    do {
        outcome.result = 0;
        outcome.status = 0;
        memset(&outcome.usage, 0, sizeof outcome.usage);
        waitWithTracees(t, isError, pid, options, &outcome);
        if (reaped)
            reapEndedChildren();
        if (*isError)
            return outcome.result;
        child = outcome.result;
        if (child < 1 || t->restartSyscall != 0)
            return child;
    } while (reaped && (WIFEXITED(outcome.status) || WIFSIGNALED(outcome.status)));
    if (statusAddress != 0)
        storeSubjectU32(statusAddress, uint32_t(outcome.status));
    storeRusage(rusageAddress, &outcome.usage);
    return child;
}

namespace {

// The siginfo waitid gives for a wait status.
void siginfoOfWaitStatus(pid_t pid, int status, siginfo_t* info)
{
    memset(info, 0, sizeof *info);
    info->si_signo = SIGCHLD;
    info->si_pid = pid;
    info->si_uid = getuid();
    if ((status & 0xff) == 0x7f) {
        info->si_code = CLD_TRAPPED;
        info->si_status = (status >> 8) & 0xffff;  // the signal with its event bits
    } else if ((status & 0x7f) == 0) {
        info->si_code = CLD_EXITED;
        info->si_status = (status >> 8) & 0xff;
    } else {
        info->si_code = (status & 0x80) != 0 ? CLD_DUMPED : CLD_KILLED;
        info->si_status = status & 0x7f;
    }
}

// A tracer's waitid takes its tracees' events as waitpid does; WNOWAIT leaves them queued and
// asks the host alone. True when the queue answered (*result the call's result).
bool waitidFromQueue(ThreadContext* t, bool* isError, int32_t idType, int32_t id, int32_t options,
                     bool hostFoundNoChild, siginfo_t* info, struct rusage* usage)
{
    PtraceStatus* ptrace = t->ptraceStatus;
    if (ptrace == nullptr || (options & WNOWAIT) != 0)
        return false;
    // A wait for a process group takes events as a wait for any child does.
    const int32_t pid = idType == P_PID ? id : -1;
    WaitOutcome outcome;
    outcome.result = 0;
    outcome.status = 0;
    memset(&outcome.usage, 0, sizeof outcome.usage);
    if (!hostFoundNoChild) {
        TracerEvents::pollTracedChildren(ptrace, t);
        if (!takeQueued(t, pid, &outcome))
            return false;
    } else {
        if (!TracerEvents::waitConcernsTracees(ptrace, pid))
            return false;
        waitOnQueue(t, isError, pid, options, &outcome);
        if (*isError)
            return true;
        if (outcome.result == 0) {
            memset(info, 0, sizeof *info);
            return true;
        }
    }
    *isError = false;
    siginfoOfWaitStatus(pid_t(outcome.result), outcome.status, info);
    *usage = outcome.usage;
    return true;
}

} // namespace

SyscallReturn waitForChildInfo(ThreadContext* t, bool* isError, int32_t idType, int32_t id,
                               uint32_t siginfoAddress, int32_t options, uint32_t rusageAddress)
{
    if (!isWritable(t, siginfoAddress, kSiginfoSize) || !isWritable(t, rusageAddress, kRusageSize))
        return fail(isError, EFAULT);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    uint64_t result = 0;
    // A tracer's wait is cut short by a tracee's report, also one that comes after this look at
    // the queue but before the host call; it then looks again.
    PtraceStatus* ptrace = t->ptraceStatus;
    armForReports(ptrace);
    if (!waitidFromQueue(t, isError, idType, id, options, false, &info, &usage)) {
        const bool reaped = childrenAreReapedFor(t);
        if (reaped)
            reapEndedChildren();
        for (;;) {
            if (ptrace != nullptr)
                interruptibleHostWait(&result, isError, t, &ptrace->waitProdded, SYS_waitid,
                                      uint64_t(int64_t(idType)), uint64_t(int64_t(id)),
                                      reinterpret_cast<uint64_t>(&info),
                                      uint64_t(int64_t(options)),
                                      reinterpret_cast<uint64_t>(&usage));
            else
                interruptibleHostSyscall5(&result, isError, t, SYS_waitid,
                                          uint64_t(int64_t(idType)), uint64_t(int64_t(id)),
                                          reinterpret_cast<uint64_t>(&info),
                                          uint64_t(int64_t(options)),
                                          reinterpret_cast<uint64_t>(&usage));
            if (*isError && result == EINTR && t->restartSyscall == 0 && ptrace != nullptr &&
                ptrace->waitProdded != 0) {
                // A report: the queue is looked at again, and the wait made again without one.
                memset(&info, 0, sizeof info);
                memset(&usage, 0, sizeof usage);
                armForReports(ptrace);
                if (!t->signalPending &&
                    !waitidFromQueue(t, isError, idType, id, options, false, &info, &usage))
                    continue;
                if (t->signalPending == 0)
                    break;
            }
            if (reaped)
                reapEndedChildren();
            if (!reaped || *isError || t->restartSyscall != 0 || info.si_pid == 0 ||
                (info.si_code != CLD_EXITED && info.si_code != CLD_KILLED &&
                 info.si_code != CLD_DUMPED))
                break;
            memset(&info, 0, sizeof info);
            memset(&usage, 0, sizeof usage);
        }
        if (*isError && result == ECHILD &&
            waitidFromQueue(t, isError, idType, id, options, true, &info, &usage))
            result = *isError ? EINTR : 0;
    }
    disarm(ptrace);
    if (*isError || t->restartSyscall != 0)
        return SyscallReturn(result);
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        int status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status;
        if (TracerEvents::substituteReportedEnd(t->ptraceStatus, info.si_pid, &status))
            siginfoOfWaitStatus(info.si_pid, status, &info);
    }
    if (siginfoAddress != 0) {
        // The kernel writes the whole record; the conversion writes only the child form.
        static const uint8_t kZero[kSiginfoSize] = {};
        copyTargetToSubject(kZero, siginfoAddress, kSiginfoSize);
        Fuse::putSiginfo(siginfoAddress, &info);
    }
    storeRusage(rusageAddress, &usage);
    return 0;
}

SyscallReturn SyscallHandler::waitpid(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    return waitForChild(thread, isError, int32_t(c->getSyscallArg(thread, 1)),
                        c->getSyscallArg(thread, 2), int32_t(c->getSyscallArg(thread, 3)), 0);
}

SyscallReturn SyscallHandler::wait4(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    return waitForChild(thread, isError, int32_t(c->getSyscallArg(thread, 1)),
                        c->getSyscallArg(thread, 2), int32_t(c->getSyscallArg(thread, 3)),
                        c->getSyscallArg(thread, 4));
}

SyscallReturn SyscallHandler::waitid(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    return waitForChildInfo(thread, isError, int32_t(c->getSyscallArg(thread, 1)),
                            int32_t(c->getSyscallArg(thread, 2)), c->getSyscallArg(thread, 3),
                            int32_t(c->getSyscallArg(thread, 4)), c->getSyscallArg(thread, 5));
}
