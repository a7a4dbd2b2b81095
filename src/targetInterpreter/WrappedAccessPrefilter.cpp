#include "targetInterpreter/WrappedAccessPrefilter.h"

#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/SpinLock.h"

namespace {

constexpr int kNip = 32;
constexpr int kMsr = 33;
constexpr uint64_t kMsrLittleEndian = 1;
constexpr uint32_t kUnmappedStop = 2;
constexpr uint32_t kForbiddenStop = 3;

// 0 when the faulting instruction was stepped, else the stepper's stop type.
uint32_t stepFaultingInstruction(ThreadContext* t, ExceptionState* state)
{
    if (preciseMechanismServices.createTargetInterpreter == nullptr)
        return ~0u;
    alignas(16) unsigned char storage[kTargetInterpreterStorageSize];
    TargetInterpreter* stepper =
        preciseMechanismServices.createTargetInterpreter(storage, sizeof storage);
    if (stepper == nullptr)
        return ~0u;
    stepper->step(t, state);
    const uint32_t stop = stepper->getStopType();
    stepper->~TargetInterpreter();
    return stop;
}

// A loop whose index runs up from below 0 faults at every access: after a few faults sums are
// cropped again, the code made so far goes at the next flush, and its blocks are unlinked so that
// a thread looping through them comes to the run loop (and the flush) soon. A busy code manager
// is tried again at the next fault.
void dropCodeMadeWithTheGuard(ThreadContext* t)
{
    if (subjectCodeManager == nullptr)
        return;
    uint32_t* managerLock = subjectCodeManagerLockWord();
    if (!SpinLock::tryLock(managerLock, t))
        return;
    subjectCodeManager->requestFlush();
    subjectCodeManager->unlinkAllPartitionBlocks();
    SpinLock::unlock(managerLock, t);
    WrapGuard::noteCodeDropped();
}

// The registers the faulting access forms its address from (RA, and RB in the indexed forms
// of primary opcode 31; register 0 is none), with their values before the step.
struct AddressRegisters {
    uint32_t reg[2] = {0, 0};
    uint64_t value[2] = {0, 0};
};

AddressRegisters addressRegisters(const ExceptionState* state)
{
    AddressRegisters a;
    const uint64_t nip = state->uc_mcontext.gp_regs[kNip];
    uint32_t word = *reinterpret_cast<const volatile uint32_t*>(nip);
    if (state->uc_mcontext.gp_regs[kMsr] & kMsrLittleEndian)
        word = __builtin_bswap32(word);
    a.reg[0] = (word >> 16) & 31;
    a.reg[1] = (word >> 26) == 31 ? (word >> 11) & 31 : 0;
    for (uint32_t k = 0; k < 2; ++k)
        a.value[k] = state->uc_mcontext.gp_regs[a.reg[k]];
    return a;
}

// The stack pointer, the table of contents, the register block and the thread pointer: never
// a subject value.
bool holdsTranslatorState(uint32_t r)
{
    return r == 1 || r == 2 || r == 12 || r == 13;
}

// After the step: an address register whose own value lay in the guard, and that the step did
// not write, is cropped, with every other general register that holds that same value (the
// register's home, or another copy of it, from which the loop's step may read it). Such a value
// is a pointer that its loop steps uncropped, which only addresses and low-word arithmetic
// read; cropped, its next step stays below the guard's end. Nothing of the translator's own
// lies in the guard.
void cropAddressRegisters(ExceptionState* state, const AddressRegisters& a)
{
    uint64_t* gpr = state->uc_mcontext.gp_regs;
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t r = a.reg[k];
        const uint64_t value = a.value[k];
        if (r == 0 || gpr[r] != value || !WrapGuard::contains(value))
            continue;
        for (uint32_t copy = 0; copy < 32; ++copy)
            if (gpr[copy] == value && !holdsTranslatorState(copy))
                gpr[copy] = uint32_t(value);
    }
}

} // namespace

HandleResponse prefilterWrappedAccess(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    // Where the fault lies decides, not the thread's in-translator mark: stepping the one
    // instruction needs no precise point, and the fault must be made good whenever generated
    // code takes it.
    if (state == nullptr || t == nullptr || info->si_signo != SIGSEGV || info->si_code <= 0)
        return HANDLE_PASS_ON;
    const HostFaultInfo fault = readHostFaultInfo(SIGSEGV, info, state);
    uint32_t wrapped = 0;
    if (fault.trap != HOST_TRAP_DATA_STORAGE || !WrapGuard::wrappedAddress(fault.dar, &wrapped))
        return HANDLE_PASS_ON;
    // Translator code never addresses the guard: a fault of its own there is its failure.
    if (preciseMechanismServices.inGeneratedCode == nullptr ||
        !preciseMechanismServices.inGeneratedCode(state->uc_mcontext.gp_regs[kNip]))
        return HANDLE_PASS_ON;
    const AddressRegisters address = addressRegisters(state);
    const uint32_t stop = stepFaultingInstruction(t, state);
    if (stop == 0) {
        cropAddressRegisters(state, address);
        if (WrapGuard::noteSteppedFault())
            dropCodeMadeWithTheGuard(t);
        return HANDLE_RETURN;
    }
    if (stop == kUnmappedStop || stop == kForbiddenStop)
        redirectHostDataFault(info, state, wrapped,
                              stop == kUnmappedStop ? SEGV_MAPERR : SEGV_ACCERR);
    return HANDLE_PASS_ON;
}
