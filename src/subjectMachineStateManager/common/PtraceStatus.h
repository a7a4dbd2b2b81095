// The ptrace state of one subject thread: who traces it, how it runs for its tracer, the
// registers a tracer sees while it is stopped, and the tracer-side queue of reports from its
// own tracees. The stops themselves and the messages that change this state live with the
// process environment; everything here is plain state under `mutex`.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PTRACESTATUS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PTRACESTATUS_H

#include "subjectMachineStateManager/common/DebugRegisters.h"

#include <pthread.h>
#include <signal.h>
#include <stdint.h>

class ThreadContext;

class PtraceStatus {
public:
    // Why a thread stops for its tracer.
    enum EventType : uint32_t {
        kEventSilent = 0,         // park without a report
        kEventSyscall = 1,        // system-call entry or exit
        kEventSignal = 2,         // a signal arrived
        kEventExec = 3,           // after execve
        kEventForkChild = 4,      // first stop of a forked child
        kEventForkParent = 5,     // fork in the parent
        kEventVforkParent = 6,    // vfork in the parent
        kEventVforkDone = 7,      // the vfork child is done
        kEventCloneParent = 8,    // clone in the parent
        kEventCloneChild = 9,     // first stop of a cloned thread
        kEventVforkChild = 10,    // first stop of a vfork child
        kEventExit = 11,          // the thread is about to end
    };

    enum TraceMode : uint32_t { kRunFreely = 0, kStopAtSyscalls = 1, kSingleStep = 2 };

    static constexpr uint32_t kUserRegsWords = 17;
    static constexpr uint32_t kFPImageSize = 160;
    static constexpr uint32_t kRusageSize = 144;

    // What a tracer-side record is about.
    enum RequestKind : uint32_t {
        kRequestAttach = 0,      // a new traced thread announced itself: attach to it
        kRequestStop = 1,        // a tracee's stop report
        kRequestHostResult = 2,  // the host saw a tracee exit or die
    };
    struct PtraceRequest {
        uint32_t kind;
        int32_t hostPid;
        int32_t pid;
        int32_t stopStatus;   // kRequestStop: the signal with its event bits
        uint8_t rusage[kRusageSize];
        int32_t waitStatus;   // kRequestHostResult: the host wait status
        PtraceRequest* next;
    };

    PtraceStatus();
    ~PtraceStatus();
    PtraceStatus(const PtraceStatus&) = delete;
    PtraceStatus& operator=(const PtraceStatus&) = delete;

    // The tracer side's traced threads and the process hosting each; the caller holds `mutex`.
    void addTracedChild(int32_t tid, int32_t process);
    void removeTracedChild(int32_t tid);
    // -1 when `tid` is not traced by this thread.
    int32_t tracedChildProcess(int32_t tid) const;
    // Whether a thread this thread traces runs in host process `process`.
    bool tracesThreadIn(int32_t process) const;

    // Queue operations; the caller holds `mutex`.
    void appendRequest(PtraceRequest* request);
    // The first record for `pid` (-1: the head); attach records match every pid. Null when
    // none. The record leaves the queue.
    PtraceRequest* takeRequest(int32_t pid);
    // The first attach record; null when none. The record leaves the queue.
    PtraceRequest* takeAttachRequest();
    // Drops every traced thread and queued record (a forked child is nobody's tracer).
    void forgetTracerSide();
    // The traced threads' ids, at most `capacity` of them; the count.
    uint32_t tracedChildIds(int32_t* out, uint32_t capacity) const;

    // The end a traced child reported for itself (its subject wait status), which stands for
    // the end its host process shows; the caller holds `mutex`. take gives false when none.
    void noteReportedEnd(int32_t tid, int32_t waitStatus);
    bool takeReportedEnd(int32_t tid, int32_t* waitStatus);

    // SIGTRAP (si_code TRAP_TRACE, si_addr the subject EIP) for the subject after one
    // single-stepped instruction at the state (word, address << 32).
    static void raiseSingleStepTrap(PtraceStatus* status, ThreadContext* t, uint64_t word,
                                    uint64_t addressHigh);

    struct TracedChild {
        int32_t tid;
        int32_t process;
        TracedChild* next;
    };
    struct ReportedEnd {
        int32_t tid;
        int32_t waitStatus;
        ReportedEnd* next;
    };

    TracedChild* tracedChildren;
    uint8_t traceSysGood;
    uint8_t traceFork;
    uint8_t traceClone;
    uint8_t traceExec;
    uint8_t traceVfork;
    uint8_t traceVforkDone;
    uint8_t traceExit;
    int32_t tracerPid;      // the tracer's thread id, -1 when untraced
    int32_t tracerProcess;  // the process hosting the tracer (messages go to its socket)
    uint32_t traceMode;
    uint8_t stopped;
    int32_t restartSignal;
    uint8_t signalInjected;
    uint8_t restartSyscallPending;
    uint32_t restartSyscallNumber;
    uint32_t savedUserRegs[kUserRegsWords];
    uint8_t savedFPRegs[kFPImageSize];
    // The siginfo of the current stop, as GETSIGINFO reads it and SETSIGINFO changes it; a
    // restart with its signal delivers it. None for a stop without one.
    siginfo_t stopInfo;
    uint8_t hasStopInfo;
    // The user area's debug registers and the breakpoints they arm.
    DebugRegisters debugRegisters;
    PtraceRequest* requestQueue;
    PtraceRequest* requestTail;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int32_t eventMessage;
    uint8_t inHostWait;
    // A prod came while inHostWait was set: the wait it was meant for answers EINTR even when
    // the prod came before its host call (see interruptibleHostWait).
    volatile uint8_t waitProdded;
    // The tracer has made a request of this thread since its current stop began.
    uint8_t tracerSpoke;
    ReportedEnd* reportedEnds;

private:
    PtraceRequest* unlinkFirst(bool (*matches)(const PtraceRequest*, int32_t), int32_t pid);
};

// Whether the thread is traced, and stopped for its tracer (for /proc and the detach checks).
int32_t tracerPidOf(const ThreadContext* t);
bool isStoppedForTracer(const ThreadContext* t);

#endif
