#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "platform/HostSignals.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "fuse/Slinux-Sx86/SegmentReload.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"
#include "fuse/ptrace-Slinux/PtraceSignalSetup.h"
#include "fuse/ptrace-Slinux/ThreadGroups.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/Utility.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

long PtraceStops::tracerProbeMilliseconds = 1000;

namespace {
// Probes of a stop at which the report's prod is sent again while the tracer is silent.
constexpr int kUnansweredReprods = 5;
} // namespace

// The dynamic memory-consistency switch of the run loop's settings; absent (a null address)
// where the run loop is not linked.
extern bool DYNAMIC_MEMORY_CONSISTENCY __attribute__((weak));

namespace {

constexpr uint64_t kSingleStepBit = 1ull << 50;
constexpr uint32_t kNoConsistencyMode = 0;
constexpr int kTracedConsistencyMode = 4;
constexpr uint32_t kIntInstructionLength = 2;  // int 0x80
// Segment words of the user_regs_struct image: DS, ES, FS, GS, CS, SS.
constexpr int kSegmentSlots[] = {7, 8, 9, 10, 13, 16};
constexpr int kOrigEaxSlot = 11;
constexpr int kEflagsSlot = 14;

// A selector the tracer wrote. One the register cannot take is not loaded: a data segment
// register becomes null, as the return to user mode leaves it; CS and SS keep what they held
// (Linux would end the thread by SIGSEGV at that return), with one warning.
void loadTracerSegment(ThreadContext* t, uint64_t* stateWord, int slot, uint32_t selector)
{
    static const RegisterID kRegisterOfSlot[17] = {
        REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP, REG_EAX, REG_DS, REG_ES,
        REG_FS,  REG_GS,  REG_EAX, REG_EIP, REG_CS,  REG_EAX, REG_ESP, REG_SS};
    const RegisterID reg = kRegisterOfSlot[slot];
    if (segmentLoadFault(t, reg, selector) == kSegmentLoadAllowed) {
        reloadSegmentRegister(t, stateWord, reg, selector);
        return;
    }
    if (reg != REG_CS && reg != REG_SS) {
        reloadSegmentRegister(t, stateWord, reg, 0);
        return;
    }
    static bool warned = false;
    if (!warned) {
        warned = true;
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "A tracer's selector 0x%x for CS or SS is not loaded\n",
                                         unsigned(selector));
    }
}

// The event bits of each stop, and the option that lets them in (index: event).
struct EventBits {
    uint32_t bits;
    uint8_t PtraceStatus::*option;
};
const EventBits kEventBits[] = {
    {0, nullptr},                          // 0 silent
    {0x80, &PtraceStatus::traceSysGood},   // 1 system call
    {0, nullptr},                          // 2 signal
    {0x400, &PtraceStatus::traceExec},     // 3 exec
    {0, nullptr},                          // 4 forked child
    {0x100, &PtraceStatus::traceFork},     // 5 fork
    {0x200, &PtraceStatus::traceVfork},    // 6 vfork
    {0x500, &PtraceStatus::traceVforkDone},// 7 vfork done
    {0x300, &PtraceStatus::traceClone},    // 8 clone
    {0, nullptr},                          // 9 cloned thread
    {0, nullptr},                          // 10 vfork child
    {0x600, &PtraceStatus::traceExit},     // 11 exit
};

int32_t processOfTracer(PtraceStatus* status)
{
    if (status->tracerProcess == -1 && status->tracerPid > 0)
        status->tracerProcess = hostThreadGroupOf(status->tracerPid);
    return status->tracerProcess;
}

void fillRusage(uint8_t out[PtraceStatus::kRusageSize])
{
    struct rusage usage;
    memset(out, 0, PtraceStatus::kRusageSize);
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "notifyTracer: getrusage failed (errno %d).\n", errno);
        return;
    }
    static_assert(sizeof usage == PtraceStatus::kRusageSize, "host rusage");
    memcpy(out, &usage, sizeof usage);
}

timespec deadlineAfter(long milliseconds)
{
    timespec when;
    clock_gettime(CLOCK_REALTIME, &when);
    when.tv_sec += milliseconds / 1000;
    when.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}

