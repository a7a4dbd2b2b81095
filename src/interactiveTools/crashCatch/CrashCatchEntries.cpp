// The two entries of the crash report: the driver after a fatal report, and the signal path of
// a host signal fatal to the translator, which also writes the subject's x86 core file and ends
// the process by the signal.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashReportState.h"
#include "interactiveTools/crashCatch/SubjectCrashPoint.h"

#include "configuration/Backtrace.h"
#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "errorManager/tamber/ReportOutputHandlers.h"
#include "fuse/Slinux-Sx86/CoreFileGenerator.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/CrashSignalPath.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <string.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Drives the crash report from two entries that share one lock and the same section writers.
// install puts both entries into the hooks; reportCrash logs the sections and returns, while
// catchSignals alerts the other threads, logs the crash line, writes the core file, then the
// sections, and ends the process. Neither entry releases the lock, because the process is about to
// end, so a second crashing thread waits in enterReport while a repeated entry on the same thread
// is turned away.
constexpr int kYieldsForOtherThreads = 10000;
constexpr int kRegionLockAttempts = 50;
const char* const kSupport = "Orvane Support";

// The thread that holds the crash-report lock (0: none). A second entry on that thread is a
// fault inside the report: it must not wait for its own lock.
volatile int32_t reportingThread = 0;

// Takes the lock; false when the calling thread already holds it.
bool enterReport()
{
    // The comparison can run before the lock is taken: only this thread ever stores its own id, so
    // a match means it already holds the lock.
    const int32_t self = Utility::getThreadId();
    if (reportingThread == self)
        return false;
    SimpleSpinLock::lock(&crashReportLock);
    reportingThread = self;
    return true;
}

const char* signalName(int signo)
{
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    default: return "UNKNOWN";
    }
}

int subjectSignalOf(int hostSignal)
{
    // Until theFuse exists there is nothing to translate with, and the host's number stands.
    return theFuse != nullptr ? theFuse->subjectSignalFromTarget(hostSignal) : hostSignal;
}

bool signalOtherThread(ThreadContext* t, void* arg)
{
    const int signo = *static_cast<int*>(arg);
    // The calling thread is passed over, since it has the report to write.
    if (t->tid == uint32_t(Utility::getThreadId()))
        return true;
    const long sent = Utility::signalThread(int32_t(t->tid), signo);
    if (sent < 0)
        crashPrintf("Unable to send signal(%d) to thread(%d)", int(-sent), int(t->tid));
    return true;
}

void reportUnexpectedEnd()
{
    reportUnexpectedTermination(HELIART_REPORT_STATE(), kProductShortName,
                                logFileHandler.fileName, SUPPORT_EMAIL_ADDRESS);
}

[[noreturn]] void endBySignal(int signo)
{
    // The default action is installed before the signal is unblocked; in the other order a pending
    // instance would run the old handler again. While still blocked, a raised signal would only
    // stay pending and not end the process. exit(255) is the fallback when the signal cannot be
    // prepared or does not kill.
    struct sigaction action;
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, signo);
    action.sa_flags = 0;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    if (sigaction(signo, &action, nullptr) != 0 ||
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr) != 0) {
        crashPrintf("Unable to prepare for signal re-delivery (%d), exiting", errno);
        exit(255);
    }
    if (Utility::raiseWithDefaultAction(signo) != 0)
        crashPrintf("Unable to resend signal(%d), exiting", errno);
    exit(255);
}

} // namespace

void CrashCatch::install()
{
    crashReportDriver = reportCrash;
    crashSignalPath = catchSignals;
}

void CrashCatch::writeCoreFile(ThreadContext* thread, siginfo_t* info)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur == 0)
        return;
    // A cap of 0 stands for no limit. It cannot be confused with a core limit of 0, which has
    // already returned above.
    const uint64_t cap = limit.rlim_cur == RLIM_INFINITY ? 0 : uint64_t(limit.rlim_cur);
    // A thread that died holding the region lock must not block the core: the lock is only
    // tried.
    bool locked = false;
    // Up to 50 tries, giving up the processor after each failure; after that the core is written
    // without the lock.
    for (int attempt = 0; attempt < kRegionLockAttempts && !locked; ++attempt) {
        locked = SpinLock::tryLock(&subjectRegionLock, thread) != 0;
        if (!locked)
            sched_yield();
    }
    // The owner is recorded only when the lock was obtained, so another holder's mark is left
    // alone. It is cleared before the unlock below, while no other thread can have set it.
    if (locked)
        subjectRegionLockOwner = thread;
    crashPrintf("--- Attempting to dump core ---\n");
    CoreFileGenerator* generator = createCoreFileGenerator();
    bool written = false;
    // Each step runs only if the one before succeeded. getCoreFileName leaves the name in
    // logFileHandler.scratch, from which the messages and writeCore take it.
    if (generator != nullptr && generator->generateCore(thread, info, cap) &&
        theFuse != nullptr &&
        theFuse->getCoreFileName(logFileHandler.scratch, thread, info) != nullptr) {
        crashPrintf("    Trying '%s'\n", logFileHandler.scratch);
        written = generator->writeCore(logFileHandler.scratch);
        crashPrintf(written ? "    (Success writing to '%s')\n" : "    (Failure writing to '%s')\n",
                    logFileHandler.scratch);
    }
    if (locked) {
        subjectRegionLockOwner = nullptr;
        SpinLock::unlock(&subjectRegionLock, thread);
    }
    const char* notice = written ? "(core dumped)\n" : "(core dump failed!)\n";
    // Written straight to descriptor 2, so the notice does not depend on crashReportOutput as
    // crashPrintf does.
    if (write(2, notice, strlen(notice)) < 0) {
        // Standard error is gone: the log still tells.
    }
    crashPrintf(written ? "--- Core dump succeeded ---\n" : "--- Core dump failed ---\n");
    delete generator;
}

