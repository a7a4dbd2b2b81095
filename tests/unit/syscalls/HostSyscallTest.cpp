// The host-call wrappers: a pending subject signal stops the call before it is made, the
// wrappers' `sc` sites are the known fault sites the signal path looks for, a host signal at a
// blocked call finds the thread there, and the plain wrappers keep the host's answers.
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLayer.h"

#include "fuse/Slinux/SyscallEntryServices.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "utility/CondVar.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Checks the wrappers that make host calls for a subject thread, the instruction addresses
// registered for them, and the hooks that start-up installs. A signal already flagged in the
// ThreadContext must end an interruptible call with EINTR before the host sees it. For a signal
// that arrives later, the handler in this file looks up the interrupted address in
// KnownFaultSiteTable and, at an `sc`, lets skipInterruptedHostSyscall finish the call. That
// lookup works only after the sites have been registered. The wrappers report an error as a
// positive errno beside a separate flag.
constexpr uint64_t kHostRead = 3;
constexpr uint32_t kScInstruction = 0x44000002;  // sc

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};

// What is still in the pipe (non-blocking read of at most 16 bytes).
std::string drain(int fd)
{
    // The flag stays on the pipe after this call, so a later read that is meant to block would no
    // longer do so.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[16];
    ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

TEST(InterruptibleHostSyscall, APendingSignalStopsTheReadBeforeTheHostCall)
{
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "abc", 3), 3);
    ThreadContext t(false);
    t.signalPending = 1;
    t.inTranslator = 1;
    // This starts at the opposite of the value checked below, so the check shows that the wrapper
    // sets it even when it makes no host call.
    t.outsideTranslatedCode = 0;
    char buffer[8] = {};
    uint64_t result = 0;
    bool isError = false;
    uint64_t returned = interruptibleHostSyscall3(&result, &isError, &t, kHostRead,
                                                  uint64_t(p.fds[0]), uint64_t(buffer), 3);
    EXPECT_EQ(returned, uint64_t(EINTR));
    EXPECT_EQ(result, uint64_t(EINTR));
    EXPECT_TRUE(isError);
    EXPECT_EQ(t.restartSyscall, 0) << "whether the x86 call runs again is the return's choice";
    EXPECT_EQ(t.inTranslator, 1) << "signals stay deferred";
    EXPECT_EQ(t.outsideTranslatedCode, 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(drain(p.fds[0]), "abc") << "no host read was made";
}

TEST(InterruptibleHostSyscall, WithoutASignalTheCallIsMadeAndSignalsAreDeferredAgain)
{
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "abc", 3), 3);
    ThreadContext t(false);
    t.inTranslator = 1;
    char buffer[8] = {};
    uint64_t result = 0;
    // Starts as true, so the check below shows that the wrapper clears the flag on success.
    bool isError = true;
    interruptibleHostSyscall3(&result, &isError, &t, kHostRead, uint64_t(p.fds[0]),
                              uint64_t(buffer), 8);
    EXPECT_FALSE(isError);
    EXPECT_EQ(result, 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(t.restartSyscall, 0);
    EXPECT_EQ(t.inTranslator, 1);
    // A host failure comes back with its errno.
    interruptibleHostSyscall3(&result, &isError, &t, kHostRead, 999, uint64_t(buffer), 8);
    EXPECT_TRUE(isError);
    EXPECT_EQ(result, uint64_t(EBADF));
}

TEST(InterruptibleHostSyscall, PreadWithAPendingSignalReadsNothing)
{
    char path[] = "/tmp/heliart-preadXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    ThreadContext t(false);
    char buffer[8] = {};
    bool isError = false;
    t.signalPending = 1;
    EXPECT_EQ(interruptibleHostPread64(&t, &isError, fd, buffer, 4, 2), uint64_t(EINTR));
    EXPECT_TRUE(isError);
    EXPECT_EQ(t.restartSyscall, 0);
    EXPECT_EQ(buffer[0], 0);
    t.signalPending = 0;
    // The same call with the flag cleared: four bytes from offset 2 are "2345", and the zeroed
    // rest of the buffer ends the string.
    EXPECT_EQ(interruptibleHostPread64(&t, &isError, fd, buffer, 4, 2), 4u);
    EXPECT_FALSE(isError);
    EXPECT_STREQ(buffer, "2345");
    // Writing "ab" at offset 8 turns the file into "01234567ab", so four bytes from offset 6 are
    // "67ab".
    EXPECT_EQ(interruptibleHostPwrite64(&t, &isError, fd, "ab", 2, 8), 2u);
    EXPECT_EQ(interruptibleHostPread64(&t, &isError, fd, buffer, 4, 6), 4u);
    EXPECT_STREQ(buffer, "67ab");
    close(fd);
}

