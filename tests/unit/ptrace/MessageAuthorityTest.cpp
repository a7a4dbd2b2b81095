// Who may send what: a message counts only from a thread of the sending process, work on a
// thread only from its tracer, attach only from the same account, reports only about a thread
// that the receiver traces, and malformed or random messages are answered or dropped.
#include "PtraceTestSupport.h"

#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "platform/HostSignals.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The listener wakes a tracer with the interrupt signal and SIGCHLD: ignored while these run.
class MessageAuthority : public TraceeFixture {
protected:
    // The signals are set after the base fixture is up and put back before it goes down, so its
    // own setup and teardown run with the handlers of the process.
    void SetUp() override
    {
        TraceeFixture::SetUp();
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigaction(INTERP_ONLY_SIGNAL, &ignore, &savedInterrupt_);
        // Ignoring SIGCHLD also changes waitpid() in these tests: an ended child leaves no status
        // behind, and the call blocks until the child is gone and then fails with ECHILD. That is
        // why its result is not looked at.
        sigaction(SIGCHLD, &ignore, &savedChild_);
    }
    void TearDown() override
    {
        sigaction(INTERP_ONLY_SIGNAL, &savedInterrupt_, nullptr);
        sigaction(SIGCHLD, &savedChild_, nullptr);
        TraceeFixture::TearDown();
    }
    struct sigaction savedInterrupt_;
    struct sigaction savedChild_;
};

TEST_F(MessageAuthority, OnlyTheTracerIsServed)
{
    startStop();
    awaitParked();
    // The sender is a thread of this process and the peer is this process, so the refusal can come
    // from nothing but the tracer check.
    EXPECT_EQ(sendAs(traceeTid(), ownPeer(), request(PTRACE_MSG_GETREGS)).result, ESRCH)
        << "a thread of the same process that does not trace it";
    PtraceMessage unknown = request(PTRACE_MSG_GETREGS);
    unknown.targetTid = 0x7ffffff0;
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), unknown).result, ESRCH) << "no such thread here";
    // The thread number is that of the real tracer, but the peer names the parent process, which
    // has no such thread. A right number alone must not be enough.
    PtracePeer parent{int32_t(getppid()), uint32_t(geteuid()), uint32_t(getegid())};
    EXPECT_EQ(sendAs(tracerTid(), parent, request(PTRACE_MSG_GETREGS)).result, ESRCH)
        << "the sender thread is not of the sending process";
    // The sender used so far loses its role while the thread stays parked. The role is given back
    // below before the last continue, which would otherwise be refused and leave the thread in its
    // stop.
    status_.tracerPid = traceeTid();  // another thread traces it
    EXPECT_EQ(send(PTRACE_MSG_GETREGS).result, ESRCH);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, ESRCH);
    EXPECT_EQ(status_.stopped, 1) << "nothing restarted it";
    status_.tracerPid = tracerTid();
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

