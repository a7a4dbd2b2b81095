// The system-call entry's services on the process: threads, signals, the run loop, the code
// manager's flush, the dispatcher, the ptrace stops and the memory-consistency checks.
#include "fuse/Slinux/SyscallEntryServices.h"

#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/ReplaceableHooks.h"

namespace {

// Connects the system-call entry to the running process by forwarding each request to the thread,
// the signal manager, the code manager or the run loop. The dispatcher and the two ptrace stops
// are plain function pointers set from outside, and a null one makes its request do nothing or
// answer false. The entry reaches all this through syscallEntryServices(), which gives the object
// currently held in servicesInUse, so another implementation can take its place without a change
// in the entry.
SyscallDispatcher installedDispatcher = nullptr;
PtraceSyscallStop entryStop = nullptr;
PtraceSyscallStop exitStop = nullptr;

class ProcessSyscallEntryServices : public SyscallEntryServices {
public:
    void releaseExclusiveExecution(ThreadContext* t) override { ::releaseExclusiveExecution(t, false); }
    bool syscallEntryStop(ThreadContext* t, SubjectExecutionState* state) override
    {
        // The null test comes first, so without an installed stop the state is left untouched and
        // the answer is false.
        return entryStop != nullptr && entryStop(t->ptraceStatus, t, state) != 0;
    }
    bool syscallExitStop(ThreadContext* t, SubjectExecutionState* state) override
    {
        return exitStop != nullptr && exitStop(t->ptraceStatus, t, state) != 0;
    }
    void dispatchSyscall(ThreadContext* t) override
    {
        if (installedDispatcher != nullptr)
            installedDispatcher(t);
    }
    // The leading :: selects the free function; without it the method would call itself without
    // end.
    void checkAffinityMask(ThreadContext* t) override { ::checkAffinityMask(t); }
    void restartIfInterrupted(ThreadContext* t, uint32_t eip, uint64_t word) override
    {
        // The callee takes the state word by address, so it gets that of this call's own copy.
        t->restartIfInterrupted(eip, &word);
    }
    // A call that raised the precise level returns only after the code made under the lower
    // level is gone.
    bool flushIfRequested(ThreadContext* t) override
    {
        // Without a code manager the answer is false: nothing was discarded.
        return subjectCodeManager != nullptr && subjectCodeManager->flushIfRequested(t);
    }
    [[noreturn]] void resumeRunLoop(ThreadContext* t, uint32_t eip, uint64_t word) override
    {
        ::resumeRunLoop(&t->resumePoint, eip, &word);
    }
    void checkExclusiveExecution(ThreadContext* t, SubjectExecutionState state) override
    {
        ::checkExclusiveExecution(t, state);
    }
    void leaveTranslator(ThreadContext* t, SubjectExecutionState state) override
    {
        // The exception mechanism is used only once a signal manager exists; before that, leaving
        // just clears the byte and delivers nothing.
        if (signalManager != nullptr) {
            ExceptionMechanism::leaveTranslator(state, t);
            return;
        }
        t->inTranslator = 0;
    }
    int32_t tracerPid(ThreadContext* t) override { return tracerPidOf(t); }
    // The signal stop runs the call again when the tracer lets the signal go.
    void setDeferredRestart(ThreadContext* t, uint32_t number) override
    {
        // Without a ptrace record there is nowhere to keep the number, so the request is dropped.
        if (t->ptraceStatus == nullptr)
            return;
        t->ptraceStatus->restartSyscallNumber = number;
        t->ptraceStatus->restartSyscallPending = 1;
    }
    bool hasSubjectHandler(ThreadContext* t, int signo) override
    {
        // The signal manager answers for signals within its chains; without it, or for other
        // numbers, the thread's own action table decides.
        if (signalManager != nullptr && signo >= 0 && signo < SignalManager::kChainCount)
            return signalManager->hasSubjectHandler(signo);
        // Only a value above kHandlerIgnore counts as a handler, so an ignored signal answers
        // false.
        return t->signalActions != nullptr &&
               t->signalActions->handlerOf(signo, t) > SubjectSignalActionTable::kHandlerIgnore;
    }
    uint32_t subjectActionFlags(ThreadContext* t, int signo) override
    {
        // Without a table, or for a number outside it, no flag is set, so the caller sees no
        // SA_RESTART.
        if (t->signalActions == nullptr || signo < 0 ||
            signo >= SubjectSignalActionTable::kSignalCount)
            return 0;
        return t->signalActions->actions[signo].flags;
    }
};

ProcessSyscallEntryServices processServices;
// Starts out with the process services, so they are in force until setSyscallEntryServices
// replaces them.
ReplaceableHooks<SyscallEntryServices> servicesInUse(&processServices);

} // namespace

SyscallEntryServices* syscallEntryServices()
{
    return servicesInUse.current();
}

void setSyscallEntryServices(SyscallEntryServices* services)
{
    servicesInUse.replace(services);
}

void setPtraceSyscallStops(PtraceSyscallStop entry, PtraceSyscallStop exit)
{
    entryStop = entry;
    exitStop = exit;
}

void setSyscallDispatcher(SyscallDispatcher dispatcher)
{
    installedDispatcher = dispatcher;
}

SyscallDispatcher syscallDispatcher()
{
    // Null until a dispatcher has been installed.
    return installedDispatcher;
}
