/*
 * Drives a tracee's host thread through raw ptrace, wait4 and tkill system calls, with a
 * do-nothing form for hosts that lack ptrace. hostTracing() probes once, keeps the chosen object
 * in an atomic pointer and hands it to later callers. The host form works in stop-act-continue
 * cycles: a thread has to be in a host stop before its options, siginfo or memory are touched, and
 * a PTRACE_CONT ends the cycle. The signal given to that continue decides what the tracee sees, so
 * each path picks it deliberately.
 */
#include "fuse/ptrace-Slinux/HostTracing.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kHostAttachReason = 1;
constexpr int kExecEvent = 4;  // PTRACE_EVENT_EXEC
constexpr long kTraceExecOption = 0x10;  // PTRACE_O_TRACEEXEC

class RealHostPtraceCalls : public HostPtraceCalls {
public:
    long ptrace(long request, pid_t tid, uint64_t address, uint64_t data, int* error) override
    {
        errno = 0;
        const long result = syscall(SYS_ptrace, request, tid, address, data);
        *error = result == -1 ? errno : 0;
        return result;
    }
    pid_t wait4(pid_t tid, int* status, int options, struct rusage* usage, int* error) override
    {
        const pid_t result = pid_t(syscall(SYS_wait4, tid, status, options, usage));
        *error = result == -1 ? errno : 0;
        return result;
    }
    // Unlike the two calls above, this gives the errno itself as its result, 0 for success.
    int tkill(pid_t tid, int signo) override
    {
        return syscall(SYS_tkill, tid, signo) == 0 ? 0 : errno;
    }
};

class HostPtraceTracing : public HostTracing {
public:
    explicit HostPtraceTracing(HostPtraceCalls* calls) : calls(calls) {}

    bool available() const override { return true; }

