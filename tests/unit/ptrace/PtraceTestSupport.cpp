/*
 * Runs a real ptrace stop on a worker thread while the test thread plays the tracer, and replaces
 * the messenger and the host calls with recorders. A test calls startStop, then awaitParked, then
 * sends messages, and joins once one of them has let the thread go. Messages are handed straight
 * to PtraceMessageServer::serve, which acts on the status_ and thread context that the worker is
 * parked with. What the worker came back with lies in outcome_, to be read only after the join.
 */
#include "PtraceTestSupport.h"

#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/Utility.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <unistd.h>

bool RecordingMessenger::post(int32_t process, const PtraceMessage& message)
{
    // The lock lets the worker and the test thread post at the same time without damaging the
    // vector.
    pthread_mutex_lock(&lock);
    sent.push_back(Sent{process, message});
    pthread_mutex_unlock(&lock);
    return true;
}

bool RecordingMessenger::exchange(ThreadContext*, int32_t process, const PtraceMessage& message,
                                  PtraceMessage* reply, bool)
{
    post(process, message);
    // A zeroed reply reads as success with no value. With answers false the message is still
    // recorded and the reply still filled; only the return value tells the caller that nobody
    // answered.
    memset(reply, 0, sizeof *reply);
    reply->kind = PTRACE_MSG_REPLY;
    return answers;
}

void TraceeFixture::SetUp()
{
    HandlerFixture::SetUp();
    if (threadManager == nullptr)
        threadManager = new ThreadManager();
    // Becoming traced withdraws consistency modes and prods the main thread to review its mode;
    // these tests are about the messages, and a prod left pending after the fixture restores the
    // signal handlers would end the test program.
    savedDynamicConsistency_ = DYNAMIC_MEMORY_CONSISTENCY;
    DYNAMIC_MEMORY_CONSISTENCY = false;
    t_.thread.ptraceStatus = &status_;
    tracerTid_ = Utility::getThreadId();
    // The tracer is the test thread in this very process, which is what send() later presents as
    // sender and credentials.
    status_.tracerPid = tracerTid_;
    status_.tracerProcess = getpid();
    setPtraceMessenger(&messenger_);
    // A minute each, so that a slow machine does not run into these limits in the middle of a
    // test.
    PtraceMessageServer::stopWaitMilliseconds = 60000;
    PtraceStops::tracerProbeMilliseconds = 60000;
    X86DataManagement::setRegister(&t_.thread, REG_EAX, kEax);
    X86DataManagement::setRegister(&t_.thread, REG_EBX, kEbx);
    X86DataManagement::setRegister(&t_.thread, REG_ORIG_EAX, kOrigEax);
    X86DataManagement::setRegister(&t_.thread, REG_ESP, 0x0bff0000);
    // The flat selectors a process starts with: a tracer's SETREGS refuses a null CS or SS.
    X86DataManagement::setRegister(&t_.thread, REG_CS, 0x23);
    X86DataManagement::setRegister(&t_.thread, REG_SS, 0x2b);
}

void TraceeFixture::TearDown()
{
    // Covers a test that ends with the thread still parked: stopped is cleared under the mutex and
    // the change broadcast, or the join below would wait for ever. After joinStop started_ is
    // false and both steps are skipped.
    if (started_ && status_.stopped) {
        pthread_mutex_lock(&status_.mutex);
        status_.stopped = 0;
        pthread_cond_broadcast(&status_.changed);
        pthread_mutex_unlock(&status_.mutex);
    }
    if (started_)
        pthread_join(worker_, nullptr);
    // Comes after the join, when the worker no longer runs on the context, and before the fixture
    // that owns the context goes away.
    if (traceeTid_ != 0)
        threadManager->removeThread(uint32_t(traceeTid_));
    t_.thread.ptraceStatus = nullptr;
    setPtraceMessenger(nullptr);
    DYNAMIC_MEMORY_CONSISTENCY = savedDynamicConsistency_;
    HandlerFixture::TearDown();
}

void* TraceeFixture::parkedThreadMain(void* argument)
{
    TraceeFixture* self = static_cast<TraceeFixture*>(argument);
    const int32_t tid = Utility::getThreadId();
    self->t_.thread.tid = uint32_t(tid);
    threadManager->setContextForThread(uint32_t(tid), &self->t_.thread);
    // The release store is last on purpose: whoever reads a nonzero tid with acquire also sees the
    // context registered under it.
    __atomic_store_n(&self->traceeTid_, tid, __ATOMIC_RELEASE);
    StopOutcome& out = self->outcome_;
    out.state = SubjectExecutionState(0, kEip);
    // Blocks until the tracer restarts the thread. The registers are read only afterwards, so
    // regsAfter includes what the tracer changed during the stop.
    PtraceStops::waitForRestart(&self->status_, &self->t_.thread, self->event_, &out.state,
                                self->stopSignal_, &out.signal, &out.hasSignal, &out.stateChanged);
    self->t_.conventions.getUserRegs(out.regsAfter, &self->t_.thread, out.state);
    return nullptr;
}