// The code address behind a 64-bit PowerPC (ELFv1) function pointer: its descriptor's first word.
template <typename F>
uint64_t entryOf(F* function)
{
    return *reinterpret_cast<const uint64_t*>(reinterpret_cast<const void*>(function));
}

TEST(InterruptibleHostSyscall, TheFaultSitesAreTheWrappersScAndTheNextInstruction)
{
    ASSERT_TRUE(registerInterruptibleSyscallSites());
    ASSERT_TRUE(registerInterruptibleSyscallSites()) << "a second registration is harmless";
    const uint64_t entries[7] = {
        entryOf(&interruptibleHostSyscall0), entryOf(&interruptibleHostSyscall1),
        entryOf(&interruptibleHostSyscall2), entryOf(&interruptibleHostSyscall3),
        entryOf(&interruptibleHostSyscall4), entryOf(&interruptibleHostSyscall5),
        entryOf(&interruptibleHostSyscall6)};
    const InterruptibleSyscallSite* sites = interruptibleSyscallSites();
    for (int i = 0; i < 7; ++i) {
        const uint64_t sc = sites[i].syscallInstruction;
        // The `sc` must lie after its wrapper's entry and within 512 bytes of it, which ties site
        // i to the wrapper with i arguments.
        EXPECT_GT(sc, entries[i]) << i;
        EXPECT_LT(sc, entries[i] + 512) << "inside wrapper " << i;
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(sc), kScInstruction) << i;
        // PowerPC instructions are four bytes long.
        EXPECT_EQ(sites[i].nextInstruction, sc + 4) << i;
        // 99 is neither expected kind, so a lookup that left the variable alone would be noticed.
        uint32_t kind = 99;
        EXPECT_TRUE(KnownFaultSiteTable::find(sc, &kind));
        EXPECT_EQ(kind, uint32_t(KnownFaultSiteTable::kInterruptibleSyscall));
        EXPECT_TRUE(KnownFaultSiteTable::find(sc + 4, &kind));
        EXPECT_EQ(kind, uint32_t(KnownFaultSiteTable::kAfterInterruptibleSyscall));
    }
    int kind2 = 0, kind3 = 0;
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries; ++i) {
        const KnownFaultSite& site = KnownFaultSiteTable::entries()[i];
        // An address of 0 marks a slot that is not in use.
        if (site.address == 0)
            continue;
        kind2 += site.kind == KnownFaultSiteTable::kInterruptibleSyscall;
        kind3 += site.kind == KnownFaultSiteTable::kAfterInterruptibleSyscall;
    }
    // The wait's look at its flag (three instructions) and its `sc`, and the one after.
    const InterruptibleWaitSite wait = interruptibleWaitSite();
    EXPECT_EQ(wait.syscallInstruction, wait.checkInstruction + 12);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(wait.syscallInstruction), kScInstruction);
    EXPECT_EQ(wait.nextInstruction, wait.syscallInstruction + 4);
    // Seven wrapper `sc` instructions, plus the wait's addresses at offsets 0, 4, 8 and 12 from
    // its check, make 11. Entries added twice by the repeated registration would push the count
    // higher.
    EXPECT_EQ(kind2, 7 + 4);
    EXPECT_EQ(kind3, 7 + 1);
}

TEST(InterruptibleHostSyscall, ASkippedCallAnswersEintrWhetherMadeOrNot)
{
    // CR0.SO set: the kernel cut the call short and set up a rerun; clear: never made. Either
    // way the call answers EINTR and the x86 call's restart is left to its return.
    for (uint64_t cr : {0x10000000u, 0x00000000u, 0xe0000000u, 0x0fffffffu}) {
        ThreadContext t(false);
        ucontext_t context;
        memset(&context, 0, sizeof context);
        // On 64-bit PowerPC Linux, gp_regs[3] is r3, which carries the call's result, entry 32 is
        // the address of the next instruction, and entry 38 is the condition register.
        context.uc_mcontext.gp_regs[3] = 0x1234;
        context.uc_mcontext.gp_regs[32] = 0x200000001000u;
        context.uc_mcontext.gp_regs[38] = cr;
        skipInterruptedHostSyscall(&t, &context);
        EXPECT_EQ(t.hostSyscallFailed, 0) << std::hex << cr;
        EXPECT_EQ(t.restartSyscall, 0) << std::hex << cr;
        EXPECT_EQ(context.uc_mcontext.gp_regs[3], uint64_t(EINTR)) << std::hex << cr;
        // CR0.SO is how the kernel reports a failed call, and the wrapper reads it after the `sc`.
        // Only that bit may change: 0xe0000000 becomes 0xf0000000, and 0x0fffffff becomes
        // 0x1fffffff.
        EXPECT_EQ(context.uc_mcontext.gp_regs[38], cr | 0x10000000u) << std::hex << cr;
        // Moved on by one instruction, so the `sc` is not executed on return from the signal.
        EXPECT_EQ(context.uc_mcontext.gp_regs[32], 0x200000001004u);
    }
}