    int attach(pid_t tid, bool withRestart) override
    {
        raisePreciseExceptionLevel(kHostAttachReason);
        int error = 0;
        if (calls->ptrace(PTRACE_ATTACH, tid, 0, 0, &error) == -1)
            return error;
        // PTRACE_ATTACH only sends a SIGSTOP; options, siginfo and continue all fail with ESRCH
        // until the thread has really stopped.
        waitForStop(tid);
        setExecOption(tid);
        // The siginfo has to be in place before the continue: the kernel keeps it only when the
        // signal passed to PTRACE_CONT has the same number. Without a restart the signal is 0,
        // which swallows the attach's SIGSTOP.
        if (withRestart)
            setRestartSiginfo(tid);
        if (calls->ptrace(PTRACE_CONT, tid, 0, withRestart ? TracerStopSignal::kSignal : 0,
                          &error) == -1)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Failed to continue ptraced process, tid %d, errno %d.\n",
                                             int(tid), error);
        // From here on failures are reported rather than returned, so a nonzero result always
        // means that the attach itself failed.
        return 0;
    }

    void waitForStop(pid_t tid) override
    {
        int status = 0;
        int error = 0;
        pid_t waited;
        // A signal to the tracer interrupts the wait without saying anything about the tracee, so
        // EINTR just waits again. __WALL covers threads made by clone as well as ordinary
        // children.
        do {
            waited = calls->wait4(tid, &status, __WALL, nullptr, &error);
        } while (waited == -1 && error == EINTR);
        // A low byte of 0x7f marks a stop; an exit or a death by signal has another value there
        // and is reported like a failed wait.
        if (waited != tid || (status & 0xff) != 0x7f)
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                "waitForChildToStop: wait returned %d, errno %d, expected %d, status 0x%x\n",
                int(waited), error, int(tid), status);
    }

    void continueStop(pid_t tid, int status) override
    {
        // The stop signal is in bits 8 to 15 and a ptrace event in the bits above. With SIGTRAP as
        // 5, status 0x4057f is an exec event and continues with 0, 0x057f is a plain trap and is
        // delivered as SIGTRAP. Signals other than SIGSTOP and SIGTRAP go on to the tracee
        // unchanged.
        const int signal = (status >> 8) & 0xff;
        long with = signal;
        if (signal == SIGSTOP) {
            // The tracee's handler of the restart signal makes this an emulated SIGSTOP stop.
            setRestartSiginfo(tid);
            setExecOption(tid);
            with = TracerStopSignal::kSignal;
        } else if (signal == SIGTRAP) {
            with = ((status >> 16) & 0xff) == kExecEvent ? 0 : SIGTRAP;
        }
        int error = 0;
        if (calls->ptrace(PTRACE_CONT, tid, 0, uint64_t(with), &error) == -1)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Could not continue traced process %d, error %d\n",
                                             int(tid), error);
    }

    int detach(pid_t tid) override
    {
        // The thread must be in a host stop, or the kernel answers ESRCH. The data argument of 0
        // lets it run on without a signal.
        int error = 0;
        return calls->ptrace(PTRACE_DETACH, tid, 0, 0, &error) == -1 ? error : 0;
    }

    int traceMe() override
    {
        int error = 0;
        return calls->ptrace(PTRACE_TRACEME, 0, 0, 0, &error) == -1 ? error : 0;
    }

    void adoptVforkChild(pid_t tid) override
    {
        // The caller must already have seen the child's stop, since nothing here waits for it.
        setExecOption(tid);
        int error = 0;
        if (calls->ptrace(PTRACE_CONT, tid, 0, 0, &error) == -1)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Could not continue traced (vforked) process %d, error %d\n",
                                             int(tid), error);
    }

    pid_t poll(pid_t tid, int* status, struct rusage* usage) override
    {
        // The errno stays here; callers can tell a failure only by the -1.
        int error = 0;
        return calls->wait4(tid, status, WNOHANG | __WALL, usage, &error);
    }

    int pokeWord(pid_t tid, uint64_t hostAddress, uint64_t completionFlag,
                 uint32_t value) override
    {
        // When the signal cannot be sent, nothing has been stopped or written, and the completion
        // flag stays 0.
        const int stopped = calls->tkill(tid, SIGSTOP);
        if (stopped != 0)
            return stopped;
        waitForStop(tid);
        // An 8-byte word that would cross a host page takes the value in its lower half.
        const uint64_t page = uint64_t(getpagesize());
        // With 4096-byte pages, offset 4092 is above 4088, so the word starts at 4088 and the
        // value fills its last four bytes. At offset 4088 the word still fits and starts at the
        // value itself.
        const bool crosses = hostAddress % page > page - 8;
        const uint64_t word = crosses ? hostAddress - 4 : hostAddress;
        // The halves are laid out for a big-endian host, where the upper half has the lower
        // address. Value 0x11223344 becomes 0x44332211, so memory holds 44 33 22 11, the order a
        // little-endian subject expects. The other half keeps its old bytes.
        const uint64_t littleEndian = __builtin_bswap32(value);
        int pokeError = 0;
        const long old = calls->ptrace(PTRACE_PEEKDATA, tid, word, 0, &pokeError);
        long pokeResult = -1;
        // Success is judged by the error, because a word of all ones also reads as -1.
        if (pokeError == 0) {
            const uint64_t merged =
                crosses ? (uint64_t(old) & 0xffffffff00000000ull) | littleEndian
                        : (uint64_t(old) & 0xffffffffull) | (littleEndian << 32);
            pokeResult = calls->ptrace(PTRACE_POKEDATA, tid, word, merged, &pokeError);
        }
        int flagError = 0;
        int contError = 0;
        // The flag is written even when the value could not be: the tracee's listener holds its
        // locks in preparePoke until it sees the flag or times out. The continue passes 0, so the
        // SIGSTOP sent above never reaches the subject.
        const long flagResult = calls->ptrace(PTRACE_POKEDATA, tid, completionFlag, 1, &flagError);
        const long contResult = calls->ptrace(PTRACE_CONT, tid, 0, 0, &contError);
        if (flagResult == -1 || contResult == -1)
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                "ptracePokedata: Could not poke/continue traced process %d (poke res %ld, err "
                "%d; cont res %ld err %d).\n",
                int(tid), flagResult, flagError, contResult, contError);
        // EIO stands in when the write failed without an errno, so that a failure is never
        // returned as 0.
        return pokeResult == -1 ? (pokeError != 0 ? pokeError : EIO) : 0;
    }

    // On 0 the thread stays stopped, and the caller must pair this with continueAfterRead. On an
    // errno it was not stopped and needs no continue.
    int stopForRead(pid_t tid) override
    {
        const int stopped = calls->tkill(tid, SIGSTOP);
        if (stopped != 0)
            return stopped;
        waitForStop(tid);
        return 0;
    }

    void continueAfterRead(pid_t tid) override
    {
        int error = 0;
        if (calls->ptrace(PTRACE_CONT, tid, 0, 0, &error) == -1)
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "Failed to continue stopped process in /proc/mem read, tid %d error %d\n",
                int(tid), error);
    }

