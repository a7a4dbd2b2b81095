// Backtraces of the translator's own stack.
#include "configuration/Backtrace.h"

#include "utility/BoundedText.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <execinfo.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void formatBacktrace(char* buffer, size_t size, int maxFrames)
{
    // A line that does not fit whole is dropped.
    BoundedText text(buffer, size);
    // The cap keeps backtrace() inside the fixed addresses array: a request for 80 frames writes
    // the notice, then at most 50 frames.
    if (maxFrames > kBacktraceMaxFrames) {
        text.appendWhole("Limiting backtrace to %d frames.\n", kBacktraceMaxFrames);
        maxFrames = kBacktraceMaxFrames;
    }
    if (maxFrames < 0)
        maxFrames = 0;
    void* addresses[kBacktraceMaxFrames];
    int count = maxFrames > 0 ? backtrace(addresses, maxFrames) : 0;
    // backtrace_symbols returns a single allocated block, so one free releases the strings too. It
    // is null on failure, and the loop then prints bare addresses.
    char** names = count > 0 ? backtrace_symbols(addresses, count) : nullptr;
    text.appendWhole("Obtained %u stack frames.\n", (unsigned)count);
    for (int i = 0; i < count; ++i) {
        if (names != nullptr)
            text.appendWhole("[%u] %s\n", (unsigned)i, names[i]);
        else
            text.appendWhole("[%u] %p\n", (unsigned)i, addresses[i]);
    }
    free(names);
}

void printBacktrace(int maxFrames)
{
    char* buffer = static_cast<char*>(malloc(kBacktraceTextSize));
    if (buffer == nullptr)
        return;
    formatBacktrace(buffer, kBacktraceTextSize, maxFrames);
    // Written straight to the descriptor, past the buffering of stdio.
    ssize_t ignored = write(2, buffer, strlen(buffer));
    (void)ignored;
    free(buffer);
}

// One unwinder at a time (the crash-report lock is held by the caller).
static volatile int unwindingThread;
// Set by sigsetjmp in printTargetStackBacktrace and jumped to by the handler, so it must be armed
// before anything there can fault.
static sigjmp_buf unwindJump;

// Returning from the handler runs the faulting instruction again, which is how another thread
// waits here. The unwinding thread would fault forever that way, so it jumps out instead.
static void faultDuringBacktrace(int)
{
    if (Utility::getThreadId() == unwindingThread)
        siglongjmp(unwindJump, 1);
    // Another thread faulted meanwhile: let it fault again until the handlers are restored.
    sched_yield();
}

static void writeRawAddresses(void* const* addresses, int count)
{
    // After a fault inside backtrace() the number of frames is unknown, so the caller passes all
    // 32 slots and the unfilled ones are skipped as null.
    for (int i = 0; i < count; ++i) {
        if (addresses[i] != nullptr)
            logThroughHooks(" (%p)\n", addresses[i]);
    }
}

void printTargetStackBacktrace()
{
    constexpr int kFrames = 32;
    // The array, names and count are volatile because they change after sigsetjmp and are read
    // after siglongjmp; ordinary locals could have lost their values by then.
    void* volatile addresses[kFrames];
    for (int i = 0; i < kFrames; ++i)
        addresses[i] = nullptr;
    char** volatile names = nullptr;
    volatile int count = 0;
    logThroughHooks("--- Target stack backtrace ---\n");

    // Set before the handlers are installed, since the handler compares against it.
    unwindingThread = Utility::getThreadId();
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_handler = faultDuringBacktrace;
    sigfillset(&handler.sa_mask);
    struct sigaction oldSegv;
    struct sigaction oldBus;
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    // A fault whose signal is blocked would end the process without reaching the handler.
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    sigaction(SIGSEGV, &handler, &oldSegv);
    sigaction(SIGBUS, &handler, &oldBus);

    // The nonzero second argument saves the signal mask. The jump restores it; otherwise the
    // signals blocked by the handler's full sa_mask would stay blocked and a second fault could
    // not be caught.
    if (sigsetjmp(unwindJump, 1) != 0) {
        logThroughHooks("[ Warning, received fault during backtrace ]\n");
        writeRawAddresses(const_cast<void* const*>(addresses), kFrames);
    } else {
        count = backtrace(const_cast<void**>(addresses), kFrames);
        // Arms the jump again now that count is known: a fault while naming the frames lands here
        // and writes just the count addresses found.
        if (sigsetjmp(unwindJump, 1) != 0) {
            writeRawAddresses(const_cast<void* const*>(addresses), count);
        } else {
            names = backtrace_symbols(const_cast<void* const*>(addresses), count);
            if (names != nullptr) {
                for (int i = 0; i < count; ++i)
                    logThroughHooks("[%s]\n", names[i]);
            } else {
                writeRawAddresses(const_cast<void* const*>(addresses), count);
            }
        }
    }

    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    logThroughHooks("--- End of target stack backtrace ---\n\n");
    // Still null if the fault came before the names were assigned, which free accepts.
    free(names);
}
