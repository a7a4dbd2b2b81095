// The translator-side state of one subject thread; generated code reads its fields directly.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADCONTEXT_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADCONTEXT_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/QueuedSignalPool.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>

class Partition;
class PtraceStatus;
class X86Interpreter;

// Where the run loop resumes, and the jump point that it fixes.
class RunLoopResumePoint {
public:
    // State word 0 with bit 7 set when the initial x87 precision is 80-bit.
    explicit RunLoopResumePoint(uint32_t subjectAddress);

    uint32_t subjectAddress;
    uint64_t stateWord;
    sigjmp_buf jumpContext;
};

class ThreadContext {
public:
    static constexpr size_t kRegisterSlots = LAST_VALUE_RegisterID;
    static constexpr size_t kRegisterBlockStorageSize = 8375;
    static constexpr size_t kRegisterBlockLeadingBytes = 384;  // generated code addresses below r12
    static constexpr size_t kRegisterBlockAlignment = 64;
    static constexpr uint64_t kMarker = 0xbeefbabe;
    static constexpr size_t kAlternateStackSize = 0x80000;
    static constexpr uintptr_t kAlternateStackHint = 0x20000000000;
    static constexpr uint8_t kAidUnassigned = 255;
    static constexpr size_t kSyscallRingSize = 10;

    // Construction values; `initialiseNow` also creates the per-thread objects.
    explicit ThreadContext(bool initialiseNow);
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // Register block, interpreter, subject signal stack, signal-action table, descriptor table
    // and ptrace state, in that order.
    void initialise();
    void allocateRegisterBlock();

    // Makes this context a copy of `parent` for a new thread, a vfork child or a signal context.
    void inheritFrom(const ThreadContext* parent);
    // Fork: a private descriptor table holding the parent's entries.
    void unshareDescriptorTable(const ThreadContext* parent);
    void shareDescriptorTable(const ThreadContext* parent);

    void setResumePoint(uint32_t subjectAddress, const uint64_t* stateWord);
    void setOriginalContext(ThreadContext* original) { originalContext = original; }
    ThreadContext* getOriginalContext() const { return originalContext; }
    void setAid(uint8_t newAid);

    // Long-jumps into the run loop when the thread lost its cached partition meanwhile.
    void restartIfInterrupted(uint32_t subjectAddress, const uint64_t* stateWord);
    // Replays, in arrival order and with all signals blocked, the host signals deferred while
    // the thread held translator locks. Called when the last lock is released.
    void handleSignals();
    // Frees the deferred queue without handling it.
    void discardQueuedHostSignals();
    // Appends a copy of a host signal to the deferred queue.
    void queueHostSignal(const siginfo_t* info, const ExceptionState* state);
    // Maps, guards and installs the calling thread's alternate host signal stack.
    void allocateAndUseAlternateTargetSignalStack();

    uint32_t getRegister(RegisterID id) const { return registerBlock[id]; }

    uint32_t* registerBlock;
    void* registerBlockStorage;
    RunLoopResumePoint resumePoint;
    ThreadContext* originalContext;
    sigset_t forkSavedMask;
    uint64_t unused0;
    Partition* cachedPartition;
    SubjectExecutionState pendingState;
    uint8_t inTranslator;
    uint8_t signalPending;
    siginfo_t pendingSigInfo;
    sigset_t subjectSignalMask;
    sigset_t suspendSavedMask;
    uint8_t useSuspendSavedMask;
    uint8_t isSignalContext;
    uint32_t unused1;
    uint8_t inSyscall;
    uint8_t hostSyscallFailed;
    uint8_t restartSyscall;
    uint32_t interruptStamp;
    uint64_t marker;
    // The host mask may differ from the run mask (a deferral changed the mask the thread goes
    // back to): the next way back into subject code sets it again.
    uint8_t runMaskStale;
    uint64_t targetStackBase;
    uint64_t targetStackSize;
    uint32_t clearChildTid;
    uint8_t fpSegmentState[512];
    FileDescriptorTable* descriptorTable;
    PtraceStatus* ptraceStatus;
    uint8_t unused4;
    uint32_t cloneKind;  // 0 thread or main thread, 1 vfork child, 2 clone without CLONE_THREAD
    uint8_t partitionRestart;
    uint32_t lastSyscallsIndex;
    uint8_t lastSyscallsWrapped;
    uint16_t lastSyscalls[kSyscallRingSize];
    uint32_t lastErrorsIndex;
    uint8_t lastErrorsWrapped;
    uint16_t lastErrors[kSyscallRingSize];  // call number * 256 + errno
    uint8_t aid;
    uint64_t aidWord;
    void* pageRangeTable;
    SubjectSignalActionTable* signalActions;
    SubjectSignalStack* subjectSignalStack;
    uint64_t unused5;
    uint8_t unused6[120];
    QueuedHostSignal* queuedHostSignals;
    int32_t heldLockCount;
    stack_t alternateTargetStack;
    uint32_t tid;
    X86Interpreter* interpreter;
    int32_t exitStatus;  // what a thread that leaves its run loop hands to its host thread
    uint8_t outsideTranslatedCode;
    // Where queued host signals are copied: the handler that queues them must not allocate.
    QueuedSignalPool queuedSignalRecords;
    // Subject signals that wait behind the pending one.
    HeldSubjectSignals heldSubjectSignals;
    // The subject address of the thread's robust futex list head (set_robust_list), 0 for none:
    // its held futexes are marked when the thread ends.
    uint32_t robustListHead;
};

#endif
