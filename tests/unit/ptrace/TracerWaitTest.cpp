// waitpid of a tracer: its tracees' events come from its queue before any host wait, and a
// tracee that is not its host child is waited for on the queue.
#include "HandlerFixture.h"
#include "PtraceTestSupport.h"

#include "utility/Utility.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int32_t kTracee = 0x7ffffff0;  // no host process: never a host child

class TracerWait : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        setHostTracing(messagesOnlyTracing());
        t_.thread.ptraceStatus = &status_;
        // Its process lives and is no host child: this test's parent.
        status_.addTracedChild(kTracee, int32_t(getppid()));
    }
    void TearDown() override
    {
        t_.thread.ptraceStatus = nullptr;
        HandlerFixture::TearDown();
    }
    void queueStop(int32_t pid, int32_t stop)
    {
        PtraceStatus::PtraceRequest* r = new PtraceStatus::PtraceRequest;
        memset(r, 0, sizeof *r);
        r->kind = PtraceStatus::kRequestStop;
        r->pid = pid;
        r->stopStatus = stop;
        pthread_mutex_lock(&status_.mutex);
        status_.appendRequest(r);
        pthread_cond_broadcast(&status_.changed);
        pthread_mutex_unlock(&status_.mutex);
    }
    SyscallReturn waitpid(int32_t pid, int32_t options)
    {
        return call(SyscallHandler::waitpid, uint32_t(pid), kBuffer, uint32_t(options));
    }
    PtraceStatus status_;
};

TEST_F(TracerWait, AQueuedStopIsTheWaitsResult)
{
    for (int32_t pid : {-1, 0, kTracee}) {
        queueStop(kTracee, SIGTRAP | 0x80);
        putU32(kBuffer, 0);
        EXPECT_EQ(waitpid(pid, 0), kTracee) << pid;
        EXPECT_FALSE(isError_) << pid;
        EXPECT_EQ(u32(kBuffer), uint32_t(((SIGTRAP | 0x80) << 8) | 0x7f)) << pid;
    }
}

TEST_F(TracerWait, WithoutHostChildrenANonBlockingWaitForATraceeFindsNothingYet)
{
    EXPECT_EQ(waitpid(kTracee, WNOHANG), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(waitpid(-1, WNOHANG), 0);
    EXPECT_FALSE(isError_);
}

TEST_F(TracerWait, AnUntracedWaiterStillGetsEchild)
{
    t_.thread.ptraceStatus = nullptr;
    EXPECT_EQ(waitpid(-1, WNOHANG), ECHILD);
    EXPECT_TRUE(isError_);
}

TEST_F(TracerWait, WaitidReportsAQueuedStopAsATrappedChild)
{
    queueStop(kTracee, SIGTRAP | 1 << 8);
    fill(kSecond, 128, 0xff);
    EXPECT_EQ(call6(SyscallHandler::waitid, {uint32_t(P_ALL), 0, kSecond, WEXITED, 0, 0}), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kSecond), uint32_t(SIGCHLD));
    EXPECT_EQ(u32(kSecond + 8), uint32_t(CLD_TRAPPED));
    EXPECT_EQ(u32(kSecond + 12), uint32_t(kTracee));
    EXPECT_EQ(u32(kSecond + 20), uint32_t(SIGTRAP | 1 << 8)) << "the signal with its event";
    EXPECT_EQ(call6(SyscallHandler::waitid, {uint32_t(P_PID), uint32_t(kTracee), kSecond,
                                             WEXITED | WNOHANG, 0, 0}),
              0)
        << "nothing more yet";
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kSecond + 12), 0u);
}

// A report that the listener queues while the tracer already waits.
void* reportLater(void* argument)
{
    PtraceStatus* status = static_cast<PtraceStatus*>(argument);
    timespec pause = {0, 50 * 1000000L};
    nanosleep(&pause, nullptr);
    PtraceStatus::PtraceRequest* r = new PtraceStatus::PtraceRequest;
    memset(r, 0, sizeof *r);
    r->kind = PtraceStatus::kRequestStop;
    r->pid = kTracee;
    r->stopStatus = SIGSTOP;
    pthread_mutex_lock(&status->mutex);
    status->appendRequest(r);
    pthread_cond_broadcast(&status->changed);
    pthread_mutex_unlock(&status->mutex);
    return nullptr;
}

TEST_F(TracerWait, ABlockingWaitForATraceeThatIsNoHostChildWaitsForItsReport)
{
    pthread_t reporter;
    ASSERT_EQ(pthread_create(&reporter, nullptr, reportLater, &status_), 0);
    EXPECT_EQ(waitpid(kTracee, 0), kTracee);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer), uint32_t((SIGSTOP << 8) | 0x7f));
    pthread_join(reporter, nullptr);
}

struct LateReport {
    PtraceStatus* status;
    int32_t pid;
};

// Queues a stop of a host child with no wake-up signal, as when the signal came before the
// waiter reached its host wait.
void* reportSilentlyLater(void* argument)
{
    LateReport* report = static_cast<LateReport*>(argument);
    timespec pause = {0, 100 * 1000000L};
    nanosleep(&pause, nullptr);
    PtraceStatus::PtraceRequest* r = new PtraceStatus::PtraceRequest;
    memset(r, 0, sizeof *r);
    r->kind = PtraceStatus::kRequestStop;
    r->pid = report->pid;
    r->stopStatus = SIGSTOP;
    pthread_mutex_lock(&report->status->mutex);
    report->status->appendRequest(r);
    pthread_mutex_unlock(&report->status->mutex);
    return nullptr;
}

TEST_F(TracerWait, AReportOfAHostChildThatMissedItsWakeUpStillEndsTheWait)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends on its own, so that a wait that missed the report ends too, with the exit.
        sleep(10);
        _exit(7);
    }
    status_.addTracedChild(child, child);
    LateReport report = {&status_, child};
    pthread_t reporter;
    ASSERT_EQ(pthread_create(&reporter, nullptr, reportSilentlyLater, &report), 0);
    EXPECT_EQ(waitpid(child, 0), child);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer), uint32_t((SIGSTOP << 8) | 0x7f)) << "the stop, not the child's exit";
    pthread_join(reporter, nullptr);
    kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A tracee whose process ended without a report (SIGKILL leaves none) and that is no host
// child: no host wait tells of it, and the wait looked at the queue for ever. Its end is its
// death by SIGKILL; a tracee whose process lives is still waited for.
TEST_F(TracerWait, ATraceeWhoseProcessEndedUnreportedDiedOfSigkill)
{
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    constexpr int32_t kVanished = 0x7fffffe0;
    status_.addTracedChild(kVanished, int32_t(gone));
    putU32(kBuffer, 0);
    EXPECT_EQ(waitpid(kVanished, 0), kVanished);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer), uint32_t(SIGKILL));
    EXPECT_EQ(waitpid(kTracee, 1), 0) << "the living tracee has nothing to report";
    EXPECT_FALSE(isError_);
}

} // namespace