void CrashCatch::reportCrash()
{
    if (!enterReport())
        return;
    writeReportHeader();
    // Before the subject is ready only the header and the end line are written.
    if (subjectReady != 0) {
        ThreadContext* thread = dumpThreads();
        dumpLastSyscalls(thread);
        printTargetStackBacktrace();
        dumpVMAs();
        dumpIntegerARB(thread);
        // This entry has no host signal context, hence the null state; the register, target code
        // and block sections of the signal path are left out too.
        dumpSubjectFrameStack(thread, nullptr);
        dumpSubjectMemoryMaps();
    }
    crashPrintf("--- END CRASH REPORT ---\n");
}

void CrashCatch::catchSignals(int hostSignal, siginfo_t* info, ExceptionState* state)
{
    // The translated number is used from here on: for the report, the other threads and the final
    // re-delivery.
    const int signo = subjectSignalOf(hostSignal);
    if (!enterReport()) {
        // A fault inside the report itself: end at once.
        Utility::raiseWithDefaultAction(signo);
        _exit(255);
    }
    if (subjectReady != 0 && threadManager != nullptr) {
        int sent = signo;
        threadManager->forEachThreadWhileCrashing(signalOtherThread, &sent);
        // Yields 10000 times to give the signalled threads a chance to act; nothing here confirms
        // that they did.
        for (int i = 0; i < kYieldsForOtherThreads; ++i)
            sched_yield();
    }
    const uint64_t ip = savedHostIp(state);
    // Goes through logFileHandler directly because its result sets the flag that crashPrintf
    // depends on. If this write fails, the later sections stay silent.
    crashReportOutput = logFileHandler.printf(
        "[%d] Crash caught, signal %s (%d) at ip %p,\n\tfaulting address %p, si_code %d.\n",
        int(Utility::getThreadId()), signalName(signo), signo,
        reinterpret_cast<void*>(uintptr_t(ip)), info != nullptr ? info->si_addr : nullptr,
        info != nullptr ? info->si_code : 0);
    writeReportHeader();
    if (subjectReady == 0) {
        reportUnexpectedEnd();
        if (Utility::raiseWithDefaultAction(signo) != 0)
            crashPrintf("Unable to early resend signal(%d), exiting", errno);
        exit(255);
    }
    ThreadContext* thread = dumpThreads();
    // Stands outside the crashReportOutput test, so a failed log does not prevent the core. It
    // also comes before the long dumps: a fault in one of them re-enters catchSignals, which ends
    // the process at once, and the core is written by then.
    if (thread != nullptr && info != nullptr)
        writeCoreFile(thread, info);
    if (crashReportOutput != 0) {
        dumpLastSyscalls(thread);
        if (state != nullptr)
            dumpTargetRegisters(state);
        printTargetStackBacktrace();
        dumpVMAs();
        if (ip != 0)
            dumpTargetCode(ip);
        dumpIntegerARB(thread);
        dumpSubjectFrameStack(thread, state);
        if (state != nullptr)
            dumpBlockAtIp(thread, state);
        dumpSubjectMemoryMaps();
        crashPrintf("---\n\tPlease return the whole of this output to %s.\n", kSupport);
        // A positive si_code means the kernel raised the signal for a fault, which is reported as
        // an unexpected end. Signals sent by kill or tgkill carry zero or a negative code and are
        // reported as received.
        if (info != nullptr && info->si_code > 0)
            reportUnexpectedEnd();
        else
            reportSignalReceived(HELIART_REPORT_STATE(), signalName(signo), signo);
    }
    // Must come after writeCoreFile, which reads the same limit and writes nothing when it is 0,
    // and before endBySignal, whose default action could otherwise make the kernel dump the
    // translator itself.
    if (!ALLOW_NATIVE_COREDUMPS) {
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_CORE, &none) != 0)
            crashPrintf("Unable to forcefully prevent translator core dumping - %d", errno);
    }
    endBySignal(signo);
}
