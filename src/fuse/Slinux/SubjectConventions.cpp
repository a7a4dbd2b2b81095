// The int 0x80 entry, system-call registers and their restart rules, and the start registers.
#include "fuse/Slinux/SubjectConventions.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "fuse/Slinux/RestartableSyscalls.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostSignals.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

uint8_t resumeAfterSyscall = 0;
SubjectConventions* subjectConventions = nullptr;

namespace {

// The process-wide local descriptor table: user_desc images as modify_ldt stores them.
alignas(16) uint8_t localDescriptorTable[SubjectConventions::kLdtEntries *
                                         SubjectConventions::kDescriptorImageSize];

constexpr int kFunctionNotImplemented = 56;
constexpr uint32_t kNoSyscall = 0xFFFFFFFFu;
// futex with a 64-bit time-out: the same waits as kFutex.
constexpr uint32_t kFutexTime64Call = 422;

// A 64-bit host address in two slots: upper word first, or fully byte-reversed in swap mode 2.
void storeHostAddressPair(ThreadContext* t, RegisterID first, const void* address)
{
    uint64_t value = reinterpret_cast<uint64_t>(address);
    if (swapModeReversesBytes())
        value = reverseBytes(value);
    memcpy(&t->registerBlock[first], &value, sizeof value);
}

// A word of a TLS descriptor: stored so that its bytes read as the little-endian value.
uint32_t littleEndianWord(uint32_t value)
{
    return reverseBytes(value);
}

} // namespace

uint8_t* subjectLdtTable = localDescriptorTable;

uint32_t SubjectConventions::read(ThreadContext* t, RegisterID reg)
{
    return X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, reg, 0);
}

void SubjectConventions::write(ThreadContext* t, RegisterID reg, uint32_t value)
{
    X86DataManagement::setRegister(t, reg, value);
}

void SubjectConventions::interruptHandler(ThreadContext* t)
{
    SyscallEntryServices* services = syscallEntryServices();
    t->inTranslator = 1;
    uint32_t number = read(t, REG_EAX);
    services->releaseExclusiveExecution(t);
    write(t, REG_ORIG_EAX, number);
    write(t, REG_EAX, uint32_t(-kEnosys));

    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    bool tracerChangedEntry = services->syscallEntryStop(t, &state);
    number = read(t, REG_ORIG_EAX);

    services->dispatchSyscall(t);
    services->checkAffinityMask(t);

    bool restarting = t->restartSyscall != 0 || t->hostSyscallFailed != 0;
    bool tracerChangedExit;
    if (restarting) {
        // Back onto the two-byte int 0x80, with the call number in EAX again.
        t->restartSyscall = 0;
        t->hostSyscallFailed = 0;
        write(t, REG_EAX, number);
        state.setSubjectAddress(state.subjectAddress() - kSyscallInt80Length);
        tracerChangedExit = services->syscallExitStop(t, &state);
    } else {
        tracerChangedExit = services->syscallExitStop(t, &state);
        // A signal taken at this return still sees the call's number in ORIG_EAX, as Linux
        // shows it at a traced thread's signal stop; the number goes once that is over.
        if (t->signalPending == 0)
            write(t, REG_ORIG_EAX, kNoSyscall);
    }

    services->restartIfInterrupted(t, state.subjectAddress(), state.stateWord);
    bool flushed = services->flushIfRequested(t);
    if (flushed || resumeAfterSyscall || tracerChangedEntry || tracerChangedExit || restarting) {
        resumeAfterSyscall = 0;
        services->resumeRunLoop(t, state.subjectAddress(), state.stateWord);
    }
    services->checkExclusiveExecution(t, state);
    services->leaveTranslator(t, state);
    write(t, REG_ORIG_EAX, kNoSyscall);
}

uint32_t SubjectConventions::getSyscallNumber(ThreadContext* t)
{
    return read(t, REG_ORIG_EAX);
}

uint32_t SubjectConventions::getSyscallArg(ThreadContext* t, unsigned index)
{
    static const RegisterID kArguments[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
    if (index == 0 || index > 6)
        return 0;
    return read(t, kArguments[index - 1]);
}

void SubjectConventions::askForRestart(ThreadContext* t)
{
    t->useSuspendSavedMask = 0;
    t->restartSyscall = 1;
}

void SubjectConventions::setSyscallReturn(ThreadContext* t, long value, bool isError)
{
    uint32_t number = read(t, REG_ORIG_EAX);
    if (!isError) {
        write(t, REG_EAX, uint32_t(value));
        return;
    }
    write(t, REG_EAX, uint32_t(-value));
    // restart_syscall's EINTR is the answer itself (no restart block to run again).
    if (value != kEintr || number == kRestartSyscall)
        return;
    // A prod may have come for a signal the translator keeps for the process: made pending now,
    // it cuts the call short as the kernel's delivery would.
    HeldSubjectSignals::releaseParked(t);
    // A call interrupted only by the translator's own needs is restarted.
    if (t->signalPending == 0) {
        askForRestart(t);
        return;
    }
    if (t->restartSyscall != 0)
        return;

    SyscallEntryServices* services = syscallEntryServices();
    int signo = t->pendingSigInfo.si_signo;
    bool traced = services->tracerPid(t) != -1;
    const int32_t tracerProcess = t->ptraceStatus != nullptr ? t->ptraceStatus->tracerProcess : -1;
    if (traced && (number == kFutex || number == kFutexTime64Call))
        return;
    // The translator's own interrupt signal is 63 on hardware, but a lower one where the host
    // keeps 63 for itself.
    if (HostSignals::isInterruptProd(&t->pendingSigInfo) ||
        (signo == kTranslatorSignal && signo != INTERP_ONLY_SIGNAL)) {
        askForRestart(t);
        return;
    }
    bool subjectHandler = services->hasSubjectHandler(t, signo);
    if (!traced && !subjectHandler) {
        askForRestart(t);
        return;
    }
    if (!(traced && TracerStopSignal::matches(&t->pendingSigInfo, tracerProcess))) {
        if (subjectHandler || !traced) {
            // Linux restarts a restartable call after a handler installed with SA_RESTART; the
            // run loop delivers the pending signal before the int 0x80 runs again.
            if (subjectHandler && (services->subjectActionFlags(t, signo) & kSubjectSaRestart) &&
                isRestartableSyscall(number))
                t->restartSyscall = 1;
            return;
        }
    }
    // Deferred to the ptrace signal stop: the delivery glue restarts it if the tracer lets
    // the signal go.
    services->setDeferredRestart(t, number);
    t->useSuspendSavedMask = 0;
}

uint32_t SubjectConventions::getStackPointer(ThreadContext* t)
{
    return read(t, REG_ESP);
}

void SubjectConventions::setStackPointer(ThreadContext* t, uint32_t value)
{
    write(t, REG_ESP, value);
}

uint32_t SubjectConventions::getProgramCounter(ThreadContext* t)
{
    return read(t, REG_TEMP1);
}

SubjectExecutionState SubjectConventions::getExecutionState(ThreadContext* t)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    return state;
}