TEST_F(MessageAuthority, AttachNeedsAnUntracedThreadAndTheSameAccount)
{
    startStop();
    awaitParked();
    EXPECT_EQ(send(PTRACE_MSG_ATTACH).result, EPERM) << "already traced";
    // Both fields at -1 mean that nobody traces the thread. From here on the account alone decides
    // whether the attach is accepted.
    status_.tracerPid = -1;
    status_.tracerProcess = -1;
    // Has to differ from the account that runs the test: normally 4321, and 4322 if the test
    // itself runs as 4321.
    const uint32_t other = geteuid() == 4321 ? 4322 : 4321;
    PtracePeer stranger{int32_t(getpid()), other, other};
    EXPECT_EQ(sendAs(tracerTid(), stranger, request(PTRACE_MSG_ATTACH)).result, EPERM);
    EXPECT_EQ(status_.tracerPid, -1);
    // An accepted attach records two things, the sending thread as tracerPid and the peer's
    // process as tracerProcess. The continue that follows works because the sender has become the
    // tracer again.
    EXPECT_EQ(send(PTRACE_MSG_ATTACH).result, 0);
    EXPECT_EQ(status_.tracerPid, tracerTid());
    EXPECT_EQ(status_.tracerProcess, int32_t(getpid()));
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

TEST_F(MessageAuthority, ReportsCountOnlyAboutThreadsTheReceiverTraces)
{
    // The receiving tracer is the main thread (its context stands in), reporting about itself.
    threadManager->setContextForThread(uint32_t(tracerTid()), &t_.thread);
    // The status SIGTRAP | 0x80 is 0x85, the form of a system-call stop under
    // PTRACE_O_TRACESYSGOOD. It has to arrive in the queue unchanged.
    PtraceMessage report = request(PTRACE_MSG_STOP_REPORT, SIGTRAP | 0x80);
    report.targetTid = tracerTid();
    // Starts as true so that the false expected below must have been written by sendAs().
    bool answered = true;
    sendAs(tracerTid(), ownPeer(), report, &answered);
    EXPECT_FALSE(answered) << "reports get no reply";
    EXPECT_EQ(status_.requestQueue, nullptr) << "not one of its tracees";

    // The tracee is registered together with the process that hosts it. The next report comes from
    // a registered thread but through another process and is dropped; the same report through the
    // registered process is queued.
    status_.addTracedChild(tracerTid(), int32_t(getpid()));
    PtracePeer parent{int32_t(getppid()), uint32_t(geteuid()), uint32_t(getegid())};
    sendAs(tracerTid(), parent, report);
    EXPECT_EQ(status_.requestQueue, nullptr) << "from a process that does not host it";
    sendAs(tracerTid(), ownPeer(), report);
    // The argument -1 takes the next request of whichever thread. A request that has been taken
    // belongs to the caller, hence the delete.
    PtraceStatus::PtraceRequest* first = status_.takeRequest(-1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, 1u);
    EXPECT_EQ(first->pid, tracerTid());
    EXPECT_EQ(first->stopStatus, SIGTRAP | 0x80);
    delete first;

    // The shift binds before the OR, so the status is 0x105: SIGTRAP with event 1 above it. The
    // first argument, 5555, is the new child that the event tells of.
    PtraceMessage event = request(PTRACE_MSG_EVENT_REPORT, 5555, SIGTRAP | 1 << 8);
    event.targetTid = tracerTid();
    sendAs(tracerTid(), ownPeer(), event);
    // One event report queues two stops, and the order counts: first the reporting thread with the
    // event status, then the new child with a plain SIGSTOP.
    PtraceStatus::PtraceRequest* parentStop = status_.takeRequest(-1);
    PtraceStatus::PtraceRequest* childStop = status_.takeRequest(-1);
    ASSERT_NE(parentStop, nullptr);
    ASSERT_NE(childStop, nullptr);
    EXPECT_EQ(parentStop->stopStatus, SIGTRAP | 1 << 8);
    EXPECT_EQ(childStop->pid, 5555);
    EXPECT_EQ(childStop->stopStatus, SIGSTOP);
    delete parentStop;
    delete childStop;
    status_.removeTracedChild(tracerTid());
    // The context belongs to the fixture object, which ends with this test. An entry left in the
    // thread manager would point to freed memory.
    threadManager->removeThread(uint32_t(tracerTid()));
}

// A tracee whose end the host does not tell its tracer reports it: the tracer queues a wait
// result with the exit status and no longer counts the thread among its tracees.
TEST_F(MessageAuthority, AnExitReportQueuesTheEndAndTheThreadLeaves)
{
    threadManager->setContextForThread(uint32_t(tracerTid()), &t_.thread);
    // 7u << 8 is 0x700, the wait status of a normal exit with code 7, so WEXITSTATUS below gives 7
    // back.
    PtraceMessage exited = request(PTRACE_MSG_EXIT_REPORT, 7u << 8);
    exited.targetTid = tracerTid();
    bool answered = true;
    sendAs(tracerTid(), ownPeer(), exited, &answered);
    EXPECT_FALSE(answered) << "reports get no reply";
    EXPECT_EQ(status_.requestQueue, nullptr) << "not one of its tracees";

    status_.addTracedChild(tracerTid(), int32_t(getpid()));
    PtracePeer parent{int32_t(getppid()), uint32_t(geteuid()), uint32_t(getegid())};
    sendAs(tracerTid(), parent, exited);
    EXPECT_EQ(status_.requestQueue, nullptr) << "from a process that does not host it";
    // The accepted report does two things: it ends the tracing relation, so the process lookup
    // answers -1, and it queues the end for a later wait on this thread. Both refused reports
    // before it left the queue empty.
    sendAs(tracerTid(), ownPeer(), exited);
    EXPECT_EQ(status_.tracedChildProcess(tracerTid()), -1);
    PtraceStatus::PtraceRequest* end = status_.takeRequest(tracerTid());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->kind, uint32_t(PtraceStatus::kRequestHostResult));
    EXPECT_EQ(end->pid, tracerTid());
    EXPECT_TRUE(WIFEXITED(end->waitStatus));
    EXPECT_EQ(WEXITSTATUS(end->waitStatus), 7);
    delete end;
    threadManager->removeThread(uint32_t(tracerTid()));
}

