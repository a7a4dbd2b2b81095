// A subject signal already pending when a blocking call reaches its host call: the call ends
// with EINTR, and whether the x86 call is made again follows Linux's return path (the call's
// kind and the handler's SA_RESTART), never a restart of every call.
#include "SignalTestSupport.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/RestartableSyscalls.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SyscallEntryServices.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRtSigaction = 174;
constexpr uint32_t kAction = SubjectPages::kBase + 0x100;
constexpr uint32_t kTime = SubjectPages::kBase + 0x200;     // timespec and timeval {1 s}
constexpr uint32_t kSet = SubjectPages::kBase + 0x220;      // an empty signal set
constexpr uint32_t kBlock = SubjectPages::kBase + 0x240;    // the old select's five words
constexpr uint32_t kEvents = SubjectPages::kBase + 0x300;
constexpr uint32_t kSembuf = SubjectPages::kBase + 0x400;   // {0, -1, 0}: would wait
constexpr uint32_t kKludge = SubjectPages::kBase + 0x420;   // msgrcv's {buffer, type}
constexpr uint32_t kMessage = SubjectPages::kBase + 0x500;
constexpr uint32_t kHandler = 0x08049100u;

class InterruptedCalls : public SignalFixture {
protected:
    void SetUp() override
    {
        SignalFixture::SetUp();
        setSyscallEntryServices(nullptr);
        install(SIGUSR1, kSubjectSaRestart);
        install(SIGUSR2, 0);
        for (uint32_t at : {kTime, kTime + 4, kSet, kSet + 4})
            putU32(at, 0);
        putU32(kTime, 1);
        const uint32_t block[5] = {0, 0, 0, 0, kTime};
        for (int i = 0; i < 5; ++i)
            putU32(kBlock + 4 * i, block[i]);
        putU16(kSembuf, 0);
        putU16(kSembuf + 2, uint16_t(-1));
        putU16(kSembuf + 4, 0);
        putU32(kKludge, kMessage);
        putU32(kKludge + 4, 0);
        epoll_ = epoll_create1(0);
        queue_ = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        set_ = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_GE(epoll_, 0);
        ASSERT_GE(queue_, 0);
        ASSERT_GE(set_, 0);
        // The epoll instance is the program's own, as epoll_wait checks.
        table_.capacity = uint32_t(epoll_) + 1;
        table_.entries = static_cast<FileDescriptorEntry**>(
            calloc(table_.capacity, sizeof(FileDescriptorEntry*)));
        table_.entries[epoll_] = FileDescriptorEntry::create(0, nullptr, 0);
        t_.thread.descriptorTable = &table_;
    }
    void TearDown() override
    {
        t_.thread.signalPending = 0;
        t_.thread.descriptorTable = nullptr; // the table's own destructor drops its entry
        close(epoll_);
        msgctl(queue_, IPC_RMID, nullptr);
        semctl(set_, 0, IPC_RMID);
        SignalFixture::TearDown();
    }
    void install(int signo, uint32_t flags)
    {
        putU32(kAction, kHandler);
        putU32(kAction + 4, flags);
        putU32(kAction + 8, 0);
        putU32(kAction + 12, 0);
        putU32(kAction + 16, 0);
        ASSERT_EQ(dispatch(kRtSigaction, uint32_t(signo), kAction, 0, 8), 0) << signo;
    }
    // The call through the dispatcher, as the int 0x80 entry makes it, with `signo` pending:
    // true when it is to be made again, and its EAX.
    bool restartsWith(int signo, uint32_t number, const uint32_t (&args)[6], uint32_t* eax)
    {
        t_.setCall(number, args);
        t_.thread.restartSyscall = 0;
        t_.thread.signalPending = 1;
        memset(&t_.thread.pendingSigInfo, 0, sizeof t_.thread.pendingSigInfo);
        t_.thread.pendingSigInfo.si_signo = signo;
        SyscallHandler::dispatchSyscall(&t_.thread);
        *eax = t_.reg(REG_EAX);
        const bool restarts = t_.thread.restartSyscall != 0;
        t_.thread.restartSyscall = 0;
        t_.thread.signalPending = 0;
        return restarts;
    }

    FileDescriptorTable table_;
    int epoll_ = -1;
    int queue_ = -1;
    int set_ = -1;
};

constexpr uint32_t kEintr = uint32_t(-EINTR);

TEST_F(InterruptedCalls, CallsLinuxNeverRestartsEndWithEintrEvenUnderSaRestart)
{
    struct Case {
        const char* what;
        uint32_t number;
        uint32_t args[6];
    };
    const uint32_t ep = uint32_t(epoll_);
    const Case cases[] = {
        {"pause", 29, {0, 0, 0, 0, 0, 0}},
        {"sigsuspend", 72, {0, 0, 0, 0, 0, 0}},
        {"rt_sigsuspend", 179, {kSet, 8, 0, 0, 0, 0}},
        {"rt_sigtimedwait", 177, {kSet, 0, kTime, 8, 0, 0}},
        {"nanosleep", 162, {kTime, 0, 0, 0, 0, 0}},
        {"clock_nanosleep", 267, {CLOCK_MONOTONIC, 0, kTime, 0, 0, 0}},
        {"poll", 168, {0, 0, 1000, 0, 0, 0}},
        {"ppoll", 309, {0, 0, kTime, 0, 8, 0}},
        {"select", 82, {kBlock, 0, 0, 0, 0, 0}},
        {"_newselect", 142, {0, 0, 0, 0, kTime, 0}},
        {"pselect6", 308, {0, 0, 0, 0, kTime, 0}},
        {"epoll_wait", 256, {ep, kEvents, 1, 1000, 0, 0}},
        {"epoll_pwait", 319, {ep, kEvents, 1, 1000, kSet, 8}},
        {"msgrcv", 117, {12, uint32_t(queue_), 8, 0, kKludge, 0}},
        {"semop", 117, {1, uint32_t(set_), 1, 0, kSembuf, 0}},
    };
    for (const Case& c : cases) {
        uint32_t eax = 0;
        EXPECT_FALSE(restartsWith(SIGUSR1, c.number, c.args, &eax)) << c.what;
        EXPECT_EQ(eax, kEintr) << c.what;
    }
}

TEST_F(InterruptedCalls, RestartableCallsRestartOnlyUnderSaRestart)
{
    // A futex wait for the value the word holds (0): it would sleep.
    const uint32_t wait[6] = {kSet, 0 /* FUTEX_WAIT */, 0, 0, 0, 0};
    uint32_t eax = 0;
    EXPECT_TRUE(restartsWith(SIGUSR1, 240, wait, &eax));
    EXPECT_FALSE(restartsWith(SIGUSR2, 240, wait, &eax));
    EXPECT_EQ(eax, kEintr);
    // A signal with no subject handler restarts any call: the subject never sees it.
    const uint32_t pause[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(restartsWith(SIGWINCH, 29, pause, &eax));
}

} // namespace
