// The crash report read back from its log: which sections each entry writes, what the core-file
// lines say, and the frame stack, code and register dumps on memory the test lays out.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashReportState.h"

#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "errorManager/tamber/ReportOutputHandlers.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace {

// Reads with pread at an offset of its own, so the descriptor's shared file position does not move
// and later writes to the log carry on where they were. The loop stops at end of file and also on
// an error, in which case the text read so far is returned.
std::string readAll(int fd)
{
    std::string all;
    char buffer[1024];
    off_t at = 0;
    ssize_t got;
    while ((got = pread(fd, buffer, sizeof buffer, at)) > 0) {
        all.append(buffer, size_t(got));
        at += got;
    }
    return all;
}

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The log and standard error of this process (and of the children the death tests fork) go
// to two temporary files.
class CrashReport : public ::testing::Test {
protected:
    // Saves the process-wide globals and points the log at a temporary file. A child forked by
    // EXPECT_EXIT inherits both descriptors, which is how the parent can read afterwards what the
    // child wrote before it died. Tests that need the subject side of the report set subjectReady
    // themselves, because it starts at 0 here.
    void SetUp() override
    {
        log_ = tmpfile();
        errors_ = tmpfile();
        ASSERT_NE(log_, nullptr);
        ASSERT_NE(errors_, nullptr);
        savedLog_ = logFileHandler.descriptor;
        logFileHandler.descriptor = fileno(log_);
        savedDriver_ = crashReportDriver;
        savedManager_ = subjectDebugManager;
        savedStream_ = LOGFILE_STREAM;
        crashReportOutput = 1;
        subjectReady = 0;
    }
    // The old descriptor goes back before fclose, so the global log handler is not left holding
    // the number of a closed file. Closing a tmpfile also deletes it.
    void TearDown() override
    {
        logFileHandler.descriptor = savedLog_;
        crashReportDriver = savedDriver_;
        subjectDebugManager = savedManager_;
        LOGFILE_STREAM = savedStream_;
        subjectReady = 0;
        fclose(log_);
        fclose(errors_);
    }

    std::string log() const { return readAll(fileno(log_)); }
    // Without the emulator's own lines (under qemu-ppc64 it tells of the signal itself).
    std::string errors() const
    {
        std::string kept;
        const std::string all = readAll(fileno(errors_));
        // Walks the text line by line, newline included; a last line without a newline runs to the
        // end of the text. For "qemu: x\nab" the first piece is characters 0 to 7 and is dropped,
        // and the second, "ab", is kept.
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            if (all.compare(at, 5, "qemu:") != 0)
                kept += all.substr(at, end - at);
            at = end;
        }
        return kept;
    }
    // In a child: standard error into the errors file.
    void captureStandardError() const { dup2(fileno(errors_), 2); }
    // Hands the catcher a signal as the kernel would, with its code.
    static void deliverToCatcher(int signal, int code)
    {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = signal;
        info.si_code = code;
        // No machine context is passed, which is why the SIGABRT test expects the ip to be printed
        // as (nil).
        CrashCatch::catchSignals(signal, &info, nullptr);
    }

    FILE* log_ = nullptr;
    FILE* errors_ = nullptr;
    int savedLog_ = -1;
    void (*savedDriver_)() = nullptr;
    SubjectDebugManager* savedManager_ = nullptr;
    uint32_t savedStream_ = 0;
};

void setCoreLimit(rlim_t bytes)
{
    struct rlimit limit;
    // Lowers the hard limit along with the soft one, which an unprivileged process cannot raise
    // again. The callers therefore run it inside a death test child, where the change dies with
    // the process.
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_CORE, &limit);
}

// Gives the calling thread a registered context with a register block, reusing one that is already
// there. Nothing here frees it; the tests call it in children that are about to end.
ThreadContext* callerContext()
{
    if (threadManager == nullptr)
        threadManager = new ThreadManager();
    ThreadContext* t = threadManager->lookupCurrentContextUnlocked();
    if (t == nullptr) {
        t = new ThreadContext(false);
        t->allocateRegisterBlock();
        threadManager->setContextForCaller(t);
    }
    return t;
}