TEST_F(MessageAuthority, AHostChildsEndIsNotedForItsHostWaitAndAnsweredWhenAsked)
{
    threadManager->setContextForThread(uint32_t(tracerTid()), &t_.thread);
    // A real child process is needed, because the host's own wait reports its end. The exit report
    // may therefore leave no second result in the queue.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    status_.addTracedChild(child, child);
    const PtracePeer childPeer{int32_t(child), uint32_t(geteuid()), uint32_t(getegid())};
    // As a wait status, 64 means killed by signal 64: the low seven bits hold the signal. The flag
    // in arg1 asks for a reply, which other exit reports do not get.
    PtraceMessage killed = request(PTRACE_MSG_EXIT_REPORT, 64);
    killed.targetTid = tracerTid();
    killed.body.args.arg1 = kPtraceEndAcknowledge;
    bool answered = false;
    EXPECT_EQ(sendAs(child, childPeer, killed, &answered).result, 0);
    EXPECT_TRUE(answered) << "the dying child waits for the note";
    EXPECT_EQ(status_.requestQueue, nullptr) << "the host wait reports the end, once";
    EXPECT_EQ(status_.tracedChildProcess(child), int32_t(child));
    int hostStatus = 1 << 8;  // what the host shows of a process that could not die of 64
    // Replaces the host's status, an exit with 1, by the noted end and uses the note up. The
    // second call, given the same raw status, finds nothing and answers false.
    EXPECT_TRUE(TracerEvents::substituteReportedEnd(&status_, child, &hostStatus));
    EXPECT_TRUE(WIFSIGNALED(hostStatus));
    EXPECT_EQ(WTERMSIG(hostStatus), 64);
    hostStatus = 1 << 8;
    EXPECT_FALSE(TracerEvents::substituteReportedEnd(&status_, child, &hostStatus)) << "once";

    // A refused report that asks for the note is still answered, or its sender would wait.
    status_.removeTracedChild(child);
    answered = false;
    EXPECT_EQ(sendAs(child, childPeer, killed, &answered).result, ESRCH);
    EXPECT_TRUE(answered);
    // The child sleeps in pause() and would not end by itself, so without the kill the waitpid()
    // would block for good.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);  // gone before the next test's waits
    threadManager->removeThread(uint32_t(tracerTid()));
}