private:
    void setExecOption(pid_t tid)
    {
        int error = 0;
        // PTRACE_SETOPTIONS replaces the whole option set. Without the exec event, an exec shows
        // up as a plain SIGTRAP, which continueStop would deliver to the tracee.
        if (calls->ptrace(PTRACE_SETOPTIONS, tid, 0, kTraceExecOption, &error) == -1)
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "Failed to set options, tid %d, errno %d.\n",
                                             int(tid), error);
    }

    void setRestartSiginfo(pid_t tid)
    {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = TracerStopSignal::kSignal;
        info.si_code = int(TracerStopSignal::kCode);
        int error = 0;
        // The kernel copies the structure during the call, so a local is enough.
        if (calls->ptrace(PTRACE_SETSIGINFO, tid, 0, reinterpret_cast<uint64_t>(&info), &error) ==
            -1)
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Could not set siginfo for restart signal, error %d\n",
                                             error);
    }

    // Borrowed: it is not deleted here and must outlive this object.
    HostPtraceCalls* calls;
};

// Without host ptrace: the host steps are skipped; the callers take the message paths.
class MessagesOnlyTracing : public HostTracing {
public:
    bool available() const override { return false; }
    int attach(pid_t, bool) override { return 0; }
    void waitForStop(pid_t) override {}
    void continueStop(pid_t, int) override {}
    int detach(pid_t) override { return 0; }
    // Requests whose effect a caller would rely on return an errno here, while attach and detach
    // report success so that the message exchange can go on.
    int traceMe() override { return ENOSYS; }
    void adoptVforkChild(pid_t) override {}
    // Looks like a thread without news; status and usage are left untouched.
    pid_t poll(pid_t, int*, struct rusage*) override { return 0; }
    int pokeWord(pid_t, uint64_t, uint64_t, uint32_t) override { return EIO; }
    int stopForRead(pid_t) override { return EIO; }
    void continueAfterRead(pid_t) override {}
};

RealHostPtraceCalls realCalls;
MessagesOnlyTracing messagesOnly;
// Null until the first hostTracing() call; setting it back to null makes the next call probe
// again.
HostTracing* chosen = nullptr;

// A real kernel answers ESRCH for a process that is not traced by the caller; a host without
// ptrace answers ENOSYS.
HostTracing* probe()
{
    int error = 0;
    realCalls.ptrace(PTRACE_PEEKUSER, getpid(), 0, 0, &error);
    if (error == ENOSYS)
        return &messagesOnly;
    // Built once even when several threads probe together, so they all get the same object.
    static HostPtraceTracing host(&realCalls);
    return &host;
}

} // namespace

HostTracing* hostTracing()
{
    HostTracing* current = __atomic_load_n(&chosen, __ATOMIC_ACQUIRE);
    if (current == nullptr) {
        current = probe();
        __atomic_store_n(&chosen, current, __ATOMIC_RELEASE);
    }
    return current;
}

void setHostTracing(HostTracing* tracing)
{
    __atomic_store_n(&chosen, tracing, __ATOMIC_RELEASE);
}

HostTracing* newHostPtraceTracing(HostPtraceCalls* calls)
{
    // The caller owns the new object and must keep the calls alive as long as it is used.
    return new HostPtraceTracing(calls);
}

HostTracing* messagesOnlyTracing()
{
    return &messagesOnly;
}

HostPtraceCalls* realHostPtraceCalls()
{
    return &realCalls;
}