TEST_F(CrashReport, NoReportBeforeTheDebugManagerExists)
{
    CrashCatch::install();
    subjectDebugManager = nullptr;
    // The child reaches _exit(0) only if finishErrorReport returns, so the expected code also
    // checks that reporting does not end the process. _exit skips the exit handlers and stdio
    // buffers copied from the parent.
    EXPECT_EXIT(
        {
            captureStandardError();
            finishErrorReport();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(log().find("CRASH REPORT"), std::string::npos) << log();
    // The notice still tells the user.
    EXPECT_NE(errors().find("[Error: 0013]"), std::string::npos) << errors();
}

TEST_F(CrashReport, BeforeTheSubjectIsReadyOnlyTheHostSide)
{
    CrashCatch::install();
    // The address is merely something that is not null; no debug manager lives there. This holds
    // as long as the report does not use the object while subjectReady is 0.
    subjectDebugManager = reinterpret_cast<SubjectDebugManager*>(&savedStream_);
    EXPECT_EXIT(
        {
            finishErrorReport();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = log();
    // Each heading is searched for on its own, so the order of the sections is not checked here.
    const char* present[] = {"\n--- CRASH REPORT ---\n", "\tCrash time: ",
                             "\n--- heliart information ---\n", "--- Start of custom settings ---",
                             "--- Arguments ---", "--- Environment ---",
                             "--- End of environment ---\n\n", "--- END CRASH REPORT ---\n"};
    for (const char* p : present)
        EXPECT_NE(text.find(p), std::string::npos) << p << " in\n" << text;
    const char* absent[] = {"--- Thread Dump ---", "--- VMAs ---", "--- Subject Frame Stack ---",
                            "--- Start of subject memory maps ---"};
    for (const char* a : absent)
        EXPECT_EQ(text.find(a), std::string::npos) << a;
}

// One row per log destination: a label for failure messages, the value put in LOGFILE_STREAM, and
// whether the variable's value may appear in the dump.
struct EnvironmentCase {
    const char* what;
    uint32_t stream;
    bool valueShown;
};

TEST_F(CrashReport, TheSharedLogGetsNamesWithoutValues)
{
    setenv("CRASH_REPORT_SECRET", "hunter2", 1);
    const EnvironmentCase cases[] = {
        {"per-process log", LOG_TO_PROCESS_FILE, true},
        {"shared log", LOG_TO_SHARED_FILE, false},
    };
    for (const EnvironmentCase& c : cases) {
        // Truncating does not move the file offset, so writes through it then land after a run of
        // zero bytes. The checks below search instead of comparing the whole text, and std::string
        // does not stop at a zero byte.
        ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
        LOGFILE_STREAM = c.stream;
        CrashCatch::dumpArgumentsAndEnvironment();
        const std::string text = log();
        // Three checks per row: the full NAME=value line, the value anywhere in the text, and the
        // name. For the shared log valueShown is false, so the first two both require absence,
        // while the name must appear in either case.
        EXPECT_EQ(text.find("CRASH_REPORT_SECRET=hunter2\n") != std::string::npos, c.valueShown)
            << c.what;
        EXPECT_EQ(text.find("hunter2") == std::string::npos, !c.valueShown) << c.what;
        EXPECT_NE(text.find("CRASH_REPORT_SECRET"), std::string::npos) << c.what;
    }
    unsetenv("CRASH_REPORT_SECRET");
}

TEST_F(CrashReport, ASignalSentByAProcessEndsWithTheSignalNoticeAndNoCoreAtLimitZero)
{
    // The block must not return, since a death test whose statement completes counts as a failure.
    // The catcher has to end the child with the same signal it was handed. The context and
    // subjectReady = 1 are set up first so that the report goes on to the thread dump.
    EXPECT_EXIT(
        {
            captureStandardError();
            callerContext();
            subjectReady = 1;
            setCoreLimit(0);
            deliverToCatcher(SIGABRT, SI_USER);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const std::string text = log();
    EXPECT_NE(text.find("Crash caught, signal SIGABRT (6) at ip (nil)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("--- Thread Dump ---"), std::string::npos);
    EXPECT_NE(text.find("Please return the whole of this output to Orvane Support."),
              std::string::npos);
    // With the core limit at 0 the log must not even mention an attempt. The signal path also
    // leaves out the closing marker that finishErrorReport writes in the earlier test.
    EXPECT_EQ(text.find("dump core"), std::string::npos);
    EXPECT_EQ(text.find("--- END CRASH REPORT ---"), std::string::npos);
    const std::string err = errors();
    EXPECT_NE(err.find("[Error: 0001] Process received signal SIGABRT (6)."), std::string::npos)
        << err;
    EXPECT_EQ(err.find("[Error: 0013]"), std::string::npos) << err;
    EXPECT_EQ(err.find("core"), std::string::npos) << err;
}

TEST_F(CrashReport, AKernelSignalEndsWithTheTerminationNoticeAndTriesTheCore)
{
    // Differs from the SIGABRT test in two inputs: SEGV_MAPERR is a code the kernel sets for a
    // fault, where SI_USER marks a signal sent by a process, and the limit is 1 << 20, or 1048576
    // bytes, instead of 0.
    EXPECT_EXIT(
        {
            captureStandardError();
            callerContext();
            subjectReady = 1;
            setCoreLimit(1 << 20);
            deliverToCatcher(SIGSEGV, SEGV_MAPERR);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string text = log();
    EXPECT_NE(text.find("--- Attempting to dump core ---\n"), std::string::npos) << text;
    // No process object here: no name, so the attempt fails and says so.
    EXPECT_NE(text.find("--- Core dump failed ---\n"), std::string::npos) << text;
    const std::string err = errors();
    EXPECT_NE(err.find("(core dump failed!)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[Error: 0013]"), std::string::npos) << err;
}

TEST_F(CrashReport, BeforeTheSubjectIsReadyTheSignalPathEndsEarly)
{
    // subjectReady is still 0 from SetUp and no context is made for the thread. The log must hold
    // the host side, such as the environment, and stop short of the thread dump, while the process
    // still dies of the signal.
    EXPECT_EXIT(
        {
            captureStandardError();
            deliverToCatcher(SIGBUS, BUS_ADRERR);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    const std::string text = log();
    EXPECT_NE(text.find("--- Environment ---"), std::string::npos) << text;
    EXPECT_EQ(text.find("--- Thread Dump ---"), std::string::npos) << text;
    EXPECT_NE(errors().find("[Error: 0013]"), std::string::npos) << errors();
}

TEST_F(CrashReport, AFaultInsideTheReportEndsTheProcessAtOnce)
{
    // The second entry comes from the thread that already holds the report lock. A catcher that
    // waited for the lock would hang here, and one that started over would write the heading
    // twice; the count of 1 below rules that out.
    EXPECT_EXIT(
        {
            CrashCatch::reportCrash();  // holds the lock from here on
            deliverToCatcher(SIGSEGV, SEGV_MAPERR);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(countOf(log(), "--- CRASH REPORT ---"), 1);
}

TEST_F(CrashReport, TheTargetCodeDumpNeedsAnIpOf64OrMore)
{
    // The dump begins 64 bytes before the ip, so for 32 the start would fall below address zero.
    // The two heading lines are still written, with nothing between them.
    CrashCatch::dumpTargetCode(32);
    EXPECT_EQ(log(), "--- Target disassembly to point of crash ---\n"
                     "--- End of target disassembly ---\n\n");
    ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
    // Seventeen words let the dump run from ip - 64 to ip without leaving the array: 16
    // instructions of 4 bytes before the crash point, then the one at it. With ip at words[16],
    // the first line must be words[0] and the last words[16].
    static const uint32_t words[17] = {0x38600001, 0x7c0802a6, 0, 0, 0, 0, 0, 0, 0,
                                       0,          0,          0, 0, 0, 0, 0, 0x4e800020};
    const uint64_t ip = uint64_t(uintptr_t(&words[16]));
    CrashCatch::dumpTargetCode(ip);
    const std::string text = log();
    // Neither heading contains a colon followed by a space, so this counts the instruction lines.
    EXPECT_EQ(countOf(text, ": "), 17) << text;
    char first[64];
    snprintf(first, sizeof first, "%p: 38 60 00 01\n", static_cast<const void*>(&words[0]));
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find(": 4e 80 00 20\n--- End of target disassembly"), std::string::npos);
}

// Frames laid out in a page at a fixed subject address, each [next frame pointer, return
// address] in little-endian words.
class FrameStack : public CrashReport {
protected:
    static constexpr uint32_t kBase = 0x07300000;
    void SetUp() override
    {
        CrashReport::SetUp();
        // MAP_FIXED_NOREPLACE makes the call fail if something already occupies the range, where
        // MAP_FIXED would silently replace it. The assertion below catches that, and also a kernel
        // that treats the address as a hint and maps elsewhere.
        page_ = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(uintptr_t(kBase)), 65536,
                                           PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                           -1, 0));
        ASSERT_EQ(page_, reinterpret_cast<uint8_t*>(uintptr_t(kBase)));
        // Enters the range in the mapper's own page map as readable and writable, in addition to
        // the kernel mapping made above. Both have to be undone in TearDown.
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(nullptr, kBase, 65536,
                                                                 PROT_READ | PROT_WRITE, 0);
        RangeMemoryManager::reset();
        thread_ = new ThreadContext(false);
        thread_->allocateRegisterBlock();
        // The stack pointer sits at the base of the page, below the frames the tests lay out from
        // kBase + 0x100 upwards.
        storeRegisterSlot(thread_->registerBlock, REG_ESP, kBase);
    }
    void TearDown() override
    {
        // The page map entry goes before the memory itself, so the map does not describe an
        // address range that is already unmapped.
        MultiRangePosixMemoryMapper::clearPageRanges(kBase, 65536);
        munmap(page_, 65536);
        CrashReport::TearDown();
    }
    void frame(uint32_t at, uint32_t next, uint32_t returnAddress)
    {
        // Writes byte by byte, so the layout does not depend on the host's byte order. A next
        // pointer of 0x07300200 with return address 0x08048111 becomes 00 02 30 07 11 81 04 08.
        // There is no range check: the frame's 8 bytes must lie inside the 65536-byte mapping.
        const uint8_t bytes[8] = {uint8_t(next),         uint8_t(next >> 8),
                                  uint8_t(next >> 16),   uint8_t(next >> 24),
                                  uint8_t(returnAddress), uint8_t(returnAddress >> 8),
                                  uint8_t(returnAddress >> 16), uint8_t(returnAddress >> 24)};
        memcpy(page_ + (at - kBase), bytes, sizeof bytes);
    }
    uint8_t* page_ = nullptr;
    ThreadContext* thread_ = nullptr;
};

TEST_F(FrameStack, AChainEndingInZeroStopsWithoutTheCorruptNote)
{
    // The third frame's zero link ends the walk after its own return address has been printed, so
    // three frames give three lines.
    frame(kBase + 0x100, kBase + 0x200, 0x08048111);
    frame(kBase + 0x200, kBase + 0x300, 0x08048222);
    frame(kBase + 0x300, 0, 0x08048333);
    storeRegisterSlot(thread_->registerBlock, REG_EBP, kBase + 0x100);
    CrashCatch::dumpSubjectFrameStack(thread_, nullptr);
    const std::string text = log();
    EXPECT_NE(text.find("#1: 0x8048111\n#2: 0x8048222\n#3: 0x8048333\n"
                        "--- End of subject stack dump ---"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("corrupt"), std::string::npos);
}

TEST_F(FrameStack, AnEndlessChainStopsAfterFrame100)
{
    // The frame links to itself, so neither a zero link nor an unreadable address would ever end
    // the walk. The limit on the number of frames has to do it, and the same return address is
    // printed 100 times.
    frame(kBase + 0x100, kBase + 0x100, 0x08048111);
    storeRegisterSlot(thread_->registerBlock, REG_EBP, kBase + 0x100);
    CrashCatch::dumpSubjectFrameStack(thread_, nullptr);
    const std::string text = log();
    EXPECT_NE(text.find("#100: 0x8048111\n--- End"), std::string::npos) << text;
    EXPECT_EQ(text.find("#101:"), std::string::npos);
}

TEST_F(FrameStack, AnUnreadableFrameEndsTheChainWithTheCorruptNote)
{
    // The link is 0x07310040, which is 0x40 past the end of the 65536-byte region. The first frame
    // is readable and its return address is still printed; the note belongs to line #2, where the
    // walk tries to follow the link.
    frame(kBase + 0x100, kBase + 0x10000 + 0x40, 0x08048111);
    storeRegisterSlot(thread_->registerBlock, REG_EBP, kBase + 0x100);
    CrashCatch::dumpSubjectFrameStack(thread_, nullptr);
    const std::string text = log();
    EXPECT_NE(text.find("#1: 0x8048111\n#2: "), std::string::npos) << text;
    EXPECT_NE(text.find(" (corrupt frame, aborting backtrace)\n--- End"), std::string::npos)
        << text;
}

TEST_F(CrashReport, TheRegisterDumpShowsEveryRegisterAndThirtyThreeStackWords)
{
    // Each word holds its own index in the low half, so a printed value tells which element was
    // read.
    static uint64_t stack[40];
    for (unsigned i = 0; i < 40; ++i)
        stack[i] = 0x1111111100000000ull + i;
    ExceptionState state;
    memset(&state, 0, sizeof state);
    for (int n = 0; n < 32; ++n)
        state.uc_mcontext.gp_regs[n] = 0x100u + unsigned(n);
    // The window of 128 bytes either side is 16 words each way plus the word at the pointer, 33 in
    // all. From stack[20] it covers stack[4] to stack[36], inside the 40 elements. This replaces
    // the filler value the loop put in r1.
    state.uc_mcontext.gp_regs[1] = uint64_t(uintptr_t(&stack[20]));
    state.uc_mcontext.gp_regs[32] = 0x200000001234ull;  // NIP
    dumpTargetRegisters(&state);
    const std::string text = log();
    EXPECT_NE(text.find("--- Target integer register dump ---\nr0:\t0000000000000100\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("r31:\t000000000000011f\nnip:\t0000200000001234\nctr:\t"),
              std::string::npos);
    EXPECT_NE(text.find("--- Target stack dump from $sp-128 to $sp+128 ---\n"),
              std::string::npos);
    // The leading colon ties the match to the value column, so digits in a printed address cannot
    // be counted.
    EXPECT_EQ(countOf(text, ": 0x1111111100000"), 33) << text;
    // The word at the stack pointer is element 20, hence the low digits 14 in hexadecimal.
    char middle[80];
    snprintf(middle, sizeof middle, "0x%016lx: 0x1111111100000014\n",
             static_cast<unsigned long>(uintptr_t(&stack[20])));
    EXPECT_NE(text.find(middle), std::string::npos) << text;
}

TEST_F(CrashReport, AStackPointerIntoNothingGivesBadAddressLines)
{
    ExceptionState state;
    memset(&state, 0, sizeof state);
    // The window runs from 0x80 to 0x180, so all 33 words fall in that page and each must give its
    // own line instead of a fault.
    state.uc_mcontext.gp_regs[1] = 0x100;  // the page at 0 is never mapped
    dumpTargetRegisters(&state);
    EXPECT_EQ(countOf(log(), ": (bad address)\n"), 33) << log();
}

} // namespace