// A new traced thread is announced by its own process, and only by a process that the
// receiver traces a thread of, a child of such a process, or a child of the receiver's own.
TEST_F(MessageAuthority, NewThreadsAnnounceTheirOwnTracedOrChildProcessOnly)
{
    threadManager->setContextForThread(uint32_t(tracerTid()), &t_.thread);
    // The pipe holds the child alive while the rows use its process number: the child blocks in
    // read() until the last write end is closed.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    if (child == 0) {
        char byte;
        // The child has to close its own copy of the write end, or its read would never see the
        // end of the pipe.
        close(hold[1]);
        while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(hold[0]);
    const int32_t parent = int32_t(getppid());
    const int32_t self = int32_t(getpid());
    // A row passes if the announced process is the sender's own and is traced, or is a child of a
    // traced process or of the receiver. In the fifth row the child is accepted because the
    // receiver traces a thread in the child's parent, this process.
    struct Case {
        const char* name;
        int32_t process;
        uint32_t announced;
        int32_t tracedProcess;  // the receiver traces a thread there; 0 none
        int32_t result;
    } cases[] = {
        {"another process named", self, uint32_t(parent), 0, ESRCH},
        {"a process the receiver does not trace", parent, uint32_t(parent), 0, ESRCH},
        {"its own process, which it does not trace", self, uint32_t(self), 0, ESRCH},
        {"a process the receiver traces", parent, uint32_t(parent), parent, 0},
        {"a child of a traced process", child, uint32_t(child), self, 0},
        {"a child of the receiver (a traced start)", child, uint32_t(child), 0, 0},
    };
    const int32_t tracedThread = 0x7ffffff1;
    for (const Case& c : cases) {
        if (c.tracedProcess != 0)
            status_.addTracedChild(tracedThread, c.tracedProcess);
        PtraceMessage announce = request(PTRACE_MSG_NEW_THREAD, c.announced);
        announce.targetTid = tracerTid();
        PtracePeer peer{c.process, uint32_t(geteuid()), uint32_t(getegid())};
        // The process number also serves as the sender's thread number, since a process's main
        // thread has the same one. The sender therefore belongs to its peer, and the announcement
        // alone is judged.
        EXPECT_EQ(sendAs(c.process, peer, announce).result, c.result) << c.name;
        PtraceStatus::PtraceRequest* attach = status_.takeRequest(tracerTid());
        // A request is queued exactly when the announcement was accepted; a refused one must leave
        // no trace in the queue.
        EXPECT_EQ(attach != nullptr, c.result == 0) << c.name;
        if (attach != nullptr) {
            EXPECT_EQ(attach->kind, 0u) << c.name;
            EXPECT_EQ(attach->hostPid, c.process) << c.name;
        }
        delete attach;
        // Runs after rows that added nothing too, so that the next row starts without a traced
        // thread and cannot pass because of an earlier one.
        status_.removeTracedChild(tracedThread);
    }
    // Closing the write end ends the child's read and lets it exit. It has to come before the
    // waitpid(), or both processes would wait for each other.
    close(hold[1]);
    waitpid(child, nullptr, 0);
    threadManager->removeThread(uint32_t(tracerTid()));
}

