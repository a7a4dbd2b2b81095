// Reading host memory for the crash report without dying of a fault: a word the kernel cannot
// read is refused untouched, and the read itself runs under handlers of SIGSEGV and SIGBUS that
// jump back to the reader.
#include "interactiveTools/crashCatch/CrashCatch.h"

#include "platform/HostFaultInfo.h"
#include "utility/Utility.h"

#include <sched.h>
#include <setjmp.h>
#include <string.h>

namespace {

// One report at a time holds the crash-report lock, so one reader at a time uses these.
sigjmp_buf readerJump;
volatile int32_t readerThread = 0;

void faultWhileReading(int, siginfo_t*, void*)
{
    if (Utility::getThreadId() == readerThread)
        siglongjmp(readerJump, 1);
    // Another thread's fault: give the reader time, then let that thread fault again.
    sched_yield();
}

} // namespace

uint32_t CrashCatch::readWordSafely(bool* ok, uint64_t address)
{
    // The report runs in a signal handler: under qemu a host fault taken there (SIGBUS from a
    // file page past the file's end) never returns, so the handlers below are the last resort.
    *ok = false;
    const uintptr_t at = uintptr_t(address);
    if (!isHostWordReadable(reinterpret_cast<const void*>(at)) ||
        !isHostWordReadable(reinterpret_cast<const void*>(at + 3)))
        return 0;
    readerThread = Utility::getThreadId();
    struct sigaction catcher, oldSegv, oldBus;
    memset(&catcher, 0, sizeof catcher);
    catcher.sa_sigaction = faultWhileReading;
    catcher.sa_flags = SA_SIGINFO;
    sigfillset(&catcher.sa_mask);
    sigset_t faults, oldMask;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    sigprocmask(SIG_UNBLOCK, &faults, &oldMask);
    sigaction(SIGSEGV, &catcher, &oldSegv);
    sigaction(SIGBUS, &catcher, &oldBus);
    volatile uint32_t word = 0;
    if (sigsetjmp(readerJump, 0) == 0) {
        word = *reinterpret_cast<const volatile uint32_t*>(uintptr_t(address));
        *ok = true;
    }
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    readerThread = 0;
    return word;
}