// The siginfo a stop shows its tracer. A delivered signal's is its own; the kernel's SIGSTOP of
// an attach is SI_KERNEL; the SIGSTOP a new traced thread starts with has no record (SI_USER,
// nobody); an exec without its option is a SIGTRAP the process sent itself; every other stop
// the thread makes for its tracer is SIGTRAP with the stop's status as the code and the thread
// as the sender.
void fillStopInfo(PtraceStatus* status, uint32_t event, int stopSignal, int32_t wait,
                  const siginfo_t* delivered)
{
    siginfo_t& info = status->stopInfo;
    memset(&info, 0, sizeof info);
    status->hasStopInfo = event == PtraceStatus::kEventSilent ? 0 : 1;
    if (delivered != nullptr) {
        info = *delivered;
        return;
    }
    info.si_signo = stopSignal;
    switch (event) {
    case PtraceStatus::kEventSilent:
    case PtraceStatus::kEventForkChild:
    case PtraceStatus::kEventCloneChild:
    case PtraceStatus::kEventVforkChild:
        return;
    case PtraceStatus::kEventSignal:
        info.si_code = SI_KERNEL;
        return;
    case PtraceStatus::kEventExec:
        if ((wait >> 8) == 0) {
            info.si_code = SI_USER;
            info.si_pid = getpid();
            info.si_uid = getuid();
            return;
        }
        break;
    default:
        break;
    }
    info.si_code = wait;
    info.si_pid = Utility::getThreadId();
    info.si_uid = getuid();
}

// The signal a restart delivers: the stop's record when the tracer restarts a signal stop
// with that record's signal; otherwise one the tracer sent.
void restartSignalInfo(const PtraceStatus* status, uint32_t event, int32_t tracer, int signo,
                       siginfo_t* out)
{
    if (event == PtraceStatus::kEventSignal && status->hasStopInfo != 0 &&
        HeldSubjectSignals::plainNumber(&status->stopInfo) == signo) {
        *out = status->stopInfo;
        return;
    }
    memset(out, 0, sizeof *out);
    out->si_signo = signo;
    if (event == PtraceStatus::kEventSignal) {
        out->si_code = SI_USER;
        out->si_pid = tracer;
        out->si_uid = getuid();
    } else if (event == PtraceStatus::kEventSyscall) {
        // Sent by the kernel for the tracer: it comes as a signal of its own, with its own
        // stop for the tracer.
        out->si_code = SI_KERNEL;
    }
}

} // namespace

int32_t PtraceStops::stopStatus(const PtraceStatus* status, uint32_t event, int stopSignal)
{
    int32_t wait = stopSignal;
    if (event < sizeof kEventBits / sizeof kEventBits[0] && kEventBits[event].option != nullptr &&
        status->*(kEventBits[event].option) != 0)
        wait |= int32_t(kEventBits[event].bits);
    return wait;
}

void PtraceStops::setTracer(PtraceStatus* status, int32_t tracerTid, int32_t tracerProcess)
{
    status->tracerProcess = tracerProcess != -1 ? tracerProcess : hostThreadGroupOf(tracerTid);
    __atomic_store_n(&status->tracerPid, tracerTid, __ATOMIC_RELEASE);
}

void PtraceStops::notifyTracer(PtraceStatus* status, ThreadContext*, uint32_t event, int32_t wait)
{
    if (event == PtraceStatus::kEventSilent)
        return;
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.senderTid = Utility::getThreadId();
    fillRusage(message.rusage);
    int32_t process;
    // A child whose parent reports its fork or vfork tells that parent it has stopped; the
    // parent's event report carries the child's stop.
    if ((event == PtraceStatus::kEventForkChild && status->traceFork) ||
        (event == PtraceStatus::kEventVforkChild && status->traceVfork)) {
        message.kind = PTRACE_MSG_CHILD_ANNOUNCEMENT;
        message.targetTid = getppid();
        process = getppid();
    } else if (event == PtraceStatus::kEventForkParent ||
               event == PtraceStatus::kEventVforkParent) {
        message.kind = PTRACE_MSG_EVENT_REPORT;
        message.targetTid = status->tracerPid;
        message.body.args.arg0 = uint32_t(status->eventMessage);
        message.body.args.arg1 = uint32_t(wait);
        process = processOfTracer(status);
    } else {
        message.kind = PTRACE_MSG_STOP_REPORT;
        message.targetTid = status->tracerPid;
        message.body.args.arg0 = uint32_t(wait);
        process = processOfTracer(status);
    }
    ptraceMessenger()->post(process, message);
}