TEST_F(MessageAuthority, AChildAnnouncementComesFromAChildProcessOnly)
{
    threadManager->setContextForThread(uint32_t(tracerTid()), &t_.thread);
    PtraceMessage announce = request(PTRACE_MSG_CHILD_ANNOUNCEMENT);
    announce.targetTid = tracerTid();
    // Set by hand, as no thread is parked here. An accepted announcement clears it and stores the
    // child's process number in eventMessage; the refused one from this process leaves
    // eventMessage at 0.
    status_.stopped = 1;
    sendAs(tracerTid(), ownPeer(), announce);
    EXPECT_EQ(status_.eventMessage, 0) << "this process is not its own child";
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    if (child == 0) {
        char byte;
        close(hold[1]);
        while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(hold[0]);
    PtracePeer childPeer{child, uint32_t(geteuid()), uint32_t(getegid())};
    bool answered = true;
    sendAs(child, childPeer, announce, &answered);
    close(hold[1]);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(answered);
    EXPECT_EQ(status_.eventMessage, child);
    EXPECT_EQ(status_.stopped, 0);
    threadManager->removeThread(uint32_t(tracerTid()));
}

TEST_F(MessageAuthority, UnknownKindsAndShortMessagesNeverReachAThread)
{
    startStop();
    awaitParked();
    // The sender is the real tracer and the thread is parked, so the kind alone causes the EINVAL.
    // These messages have their full size and get a reply, while the short one further down gets
    // none.
    for (uint32_t kind : {22u, 27u, 99u, 0xffffffffu}) {
        PtraceMessage reply = send(kind);
        EXPECT_EQ(reply.result, EINVAL) << kind;
        EXPECT_EQ(reply.errorFlag, 1) << kind;
    }
    // Served directly rather than through send(), because the size has to be passed by hand.
    // Everything in the message is valid, so the one lacking byte is the sole reason for dropping
    // it.
    PtraceMessage valid = request(PTRACE_MSG_CONT);
    valid.senderTid = tracerTid();
    RecordingSink sink;
    PtraceMessageServer::serve(&listener_, reinterpret_cast<const uint8_t*>(&valid),
                               sizeof valid - 1, ownPeer(), &sink);
    EXPECT_TRUE(sink.replies.empty()) << "one byte short";
    EXPECT_EQ(status_.stopped, 1);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

TEST_F(MessageAuthority, RandomMessagesAreAnsweredOrDroppedAndServiceGoesOn)
{
    startStop();
    awaitParked();
    // The thread's tracer is a thread that never sends here, so no random message may act.
    status_.tracerPid = traceeTid();
    // A fixed start value makes every run send the same messages, so a failure can be repeated.
    uint32_t seed = 12345;
    // The lowest bits of such a generator repeat after a few steps, the very lowest one every
    // second step. The shift drops eight of them, which matters for the small remainders taken
    // below.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const int32_t tids[] = {0, -1, -5, tracerTid(), traceeTid(), 1, 0x7fffffff};
    const int32_t pids[] = {0, -1, 1, int32_t(getpid()), int32_t(getppid()), 0x7fffffff};
    for (int i = 0; i < 600; ++i) {
        uint8_t bytes[sizeof(PtraceMessage)];
        for (uint8_t& b : bytes)
            b = uint8_t(next());
        PtraceMessage message;
        memcpy(&message, bytes, sizeof message);
        message.kind = next() % 26;
        if (message.kind == PTRACE_MSG_ATTACH)
            message.kind = PTRACE_MSG_GETREGS;
        // The tracee's number stands for the tracer during this test, so it must not appear as a
        // sender. It is replaced by the former tracer, whose requests are refused now.
        message.senderTid = tids[next() % 7];
        if (message.senderTid == traceeTid())
            message.senderTid = tracerTid();
        message.targetTid = tids[next() % 7];
        // About one message in four gets a random size below the full one, down to 0, and the
        // others are passed whole.
        const size_t size = next() % 4 == 0 ? next() % sizeof message : sizeof message;
        PtracePeer peer{pids[next() % 6], next() % 3, next() % 3};
        RecordingSink sink;
        PtraceMessageServer::serve(&listener_, reinterpret_cast<const uint8_t*>(&message), size,
                                   peer, &sink);
        // A message gets one reply or none. Every reply that does come must carry an error,
        // because no sender used here traces the thread.
        ASSERT_LE(sink.replies.size(), 1u);
        for (const PtraceMessage& reply : sink.replies) {
            EXPECT_EQ(reply.kind, uint32_t(PTRACE_MSG_REPLY));
            EXPECT_NE(reply.result, 0) << "kind " << message.kind << ": nothing may succeed";
            EXPECT_EQ(reply.errorFlag, 1);
        }
    }
    EXPECT_EQ(status_.stopped, 1) << "still parked";
    // Giving the role back shows that the random messages did no lasting harm: the listener still
    // serves, and EAX still holds the value from the stop.
    status_.tracerPid = tracerTid();
    PtraceMessage regs = send(PTRACE_MSG_GETREGS);
    EXPECT_EQ(regs.result, 0);
    EXPECT_EQ(regs.body.userRegs[6], kEax);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

} // namespace
