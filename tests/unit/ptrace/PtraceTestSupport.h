// A traced thread on a host thread of its own, parked in a real stop with a known x86 state,
// and a tracer (the test's main thread) that sends it messages as another process's tracer
// thread would: through the serving handler, with this process's credentials.
#ifndef HELIART_TESTS_UNIT_PTRACE_PTRACETESTSUPPORT_H
#define HELIART_TESTS_UNIT_PTRACE_PTRACETESTSUPPORT_H

#include "HandlerFixture.h"

#include "fuse/ptrace-Slinux/PtraceMessageServer.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include <errno.h>
#include <pthread.h>

#include <vector>

// Keeps what would have been sent.
class RecordingMessenger : public PtraceMessenger {
public:
    struct Sent {
        int32_t process;
        PtraceMessage message;
    };
    bool post(int32_t process, const PtraceMessage& message) override;
    bool exchange(ThreadContext* t, int32_t process, const PtraceMessage& message,
                  PtraceMessage* reply, bool waitForEver) override;
    std::vector<Sent> sent;
    // False: every exchange finds no answer (a peer that is there but does not reply).
    bool answers = true;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

class RecordingSink : public PtraceReplySink {
public:
    void reply(const PtraceMessage& message) override { replies.push_back(message); }
    std::vector<PtraceMessage> replies;
};

// What the parked thread came back with.
struct StopOutcome {
    SubjectExecutionState state;
    siginfo_t signal;
    bool hasSignal = false;
    bool stateChanged = false;
    uint32_t regsAfter[17] = {};
};

class TraceeFixture : public HandlerFixture {
protected:
    // The x86 state the thread stops in.
    static constexpr uint32_t kEip = 0x08049000;
    static constexpr uint32_t kEax = 0x11111111;
    static constexpr uint32_t kEbx = 0x22222222;
    static constexpr uint32_t kOrigEax = 20;

    void SetUp() override;
    void TearDown() override;

    // The thread's tid once it runs (the worker registers itself under it).
    int32_t traceeTid() const { return traceeTid_; }
    int32_t tracerTid() const { return tracerTid_; }

    // Starts the thread; it parks in waitForRestart(event, stopSignal) with the known state.
    void startStop(uint32_t event = PtraceStatus::kEventSignal, int stopSignal = SIGSTOP);
    // Waits until the parked thread has left its stop and returns what it came back with.
    StopOutcome joinStop();
    // Waits until the thread has parked.
    void awaitParked();

    // A message from `sender` of process `pid`; the single reply, or kind 0xffffffff when none.
    PtraceMessage send(uint32_t kind, uint32_t arg0 = 0, uint32_t arg1 = 0);
    PtraceMessage sendAs(int32_t senderTid, const PtracePeer& peer, PtraceMessage message,
                         bool* answered = nullptr);
    PtraceMessage request(uint32_t kind, uint32_t arg0 = 0, uint32_t arg1 = 0);
    PtracePeer ownPeer() const;

    PtraceStatus status_;
    RecordingMessenger messenger_;
    ThreadContext listener_{false};

private:
    static void* parkedThreadMain(void* fixture);

    pthread_t worker_{};
    bool started_ = false;
    volatile int32_t traceeTid_ = 0;
    int32_t tracerTid_ = 0;
    bool savedDynamicConsistency_ = true;
    uint32_t event_ = 0;
    int stopSignal_ = 0;
    StopOutcome outcome_;
    ThreadManager* savedManager_ = nullptr;
};


#include "fuse/ptrace-Slinux/HostTracing.h"

#include <string>

// The host's ptrace, wait4 and tkill as a script: each call is written down as one line, and
// wait4 answers from a list of (tid, status) results.
class RecordingHostCalls : public HostPtraceCalls {
public:
    long ptrace(long request, pid_t tid, uint64_t address, uint64_t data, int* error) override;
    pid_t wait4(pid_t tid, int* status, int options, struct rusage* usage, int* error) override;
    int tkill(pid_t tid, int signo) override;

    struct WaitResult {
        pid_t pid;
        int status;
        long maxrss;
    };
    std::vector<std::string> calls;
    std::vector<WaitResult> waits;  // taken from the front; none left: 0 (nothing changed)
    long peekValue = 0;
    int failRequest = -1;  // this ptrace request fails with failError
    int failError = EPERM;
    siginfo_t lastSiginfo = {};
};

// The host form over RecordingHostCalls, put in force for one test.
class HostFormFixture {
public:
    HostFormFixture() : host(newHostPtraceTracing(&calls)) { setHostTracing(host); }
    ~HostFormFixture()
    {
        setHostTracing(messagesOnlyTracing());
        delete host;
    }
    RecordingHostCalls calls;
    HostTracing* host;
};

#endif