void PtraceStops::waitForRestart(PtraceStatus* status, ThreadContext* t, uint32_t event,
                                 SubjectExecutionState* state, int stopSignal,
                                 siginfo_t* signalOut, bool* hasSignal, bool* stateChanged,
                                 const siginfo_t* delivered)
{
    // The thread looks its code up afresh after the stop: the tracer may write it meanwhile.
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
    sigset_t savedMask;
    SignalManager::blockAllSignals(&savedMask);
    pthread_mutex_lock(&status->mutex);
    SubjectExecutionState atStop = *state;
    uint32_t regsAtStop[PtraceStatus::kUserRegsWords];
    subjectConventions->getUserRegs(status->savedUserRegs, t, *state);
    // RF, which only a debug trap sets, is seen and may be changed by the tracer.
    if (status->debugRegisters.resumeFlag != 0)
        status->savedUserRegs[kEflagsSlot] |= DebugRegisters::kResumeFlag;
    subjectConventions->getFPXRegs(reinterpret_cast<X87RegisterImage*>(status->savedFPRegs), t,
                                   *state);
    memcpy(regsAtStop, status->savedUserRegs, sizeof regsAtStop);
    const int32_t wait = stopStatus(status, event, stopSignal);
    fillStopInfo(status, event, stopSignal, wait, delivered);
    const int32_t tracer = status->tracerPid;
    __atomic_store_n(&status->tracerSpoke, uint8_t(0), __ATOMIC_RELEASE);
    int unansweredProbes = 0;
    // The report goes out once the registers are saved, so that a tracer that reads them at
    // once finds this stop's; requests wait for `stopped`.
    notifyTracer(status, t, event, wait);
    __atomic_store_n(&status->stopped, uint8_t(1), __ATOMIC_RELEASE);
    while (__atomic_load_n(&status->stopped, __ATOMIC_ACQUIRE) != 0) {
        timespec deadline = deadlineAfter(tracerProbeMilliseconds);
        int waited = pthread_cond_timedwait(&status->changed, &status->mutex, &deadline);
        if (waited == 0)
            continue;
        if (waited != ETIMEDOUT) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "Unexpected return value from timed wait: %d\n",
                                             waited);
            continue;
        }
        const int32_t tracer = status->tracerPid;
        if (tracer == -1 || (kill(tracer, 0) != 0 && errno == ESRCH)) {
            // The tracer is gone: the thread runs on untraced with the registers it had.
            pthread_mutex_unlock(&status->mutex);
            detachTraced(status, t);
            pthread_mutex_lock(&status->mutex);
            break;
        }
        // The tracer learns of a new tracee or a stop by message and a prod, which is lost
        // when it lands just before a wait that does not yet know of it: that wait blocks in
        // the host for ever. The prod goes again while the tracee is not let go, and for a
        // stop's first probes while the tracer has made no request of it.
        if (event == PtraceStatus::kEventSilent ||
            (__atomic_load_n(&status->tracerSpoke, __ATOMIC_ACQUIRE) == 0 &&
             ++unansweredProbes <= kUnansweredReprods))
            HostSignals::sendInterruptProdTo(processOfTracer(status), tracer);
    }
    // Segment registers the tracer changed are loaded as the return to user mode loads them,
    // before EIP, which is an offset in the new CS.
    for (int slot : kSegmentSlots) {
        if (status->savedUserRegs[slot] != regsAtStop[slot])
            loadTracerSegment(t, &state->stateWord, slot, status->savedUserRegs[slot] & 0xFFFF);
    }
    subjectConventions->putUserRegs(status->savedUserRegs, t, state);
    status->debugRegisters.resumeFlag =
        (status->savedUserRegs[kEflagsSlot] & DebugRegisters::kResumeFlag) != 0 ? 1 : 0;
    subjectConventions->putFPRegs(reinterpret_cast<const X87RegisterImage*>(status->savedFPRegs),
                                  t, state);
    if (status->traceMode == PtraceStatus::kSingleStep)
        state->stateWord |= kSingleStepBit;
    else
        state->stateWord &= ~kSingleStepBit;
    *stateChanged = state->subjectAddress() != atStop.subjectAddress() ||
                    state->stateWord != atStop.stateWord;
    status->eventMessage = 0;
    const int32_t restart = status->restartSignal;
    *hasSignal = false;
    if (restart != 0 && restart != SIGSTOP) {
        restartSignalInfo(status, event, tracer, restart, signalOut);
        *hasSignal = true;
        if (event != PtraceStatus::kEventSyscall)
            status->signalInjected = 1;
    }
    status->restartSignal = 0;
    status->hasStopInfo = 0;
    pthread_mutex_unlock(&status->mutex);
    SignalManager::restoreAllSignals(&savedMask);
}

