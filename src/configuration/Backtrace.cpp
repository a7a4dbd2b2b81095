// Backtraces of the translator's own stack.
#include "configuration/Backtrace.h"

#include "errorManager/tamber/LogFileHandler.h"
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

// Appends to a bounded text; a piece that does not fit whole is dropped, so nothing is ever
// written past the buffer and the text stays terminated.
struct BoundedText {
    char* buffer;
    size_t size;
    size_t length;

    void append(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (size == 0 || length >= size - 1)
            return;
        va_list args;
        va_start(args, format);
        int written = vsnprintf(buffer + length, size - length, format, args);
        va_end(args);
        if (written < 0 || (size_t)written >= size - length)
            buffer[length] = '\0';
        else
            length += (size_t)written;
    }
};

void formatBacktrace(char* buffer, size_t size, int maxFrames)
{
    BoundedText text{buffer, size, 0};
    if (size > 0)
        buffer[0] = '\0';
    if (maxFrames > kBacktraceMaxFrames) {
        text.append("Limiting backtrace to %d frames.\n", kBacktraceMaxFrames);
        maxFrames = kBacktraceMaxFrames;
    }
    if (maxFrames < 0)
        maxFrames = 0;
    void* addresses[kBacktraceMaxFrames];
    int count = maxFrames > 0 ? backtrace(addresses, maxFrames) : 0;
    char** names = count > 0 ? backtrace_symbols(addresses, count) : nullptr;
    text.append("Obtained %u stack frames.\n", (unsigned)count);
    for (int i = 0; i < count; ++i) {
        if (names != nullptr)
            text.append("[%u] %s\n", (unsigned)i, names[i]);
        else
            text.append("[%u] %p\n", (unsigned)i, addresses[i]);
    }
    free(names);
}

void printBacktrace(int maxFrames)
{
    char* buffer = static_cast<char*>(malloc(kBacktraceTextSize));
    if (buffer == nullptr)
        return;
    formatBacktrace(buffer, kBacktraceTextSize, maxFrames);
    ssize_t ignored = write(2, buffer, strlen(buffer));
    (void)ignored;
    free(buffer);
}

// One unwinder at a time (the crash-report lock is held by the caller).
static volatile int unwindingThread;
static sigjmp_buf unwindJump;

static void faultDuringBacktrace(int)
{
    if (Utility::getThreadId() == unwindingThread)
        siglongjmp(unwindJump, 1);
    // Another thread faulted meanwhile: let it fault again until the handlers are restored.
    sched_yield();
}

static void writeRawAddresses(void* const* addresses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (addresses[i] != nullptr)
            logFileHandler.printf(" (%p)\n", addresses[i]);
    }
}

void printTargetStackBacktrace()
{
    constexpr int kFrames = 32;
    void* volatile addresses[kFrames];
    for (int i = 0; i < kFrames; ++i)
        addresses[i] = nullptr;
    char** volatile names = nullptr;
    volatile int count = 0;
    logFileHandler.printf("--- Target stack backtrace ---\n");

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
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    sigaction(SIGSEGV, &handler, &oldSegv);
    sigaction(SIGBUS, &handler, &oldBus);

    if (sigsetjmp(unwindJump, 1) != 0) {
        logFileHandler.printf("[ Warning, received fault during backtrace ]\n");
        writeRawAddresses(const_cast<void* const*>(addresses), kFrames);
    } else {
        count = backtrace(const_cast<void**>(addresses), kFrames);
        if (sigsetjmp(unwindJump, 1) != 0) {
            writeRawAddresses(const_cast<void* const*>(addresses), count);
        } else {
            names = backtrace_symbols(const_cast<void* const*>(addresses), count);
            if (names != nullptr) {
                for (int i = 0; i < count; ++i)
                    logFileHandler.printf("[%s]\n", names[i]);
            } else {
                writeRawAddresses(const_cast<void* const*>(addresses), count);
            }
        }
    }

    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    logFileHandler.printf("--- End of target stack backtrace ---\n\n");
    free(names);
}
