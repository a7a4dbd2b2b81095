// kill, tkill and tgkill reach the host unchanged; a SIGKILL or SIGSTOP aimed at another thread
// of a process with threads of its own is sent with every translator lock held, and none stays
// held afterwards. The id calls answer for the calling host thread.
#include "ProcessTestSupport.h"

#include "subjectMachineStateManager/common/TranslationLock.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kKill = 37;
constexpr uint32_t kGetpid = 20;
constexpr uint32_t kGettid = 224;
constexpr uint32_t kTkill = 238;
constexpr uint32_t kTgkill = 270;
constexpr uint32_t kSetTidAddress = 258;

// An id no thread or process can have: above the largest pid_max Linux allows (2^22). A real
// thread's id once it has gone may be given to another thread, here or elsewhere, and a SIGKILL
// sent to it would hit that one.
constexpr uint32_t kGoneThreadId = 0x7ffffff0;

bool sameMask(const sigset_t& a, const sigset_t& b)
{
    for (int signo = 1; signo < 65; ++signo)
        if (sigismember(&a, signo) != sigismember(&b, signo))
            return false;
    return true;
}

class SignalCalls : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        pages_.map(0, 1);
        theFuse->threadsCreated = GetParam() ? 1 : 0;
    }

    SubjectPages pages_;
    RegisteredThread t_;
};

TEST_P(SignalCalls, AMissingTargetGivesEsrchAndLeavesNoLockHeld)
{
    const uint32_t gone = kGoneThreadId;
    const uint32_t pid = uint32_t(getpid());
    struct Case {
        const char* name;
        uint32_t number;
        SyscallHandlerFunction handler;
        uint32_t args[6];
    } cases[] = {
        {"tkill SIGKILL", kTkill, &SyscallHandler::tkill, {gone, SIGKILL, 0, 0, 0, 0}},
        {"tkill SIGSTOP", kTkill, &SyscallHandler::tkill, {gone, SIGSTOP, 0, 0, 0, 0}},
        {"tgkill SIGKILL", kTgkill, &SyscallHandler::tgkill, {pid, gone, SIGKILL, 0, 0, 0}},
        {"kill SIGKILL", kKill, &SyscallHandler::kill, {gone, SIGKILL, 0, 0, 0, 0}},
    };
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    for (const Case& c : cases) {
        bool isError = false;
        EXPECT_EQ(t_.call(c.handler, c.number, c.args, &isError), ESRCH) << c.name;
        EXPECT_TRUE(isError) << c.name;
        EXPECT_EQ(t_.thread.heldLockCount, 0) << c.name;
        EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u) << c.name;
        EXPECT_EQ(subjectRegionLock, 0u) << c.name;
        EXPECT_EQ(translationLock, 0u) << c.name;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        EXPECT_TRUE(sameMask(before, after)) << c.name;
    }
}

TEST_P(SignalCalls, SignalsArriveAndBadNumbersAreTheHostsErrors)
{
    // A child stopped and continued through the handler, then killed.
    pid_t child = fork();
    if (child == 0) {
        for (;;)
            pause();
    }
    bool isError = false;
    int status = 0;
    EXPECT_EQ(t_.call(&SyscallHandler::kill, kKill, {uint32_t(child), SIGSTOP, 0, 0, 0, 0},
                      &isError),
              0);
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(t_.call(&SyscallHandler::kill, kKill, {uint32_t(child), SIGKILL, 0, 0, 0, 0},
                      &isError),
              0);
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(t_.call(&SyscallHandler::tkill, kTkill, {t_.thread.tid, 65, 0, 0, 0, 0}, &isError),
              EINVAL);
    EXPECT_TRUE(isError);
    EXPECT_EQ(t_.call(&SyscallHandler::tgkill, kTgkill, {uint32_t(getpid()), t_.thread.tid, 0, 0,
                                                         0, 0},
                      &isError),
              0);
    EXPECT_FALSE(isError);
}

volatile sig_atomic_t unregisteredThreadSignals;
volatile int unregisteredThreadId;
volatile bool unregisteredThreadDone;

void* unregisteredThread(void*)
{
    unregisteredThreadId = int(syscall(SYS_gettid));
    while (!unregisteredThreadDone)
        usleep(1000);
    return nullptr;
}