namespace {

// What a system-call stop came back with.
struct SyscallStopOutcome {
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
};

// True when the thread stops at system calls; then it has parked in the stop.
bool stopAtSyscall(PtraceStatus* status, ThreadContext* t, SubjectExecutionState* state,
                   SyscallStopOutcome* out)
{
    if (status == nullptr || status->tracerPid == -1 ||
        status->traceMode != PtraceStatus::kStopAtSyscalls)
        return false;
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventSyscall, state, SIGTRAP,
                                &out->signal, &out->hasSignal, &out->changed);
    return true;
}

} // namespace

uint32_t PtraceStops::syscallEntryStop(PtraceStatus* status, ThreadContext* t,
                                       SubjectExecutionState* state)
{
    SubjectExecutionState working = *state;
    SyscallStopOutcome out;
    if (!stopAtSyscall(status, t, &working, &out))
        return 0;
    if (out.hasSignal) {
        addPendingSignal(status, t, out.signal);
        return 0;
    }
    state->stateWord = working.stateWord;
    if (!out.changed)
        return 0;
    *state = working;
    return 1;
}

uint32_t PtraceStops::syscallExitStop(PtraceStatus* status, ThreadContext* t,
                                      SubjectExecutionState* state)
{
    SyscallStopOutcome out;
    if (!stopAtSyscall(status, t, state, &out))
        return 0;
    if (out.hasSignal) {
        if (exceptionMechanism != nullptr)
            exceptionMechanism->raiseSubjectSignal(t, &out.signal, *state);
        return 0;
    }
    return out.changed ? 1 : 0;
}

void PtraceStops::exitStop(PtraceStatus* status, ThreadContext* t, int waitStatus)
{
    if (status == nullptr || status->tracerPid == -1 || status->traceExit == 0)
        return;
    pthread_mutex_lock(&status->mutex);
    status->eventMessage = waitStatus;
    pthread_mutex_unlock(&status->mutex);
    // The thread ends whatever the tracer does: a restart signal or changed registers are
    // not taken up.
    SubjectExecutionState state = subjectConventions->getExecutionState(t);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    waitForRestart(status, t, PtraceStatus::kEventExit, &state, SIGTRAP, &signal, &hasSignal,
                   &changed);
}

void PtraceStops::reportExit(PtraceStatus* status, ThreadContext* t, int exitStatus)
{
    reportEnd(status, t, (exitStatus & 0xff) << 8);
}

void PtraceStops::reportEnd(PtraceStatus* status, ThreadContext* t, int waitStatus)
{
    if (status == nullptr || status->tracerPid == -1 || hostTracing()->available())
        return;
    const int32_t process = processOfTracer(status);
    if (process <= 0)
        return;
    const bool toParent = process == int32_t(getppid());
    if (toParent && WIFEXITED(waitStatus))
        return;  // the parent's own wait sees the exit
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = PTRACE_MSG_EXIT_REPORT;
    message.senderTid = Utility::getThreadId();
    message.targetTid = status->tracerPid;
    message.body.args.arg0 = uint32_t(waitStatus);
    fillRusage(message.rusage);
    if (!toParent) {
        ptraceMessenger()->post(process, message);
        return;
    }
    // The parent must have noted the end before its host wait can see the process go.
    message.body.args.arg1 = kPtraceEndAcknowledge;
    PtraceMessage reply;
    ptraceMessenger()->exchange(t, process, message, &reply, false);
}