// A thread blocked in a wrapper's read of an empty pipe, and a host signal sent to it.
struct BlockedReader {
    ThreadContext* thread = nullptr;
    int fd = -1;
    // Also serves as the start signal: it stays 0 until the reader thread has stored its id.
    volatile int32_t tid = 0;
    uint64_t result = 0;
    bool isError = false;
};

// A signal handler gets no argument of the test's choosing, so it finds the reader through this
// global. It has to be set before the first signal is sent.
BlockedReader* reader = nullptr;
volatile int handlerRuns = 0;
volatile int siteKindSeen = -1;

void atHostSignal(int, siginfo_t*, void* raw)
{
    ucontext_t* context = static_cast<ucontext_t*>(raw);
    uint32_t kind;
    // At the `sc` the call has not been made or is set to run again, so it must be skipped. At the
    // instruction after it the host has already answered, and that answer stands.
    if (KnownFaultSiteTable::find(context->uc_mcontext.gp_regs[32], &kind)) {
        siteKindSeen = int(kind);
        // What the signal path does at these sites.
        if (kind == KnownFaultSiteTable::kInterruptibleSyscall)
            skipInterruptedHostSyscall(reader->thread, context);
        // The handler leaves the thread as it must be when the wrapper returns, with signals
        // deferred again.
        reader->thread->inTranslator = 1;
    }
    // Counted for every signal, also one that found no site, because the sender waits for this
    // number to change before it sends the next.
    handlerRuns = handlerRuns + 1;
}

void* readBlocking(void* arg)
{
    BlockedReader* r = static_cast<BlockedReader*>(arg);
    char buffer[4];
    // The id must be published before the read: once blocked, the thread could not tell anyone
    // where to send the signal.
    r->tid = Utility::getThreadId();
    interruptibleHostSyscall3(&r->result, &r->isError, r->thread, kHostRead, uint64_t(r->fd),
                              uint64_t(buffer), sizeof buffer);
    return nullptr;
}

TEST(InterruptibleHostSyscall, AHostSignalFindsABlockedReaderAtItsSite)
{
    ASSERT_TRUE(registerInterruptibleSyscallSites());
    Pipe p;
    ThreadContext t(false);
    BlockedReader r;
    r.thread = &t;
    r.fd = p.fds[0];
    reader = &r;
    struct sigaction action, old;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = &atHostSignal;
    // Without SA_RESTART the kernel ends a blocked read with EINTR; with it, the read would be run
    // again after the handler.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &readBlocking, &r), 0);
    while (r.tid == 0)
        sched_yield();
    // A signal that comes before the thread stands at the site finds nothing; the next one will.
    for (int attempt = 0; attempt < 10000 && siteKindSeen < 0; ++attempt) {
        // One signal is in flight at a time. The count is taken before sending, so a handler that
        // runs at once is not missed.
        int before = handlerRuns;
        Utility::signalThread(r.tid, SIGUSR1);
        while (handlerRuns == before)
            sched_yield();
    }
    // Were the thread still blocked, this byte would end its read (and the checks below fail).
    ASSERT_EQ(write(p.fds[1], "z", 1), 1);
    pthread_join(thread, nullptr);
    // The old action returns only after the join, when no reader is left that could still receive
    // SIGUSR1.
    sigaction(SIGUSR1, &old, nullptr);

    ASSERT_TRUE(siteKindSeen == 2 || siteKindSeen == 3) << siteKindSeen;
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.result, uint64_t(EINTR));
    EXPECT_EQ(t.restartSyscall, 0);
    EXPECT_EQ(drain(p.fds[0]), "z") << "the read took nothing";
}