void TraceeFixture::startStop(uint32_t event, int stopSignal)
{
    // Both fields must be set before pthread_create, as the worker reads them without a lock.
    event_ = event;
    stopSignal_ = stopSignal;
    ASSERT_EQ(pthread_create(&worker_, nullptr, parkedThreadMain, this), 0);
    started_ = true;
    // A nonzero tid means registered, not yet parked; awaitParked covers the rest.
    while (__atomic_load_n(&traceeTid_, __ATOMIC_ACQUIRE) == 0)
        sched_yield();
}

void TraceeFixture::awaitParked()
{
    while (__atomic_load_n(&status_.stopped, __ATOMIC_ACQUIRE) == 0)
        sched_yield();
}

StopOutcome TraceeFixture::joinStop()
{
    if (started_) {
        pthread_join(worker_, nullptr);
        // Keeps TearDown from joining the same thread a second time.
        started_ = false;
    }
    return outcome_;
}

PtracePeer TraceeFixture::ownPeer() const
{
    return PtracePeer{int32_t(getpid()), uint32_t(geteuid()), uint32_t(getegid())};
}

PtraceMessage TraceeFixture::sendAs(int32_t senderTid, const PtracePeer& peer,
                                    PtraceMessage message, bool* answered)
{
    message.senderTid = senderTid;
    RecordingSink sink;
    PtraceMessageServer::serve(&listener_, reinterpret_cast<const uint8_t*>(&message),
                               sizeof message, peer, &sink);
    // True for one reply or more, whereas the returned message is real only for exactly one: two
    // replies give answered true and kind 0xffffffff.
    if (answered != nullptr)
        *answered = !sink.replies.empty();
    if (sink.replies.size() != 1) {
        PtraceMessage none;
        memset(&none, 0, sizeof none);
        none.kind = 0xffffffffu;
        return none;
    }
    return sink.replies[0];
}

PtraceMessage TraceeFixture::request(uint32_t kind, uint32_t arg0, uint32_t arg1)
{
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = kind;
    // Still 0 before startStop, so a request meant for the thread has to be built after it.
    message.targetTid = traceeTid_;
    message.body.args.arg0 = arg0;
    message.body.args.arg1 = arg1;
    return message;
}

PtraceMessage TraceeFixture::send(uint32_t kind, uint32_t arg0, uint32_t arg1)
{
    return sendAs(tracerTid_, ownPeer(), request(kind, arg0, arg1));
}

long RecordingHostCalls::ptrace(long request, pid_t tid, uint64_t address, uint64_t data,
                                int* error)
{
    char line[96];
    snprintf(line, sizeof line, "ptrace %ld %d 0x%llx %llu", request, int(tid),
             static_cast<unsigned long long>(address), static_cast<unsigned long long>(data));
    // The data here is a pointer, which may differ from run to run, so the line leaves it out and
    // the siginfo is copied for the test to inspect.
    if (request == PTRACE_SETSIGINFO) {
        memcpy(&lastSiginfo, reinterpret_cast<const void*>(uintptr_t(data)), sizeof lastSiginfo);
        snprintf(line, sizeof line, "ptrace %ld %d", request, int(tid));
    }
    calls.push_back(line);
    // The call is written down before this check, so a refused request appears in calls too.
    if (request == failRequest) {
        *error = failError;
        return -1;
    }
    *error = 0;
    return request == PTRACE_PEEKDATA ? peekValue : 0;
}

pid_t RecordingHostCalls::wait4(pid_t tid, int* status, int options, struct rusage* usage,
                                int* error)
{
    char line[64];
    snprintf(line, sizeof line, "wait4 %d 0x%x", int(tid), unsigned(options));
    calls.push_back(line);
    *error = 0;
    // Results are handed out in script order, whichever tid is asked for. With none left, status
    // stays untouched.
    if (waits.empty())
        return 0;
    const WaitResult result = waits.front();
    waits.erase(waits.begin());
    *status = result.status;
    if (usage != nullptr) {
        memset(usage, 0, sizeof *usage);
        usage->ru_maxrss = result.maxrss;
    }
    return result.pid;
}

int RecordingHostCalls::tkill(pid_t tid, int signo)
{
    calls.push_back("tkill " + std::to_string(tid) + " " + std::to_string(signo));
    return 0;
}
