#include "fuse/ptrace-Slinux/PtraceExecHandOver.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/ExecData.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <unistd.h>

namespace {

constexpr uint32_t kExecveNumber = 11;
constexpr uint32_t kNoSyscallResult = uint32_t(-ENOSYS);
// The thread that called execve, as the hand-over record names it.
int32_t formerTid = 0;

// A restart signal at the exec event is dropped, as Linux drops one given at any event stop;
// at the SIGTRAP stop of an exec without that event it is delivered in the trap's place.
void stopOnce(PtraceStatus* status, ThreadContext* t, uint32_t event, SubjectExecutionState* state,
              bool deliversRestartSignal)
{
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(status, t, event, state, SIGTRAP, &signal, &hasSignal, &changed);
    if (hasSignal && deliversRestartSignal)
        PtraceStops::addPendingSignal(status, t, signal);
}

} // namespace

void PtraceExecHandOver::fillRecord(ThreadContext* t, ExecData* record)
{
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    record->tracerPid = tracerPidOf(t);
    if (record->tracerPid == -1)
        return;
    record->traceSysGood = status->traceSysGood;
    record->traceFork = status->traceFork;
    record->traceClone = status->traceClone;
    record->traceExec = status->traceExec;
    record->traceVfork = status->traceVfork;
    record->traceVforkDone = status->traceVforkDone;
    record->traceExit = status->traceExit;
    record->resumeMode = status->traceMode;
    record->formerTid = int32_t(t->tid);
}

void PtraceExecHandOver::takeOver(ThreadContext* t, const ExecData& record)
{
    PtraceStatus* status = t->ptraceStatus;
    if (status == nullptr || record.tracerPid <= 0)
        return;
    status->traceSysGood = record.traceSysGood != 0;
    status->traceFork = record.traceFork != 0;
    status->traceClone = record.traceClone != 0;
    status->traceExec = record.traceExec != 0;
    status->traceVfork = record.traceVfork != 0;
    status->traceVforkDone = record.traceVforkDone != 0;
    status->traceExit = record.traceExit != 0;
    status->traceMode = record.resumeMode <= PtraceStatus::kSingleStep ? record.resumeMode
                                                                       : PtraceStatus::kRunFreely;
    PtraceStops::setTracer(status, record.tracerPid, -1);
    formerTid = record.formerTid;
}

void PtraceExecHandOver::traceExecve(ThreadContext* t, SubjectExecutionState* state)
{
    PtraceStatus* status = t->ptraceStatus;
    if (status == nullptr || tracerPidOf(t) == -1)
        return;
    PtraceStops::becomePtraced(status, t);
    // As Linux orders them: the exec event inside the call (ORIG_EAX execve, EAX -ENOSYS),
    // then the call's exit stop with its result; without the event's option, a SIGTRAP stop
    // after the call.
    X86DataManagement::setRegister(t, REG_ORIG_EAX, kExecveNumber);
    if (status->traceExec != 0) {
        const uint32_t result =
            subjectConventions->readStateRegister(t, &state->stateWord, true, REG_EAX, 0);
        X86DataManagement::setRegister(t, REG_EAX, kNoSyscallResult);
        // The event message is the thread id the call was made under.
        pthread_mutex_lock(&status->mutex);
        status->eventMessage = formerTid > 0 ? formerTid : int32_t(getpid());
        pthread_mutex_unlock(&status->mutex);
        stopOnce(status, t, PtraceStatus::kEventExec, state, false);
        // A result the tracer wrote stays.
        if (subjectConventions->readStateRegister(t, &state->stateWord, true, REG_EAX, 0) ==
            kNoSyscallResult)
            X86DataManagement::setRegister(t, REG_EAX, result);
    }
    if (status->traceMode == PtraceStatus::kStopAtSyscalls)
        stopOnce(status, t, PtraceStatus::kEventSyscall, state, true);
    if (status->traceExec == 0)
        stopOnce(status, t, PtraceStatus::kEventExec, state, true);
    X86DataManagement::setRegister(t, REG_ORIG_EAX, uint32_t(-1));
}