// A host thread of the process that is no subject thread (the translator's own, such as the
// daemon channel's listener) does not exist for the subject.
TEST_P(SignalCalls, TheTranslatorsOwnThreadsAreNoTargets)
{
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) { unregisteredThreadSignals++; };
    sigaction(SIGUSR2, &action, &old);
    unregisteredThreadId = 0;
    unregisteredThreadDone = false;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, unregisteredThread, nullptr), 0);
    while (unregisteredThreadId == 0)
        usleep(1000);
    const uint32_t tid = uint32_t(unregisteredThreadId);
    const uint32_t pid = uint32_t(getpid());
    bool isError = false;
    for (uint32_t signo : {0u, uint32_t(SIGUSR2)}) {
        EXPECT_EQ(t_.call(&SyscallHandler::tkill, kTkill, {tid, signo, 0, 0, 0, 0}, &isError),
                  ESRCH) << signo;
        EXPECT_TRUE(isError);
        EXPECT_EQ(t_.call(&SyscallHandler::tgkill, kTgkill, {pid, tid, signo, 0, 0, 0}, &isError),
                  ESRCH) << signo;
        EXPECT_TRUE(isError);
        EXPECT_EQ(t_.call(&SyscallHandler::kill, kKill, {tid, signo, 0, 0, 0, 0}, &isError),
                  ESRCH) << signo;
        EXPECT_TRUE(isError);
    }
    // The calls that name a thread for its scheduling: the same answer, nothing changed.
    constexpr uint32_t record = SubjectPages::kBase;
    struct Case {
        const char* name;
        uint32_t number;
        SyscallHandlerFunction handler;
        uint32_t args[6];
    } cases[] = {
        {"sched_setparam", 154, &SyscallHandler::sched_setparam, {tid, record, 0, 0, 0, 0}},
        {"sched_getparam", 155, &SyscallHandler::sched_getparam, {tid, record, 0, 0, 0, 0}},
        {"sched_setscheduler", 156, &SyscallHandler::sched_setscheduler,
         {tid, 0, record, 0, 0, 0}},
        {"sched_rr_get_interval", 161, &SyscallHandler::sched_rr_get_interval,
         {tid, record, 0, 0, 0, 0}},
        {"sched_setaffinity", 241, &SyscallHandler::sched_setaffinity, {tid, 128, record, 0, 0, 0}},
        {"sched_getaffinity", 242, &SyscallHandler::sched_getaffinity, {tid, 128, record, 0, 0, 0}},
        {"ioprio_set", 289, &SyscallHandler::ioprio_set, {1, tid, 0, 0, 0, 0}},
        {"ioprio_get", 290, &SyscallHandler::ioprio_get, {1, tid, 0, 0, 0, 0}},
        {"getpriority", 96, &SyscallHandler::getpriority, {0, tid, 0, 0, 0, 0}},
        {"setpriority", 97, &SyscallHandler::setpriority, {0, tid, 0, 0, 0, 0}},
        {"sched_getscheduler", 157, &SyscallHandler::sched_getscheduler, {tid, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t_.call(c.handler, c.number, c.args, &isError), ESRCH) << c.name;
        EXPECT_TRUE(isError) << c.name;
    }
    usleep(20000);
    EXPECT_EQ(unregisteredThreadSignals, 0);
    unregisteredThreadDone = true;
    pthread_join(thread, nullptr);
    sigaction(SIGUSR2, &old, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ThreadsCreated, SignalCalls, ::testing::Bool());

// pause waits for a signal: one already pending for the subject ends it before the host call,
// and pause is never made again after the handler (it would wait for the next signal).
TEST(Pause, APendingSubjectSignalEndsItBeforeTheHostCall)
{
    RegisteredThread t;
    t.thread.signalPending = 1;
    bool isError = false;
    EXPECT_EQ(t.call(&SyscallHandler::pause, 29, {0, 0, 0, 0, 0, 0}, &isError), EINTR);
    EXPECT_TRUE(isError);
    EXPECT_EQ(t.thread.restartSyscall, 0);
    t.thread.signalPending = 0;
}

struct SecondThreadIds {
    uint32_t hostTid = 0;
    SyscallReturn setTidAddress = 0;
    SyscallReturn gettid = 0;
    SyscallReturn getpid = 0;
    uint32_t recorded = 0;
};

void* askIdsInSecondThread(void* argument)
{
    SecondThreadIds* ids = static_cast<SecondThreadIds*>(argument);
    RegisteredThread second;
    ids->hostTid = uint32_t(syscall(SYS_gettid));
    bool isError = false;
    ids->setTidAddress = second.call(&SyscallHandler::set_tid_address, kSetTidAddress,
                                     {0x0badf00d, 0, 0, 0, 0, 0}, &isError);
    ids->recorded = second.thread.clearChildTid;
    ids->gettid = second.call(&SyscallHandler::gettid, kGettid, {0, 0, 0, 0, 0, 0}, &isError);
    ids->getpid = second.call(&SyscallHandler::getpid, kGetpid, {0, 0, 0, 0, 0, 0}, &isError);
    second.thread.clearChildTid = 0;
    return nullptr;
}

TEST(ThreadIds, ASecondThreadHasItsOwnIdAndTheProcessId)
{
    SecondThreadIds ids;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, askIdsInSecondThread, &ids), 0);
    pthread_join(thread, nullptr);
    EXPECT_EQ(uint32_t(ids.setTidAddress), ids.hostTid);
    EXPECT_EQ(uint32_t(ids.gettid), ids.hostTid);
    EXPECT_NE(ids.hostTid, uint32_t(getpid()));
    EXPECT_EQ(ids.getpid, getpid());
    EXPECT_EQ(ids.recorded, 0x0badf00du);
}

} // namespace
