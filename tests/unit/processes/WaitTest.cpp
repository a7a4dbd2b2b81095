// waitpid, wait4 and waitid: records are checked whole before the wait (so a bad address never
// costs a child), WNOHANG without a finished child stores nothing, and a reaped child's status,
// rusage and siginfo reach subject memory in the x86 layout.
#include "ProcessTestSupport.h"

#include <signal.h>
#include <sys/wait.h>

namespace {

constexpr uint32_t kWaitpid = 7;
constexpr uint32_t kWait4 = 114;
constexpr uint32_t kWaitid = 284;
// 18 words of 4 bytes in the x86 layout: two timevals of 8 bytes each, then 14 longs, so 16 + 56 =
// 72.
constexpr uint32_t kRusageSize = 72;
constexpr uint32_t kSiginfoSize = 128;
// Fill pattern laid down before each test; a word that still reads as this was not written by the
// handler.
constexpr uint32_t kUntouched = 0xa5a5a5a5;

// A host child that ends with `status` once its pipe is closed (at once when `wait` is false).
class Child {
public:
    // If the pipe cannot be made, pid_ stays -1 and the destructor waits for nothing.
    Child(int status, bool wait)
    {
        if (pipe(pipe_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child must drop its own copy of the write end, or its read would never see end
            // of file when the parent closes the other copy.
            close(pipe_[1]);
            char byte;
            // End of file makes read return 0, which goes on to the normal exit; only a failed
            // read ends with 100.
            if (wait && read(pipe_[0], &byte, 1) < 0)
                _exit(100);
            _exit(status);
        }
        close(pipe_[0]);
    }
    // May be called repeatedly: the -1 keeps a descriptor number that has since been reused from
    // being closed.
    void release()
    {
        if (pipe_[1] >= 0)
            close(pipe_[1]);
        pipe_[1] = -1;
    }
    // The host's own reaping: the child is still there to be reaped.
    bool reapedByHost()
    {
        // A child still held at its read would make the blocking waitpid below hang, so it is let
        // go first.
        release();
        int status = 0;
        return waitpid(pid_, &status, 0) == pid_;
    }
    ~Child()
    {
        release();
        // Usually the child has been reaped already and this fails harmlessly; WNOHANG keeps
        // teardown from blocking.
        if (pid_ > 0)
            waitpid(pid_, nullptr, WNOHANG);
    }
    pid_t pid() const { return pid_; }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class Wait : public ::testing::Test {
protected:
    static constexpr SubjectAddress kStatus = SubjectPages::kBase + 0x10;
    static constexpr SubjectAddress kRecord = SubjectPages::kBase + 0x100;

    void SetUp() override
    {
        pages_.map(0, 1);
        // Covers the status word, the gap and the longest record, from 0x10 up to 0x180 past the
        // base.
        for (SubjectAddress a = kStatus; a < kRecord + kSiginfoSize; a += 4)
            storeTestWord(pages_, a, kUntouched);
    }

    SubjectPages pages_;
    RegisteredThread t_;
};

TEST_F(Wait, WnohangWithoutAFinishedChildAnswersZeroAndStoresNothing)
{
    // Held at its pipe, so it cannot have finished when the handler looks.
    Child child(7, true);
    bool isError = false;
    EXPECT_EQ(t_.call(&SyscallHandler::wait4, kWait4,
                      {uint32_t(child.pid()), kStatus, WNOHANG, kRecord, 0, 0}, &isError),
              0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(loadTestWord(pages_, kStatus), kUntouched);
    EXPECT_EQ(loadTestWord(pages_, kRecord), kUntouched);
    EXPECT_TRUE(child.reapedByHost());
}

TEST_F(Wait, AReapedChildGivesItsStatusAndANarrowedRusage)
{
    Child child(7, false);
    bool isError = false;
    EXPECT_EQ(t_.call(&SyscallHandler::wait4, kWait4,
                      {uint32_t(child.pid()), kStatus, 0, kRecord, 0, 0}, &isError),
              child.pid());
    EXPECT_FALSE(isError);
    const uint32_t status = loadTestWord(pages_, kStatus);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Every one of the 18 words was written: microseconds below a second, max RSS known.
    EXPECT_LT(loadTestWord(pages_, kRecord + 4), 1000000u);
    EXPECT_LT(loadTestWord(pages_, kRecord + 12), 1000000u);
    EXPECT_NE(loadTestWord(pages_, kRecord + 16), kUntouched);
    for (uint32_t word = 0; word < 18; ++word)
        EXPECT_NE(loadTestWord(pages_, kRecord + 4 * word), kUntouched) << word;
    // The first word past the 72 bytes: a 64-bit host's longer rusage copied as it is would
    // overwrite it.
    EXPECT_EQ(loadTestWord(pages_, kRecord + kRusageSize), kUntouched);
}

TEST_F(Wait, AnUnwritableRecordFailsBeforeAnyChildIsReaped)
{
    // Offsets back from the end put a record's start on the mapped page and its tail beyond it:
    // the 72-byte rusage at end - 68 and the 128-byte siginfo at end - 124 each miss only their
    // last word.
    const SubjectAddress end = pages_.unmappedAddress();
    struct Case {
        const char* what;
        uint32_t number;
        SyscallHandlerFunction handler;
        uint32_t statusOrInfo, rusage;
    } cases[] = {
        {"waitpid status unmapped", kWaitpid, &SyscallHandler::waitpid, end, 0},
        {"waitpid status straddling", kWaitpid, &SyscallHandler::waitpid, end - 2, 0},
        {"wait4 rusage straddling", kWait4, &SyscallHandler::wait4, kStatus, end - 68},
        {"waitid siginfo straddling", kWaitid, &SyscallHandler::waitid, end - 124, 0},
        {"waitid rusage straddling", kWaitid, &SyscallHandler::waitid, 0, end - 4},
    };
    for (const Case& c : cases) {
        Child child(3, false);
        bool isError = false;
        const uint32_t pid = uint32_t(child.pid());
        // waitid takes the id type first, which moves id, record, options and rusage one place
        // along; for waitpid and wait4 the options are 0, so the wait would block until the child
        // ends.
        const uint32_t args[6] = {c.number == kWaitid ? uint32_t(P_PID) : pid,
                                  c.number == kWaitid ? pid : c.statusOrInfo,
                                  c.number == kWaitid ? c.statusOrInfo : 0,
                                  c.number == kWaitid ? uint32_t(WEXITED) : c.rusage,
                                  c.number == kWaitid ? c.rusage : 0,
                                  0};
        EXPECT_EQ(t_.call(c.handler, c.number, args, &isError), EFAULT) << c.what;
        EXPECT_TRUE(isError) << c.what;
        // The host can still reap the child, so the failed call did not consume it.
        EXPECT_TRUE(child.reapedByHost()) << c.what;
    }
}

TEST_F(Wait, WaitidWritesTheX86Siginfo)
{
    Child child(5, false);
    bool isError = false;
    EXPECT_EQ(t_.call(&SyscallHandler::waitid, kWaitid,
                      {P_PID, uint32_t(child.pid()), kRecord, WEXITED, 0, 0}, &isError),
              0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(loadTestWord(pages_, kRecord), uint32_t(SIGCHLD));
    EXPECT_EQ(loadTestWord(pages_, kRecord + 8), uint32_t(CLD_EXITED));
    EXPECT_EQ(loadTestWord(pages_, kRecord + 12), uint32_t(child.pid()));
    EXPECT_EQ(loadTestWord(pages_, kRecord + 16), uint32_t(getuid()));
    // siginfo carries the plain exit value, not the wait status word, where 5 would appear as
    // 0x500.
    EXPECT_EQ(loadTestWord(pages_, kRecord + 20), 5u);
    // The last of the 128 bytes held the fill pattern before, so zero here shows that the record
    // was written to its full length.
    EXPECT_EQ(loadTestWord(pages_, kRecord + 124), 0u);
}

TEST_F(Wait, APendingSubjectSignalStopsTheWaitWithoutReapingOrStoring)
{
    // Not held, so without the pending signal the wait would succeed and return its pid.
    Child child(4, false);
    t_.thread.signalPending = 1;
    bool isError = false;
    EXPECT_EQ(t_.call(&SyscallHandler::wait4, kWait4,
                      {uint32_t(child.pid()), kStatus, 0, kRecord, 0, 0}, &isError),
              EINTR);
    EXPECT_TRUE(isError);
    t_.thread.signalPending = 0;
    t_.thread.restartSyscall = 0;
    EXPECT_EQ(loadTestWord(pages_, kStatus), kUntouched);
    EXPECT_EQ(loadTestWord(pages_, kRecord), kUntouched);
    EXPECT_TRUE(child.reapedByHost());
}

TEST_F(Wait, HostErrorsPassUnchanged)
{
    bool isError = false;
    // ECHILD needs the process to have no children left, so every test before this one has to reap
    // its own.
    EXPECT_EQ(t_.call(&SyscallHandler::waitpid, kWaitpid, {uint32_t(-1), kStatus, 0, 0, 0, 0},
                      &isError),
              ECHILD);
    EXPECT_TRUE(isError);
    // Options of 0 name no state to wait for, which the host refuses with EINVAL before it looks
    // for children.
    EXPECT_EQ(t_.call(&SyscallHandler::waitid, kWaitid, {P_ALL, 0, kRecord, 0, 0, 0}, &isError),
              EINVAL);
    EXPECT_TRUE(isError);
}

} // namespace