TEST(HostSyscallWrappers, LseekOnAPipeFailsAndLeavesThePositionAlone)
{
    Pipe p;
    // A recognisable value: a wrapper that stored a result in spite of the failure would overwrite
    // it.
    int64_t position = 0x5a5a;
    bool isError = false;
    EXPECT_EQ(hostLseek(&isError, p.fds[0], 0, &position, SEEK_CUR), uint64_t(ESPIPE));
    EXPECT_TRUE(isError);
    EXPECT_EQ(position, 0x5a5a);

    char path[] = "/tmp/heliart-lseekXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    // Three bytes before the end of ten is position 7. It comes back through the pointer, while
    // the return value is 0 for success.
    EXPECT_EQ(hostLseek(&isError, fd, -3, &position, SEEK_END), 0u);
    EXPECT_FALSE(isError);
    EXPECT_EQ(position, 7);
    // Asks the host directly, so the file's own offset is checked and not just the reported one.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7);
    close(fd);
}

TEST(HostSyscallWrappers, TruncateAndStatfsKeepTheHostsAnswers)
{
    char path[] = "/tmp/heliart-truncXXXXXX";
    // This file keeps its name until the end of the test, because hostTruncate and hostStatfs64
    // find it by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    bool isError = true;
    EXPECT_EQ(hostTruncate(&isError, path, 100), 0u);
    EXPECT_FALSE(isError);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 100);
    EXPECT_EQ(hostFtruncate(&isError, fd, 10), 0u);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 10);
    // The length must reach the host as a negative 64-bit value to be refused.
    EXPECT_EQ(hostFtruncate(&isError, fd, -1), uint64_t(EINVAL));
    EXPECT_TRUE(isError);
    EXPECT_EQ(hostTruncate(&isError, "/nonexistent/heliart", 1), uint64_t(ENOENT));

    struct statfs64 byPath, byDescriptor;
    EXPECT_EQ(hostStatfs64(&isError, path, sizeof byPath, &byPath), 0u);
    EXPECT_FALSE(isError);
    EXPECT_EQ(hostFstatfs64(&isError, fd, sizeof byDescriptor, &byDescriptor), 0u);
    // Path and descriptor name the same file, so both answers must describe the same file system.
    EXPECT_EQ(byPath.f_type, byDescriptor.f_type);
    EXPECT_EQ(byPath.f_bsize, byDescriptor.f_bsize);
    EXPECT_EQ(hostFstatfs64(&isError, 999, sizeof byDescriptor, &byDescriptor), uint64_t(EBADF));
    close(fd);
    unlink(path);
}

TEST(SyscallLayer, StartUpFillsTheLowerLayersHooks)
{
    // Called in each test that depends on it, so that either can run alone.
    installSyscallLayer();
    EXPECT_EQ(syscallDispatcher(), &SyscallHandler::dispatchSyscall);
    EXPECT_NE(interruptibleFutexWait(), nullptr);
    uint32_t kind = 0;
    EXPECT_TRUE(KnownFaultSiteTable::find(interruptibleSyscallSites()[4].syscallInstruction,
                                          &kind));
}

TEST(SyscallLayer, APendingSubjectSignalInterruptsAConditionWaitAtOnce)
{
    installSyscallLayer();
    CondVar cv;
    ThreadContext t(false);
    t.signalPending = 1;
    t.outsideTranslatedCode = 0;
    uint32_t mutex = 0;
    // The wait is entered with the lock held and must return with it held, also when it is
    // interrupted. The mutex is therefore 1 afterwards, and the second wait needs no new lock.
    SimpleSpinLock::lock(&mutex);
    EXPECT_EQ(LinuxCondVar::wait(&cv, &t, &mutex, nullptr, nullptr, true, true), EINTR);
    EXPECT_EQ(mutex, 1u);
    EXPECT_EQ(cv.wokenSequence, 0u) << "no wake-up consumed";
    EXPECT_EQ(t.outsideTranslatedCode, 1);
    // Without a signal the sleep is a real FUTEX_WAIT: it times out.
    t.signalPending = 0;
    // 1000 * 1000 nanoseconds is one millisecond. Nobody signals the condition, so only this
    // timeout can end the sleep.
    struct timespec timeout = {0, 1000 * 1000};
    EXPECT_EQ(LinuxCondVar::wait(&cv, &t, &mutex, &timeout, nullptr, true, true), ETIMEDOUT);
}

} // namespace