uint64_t SubjectConventions::getExecutionStateWord(ThreadContext* t)
{
    uint64_t word;
    X86DataManagement::getFlagsWord(&word, t);
    return word;
}

void SubjectConventions::clearSyscallNumber(ThreadContext* t)
{
    write(t, REG_ORIG_EAX, kNoSyscall);
}

void SubjectConventions::prepareDeferredRestart(ThreadContext* t, uint32_t number)
{
    write(t, REG_EAX, number);
    write(t, REG_ORIG_EAX, kNoSyscall);
}

void SubjectConventions::setInitialRegisters(ThreadContext* t, uint32_t stackPointer)
{
    write(t, REG_CS, kCodeSelector);
    write(t, REG_SS, kDataSelector);
    write(t, REG_DS, kDataSelector);
    write(t, REG_ES, kDataSelector);
    write(t, REG_FS, 0);
    write(t, REG_GS, 0);
    static const RegisterID kBases[] = {REG_CS_BASE, REG_SS_BASE, REG_DS_BASE,
                                        REG_ES_BASE, REG_FS_BASE, REG_GS_BASE};
    for (RegisterID base : kBases)
        write(t, base, 0);
    for (unsigned reg = REG_AL; reg <= REG_DI; ++reg)
        write(t, RegisterID(reg), 0);
    static const RegisterID kZeroed[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESI, REG_EDI};
    for (RegisterID reg : kZeroed)
        write(t, reg, 0);
    write(t, REG_ESP, stackPointer);
    write(t, REG_EBP, stackPointer);
    // A new process starts with ID clear; CPUID detection toggles it.
    write(t, REG_ID, 0);
    static const RegisterID kFlags[] = {REG_CF, REG_PF, REG_AF, REG_ZF, REG_SF, REG_OF};
    for (RegisterID flag : kFlags)
        write(t, flag, 0);
    for (unsigned temp = REG_TEMP1; temp <= REG_TEMP5; ++temp)
        write(t, RegisterID(temp), 0);
    write(t, REG_FPCW, kInitialFpcw);
    write(t, REG_FPRM, 0);
    // The x87 starts with no exception flag, whatever the translator's own start-up raised.
    write(t, REG_FPIE, 0);
    write(t, REG_FPDE, 0);
    x87flags::listenToSoftFloat();
    x87flags::clearHostFlags();
    write(t, REG_UNDEF_FLAGS, 0);
}

SubjectConventions::TlsEntry* SubjectConventions::tlsTable(ThreadContext* t)
{
    static_assert(sizeof(t->fpSegmentState) == 32 * sizeof(TlsEntry), "32 TLS descriptors");
    return reinterpret_cast<TlsEntry*>(t->fpSegmentState);
}

void SubjectConventions::initialiseSegmentState(ThreadContext* t)
{
    memset(t->fpSegmentState, 0, sizeof t->fpSegmentState);
    TlsEntry* table = tlsTable(t);
    for (uint32_t entry = 6; entry <= 8; ++entry) {
        table[entry].entryNumber = littleEndianWord(entry);
        table[entry].flags = littleEndianWord(kTlsFlagsEmpty);
    }
    storeHostAddressPair(t, REG_GDTR, table);
    storeHostAddressPair(t, REG_LDTR, subjectLdtTable);
}

void SubjectConventions::inheritTLSRegister(ThreadContext*)
{
    reportCatalogued(kFunctionNotImplemented, HELIART_REPORT_STATE());
}

uint32_t SubjectConventions::getStackRoot()
{
    reportCatalogued(kFunctionNotImplemented, HELIART_REPORT_STATE());
    return 0;
}

RegisterID SubjectConventions::getReturnAddressRegister()
{
    reportCatalogued(kFunctionNotImplemented, HELIART_REPORT_STATE());
    return REG_EAX;
}

uint32_t SubjectConventions::getInitialRegisterValue(RegisterID)
{
    reportCatalogued(kFunctionNotImplemented, HELIART_REPORT_STATE());
    return 0;
}