void PtraceStops::addPendingSignal(PtraceStatus*, ThreadContext* t, const siginfo_t& info)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    HeldSubjectSignals::add(t, &info);
    SignalManager::restoreAllSignals(&saved);
}

void PtraceStops::waitForTracerState(PtraceStatus* status, int32_t value)
{
    pthread_mutex_lock(&status->mutex);
    if (status->eventMessage != value) {
        timespec deadline = deadlineAfter(tracerProbeMilliseconds);
        pthread_cond_timedwait(&status->changed, &status->mutex, &deadline);
    }
    pthread_mutex_unlock(&status->mutex);
}

void PtraceStops::notifyParentOfTracedChild(PtraceStatus* status, ThreadContext* t, pid_t hostPid,
                                            pid_t tid)
{
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = PTRACE_MSG_NEW_THREAD;
    message.senderTid = tid;
    message.targetTid = status->tracerPid;
    message.body.args.arg0 = uint32_t(hostPid);
    PtraceMessage reply;
    TracerEvents::pollTracedChildren(status, t);
    if (status->tracerPid > 0 &&
        ptraceMessenger()->exchange(t, processOfTracer(status), message, &reply, true) &&
        reply.errorFlag == 0)
        return;
    // A tracer that has gone, or does not take the thread, leaves it untraced, as the kernel
    // detaches the tracees of a tracer that ends; the tracer's end is no reason for its
    // tracees to end.
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Failed to notify parent of new traced child; it runs "
                                     "untraced.\n");
    detachTraced(status, t);
}

void PtraceStops::restartInterruptedSyscall(PtraceStatus* status, ThreadContext* t,
                                            SubjectExecutionState* state)
{
    if (status->restartSyscallPending == 0)
        return;
    X86DataManagement::setRegister(t, REG_EAX, status->restartSyscallNumber);
    X86DataManagement::setRegister(t, REG_ORIG_EAX, uint32_t(-1));
    state->setSubjectAddress(state->subjectAddress() - kIntInstructionLength);
    status->restartSyscallPending = 0;
}

void PtraceStops::becomePtraced(PtraceStatus*, ThreadContext* t)
{
    // A traced process's memory is written by another process behind its threads' backs:
    // modes that rely on every access being the process's own do not fit.
    if (&DYNAMIC_MEMORY_CONSISTENCY != nullptr && DYNAMIC_MEMORY_CONSISTENCY) {
        if (memoryConsistencyMode != kNoConsistencyMode) {
            switchMemoryConsistencyMode(t, kTracedConsistencyMode);
        } else {
            disallowExclusiveMode();
            disallowAffinityMode();
            disallowSyncSharedPagesMode();
        }
    }
    PtraceSignalSetup::prepareProcess(t);
}

void PtraceStops::forgetTracer(PtraceStatus* status)
{
    if (status->tracerPid == -1)
        return;
    __atomic_store_n(&status->tracerPid, -1, __ATOMIC_RELEASE);
    status->tracerProcess = -1;
    status->traceMode = PtraceStatus::kRunFreely;
    __atomic_store_n(&status->stopped, uint8_t(0), __ATOMIC_RELEASE);
    status->restartSignal = 0;
    status->traceSysGood = status->traceFork = status->traceClone = 0;
    status->traceExec = status->traceVfork = status->traceVforkDone = 0;
    status->traceExit = 0;
    pthread_cond_broadcast(&status->changed);
}

void PtraceStops::detachTraced(PtraceStatus* status, ThreadContext* t)
{
    pthread_mutex_lock(&status->mutex);
    forgetTracer(status);
    pthread_mutex_unlock(&status->mutex);
    PtraceSignalSetup::undoIfNoneTraced(t);
}
