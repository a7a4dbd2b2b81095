#include "runLoop/loop/CacheFlushHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <stdlib.h>
#include <string.h>

namespace {

// x86 trap numbers, carried in bits 24-31 of si_signo for the signal frame.
constexpr int kTrapInvalidOpcode = 6;
constexpr int kTrapGeneralProtection = 13;
constexpr int kTrapPageFault = 14;
// The kernel's si_code for a general-protection fault.
constexpr int kSiKernel = 128;

void fill(siginfo_t* info, int trap, int signal, int code, uint32_t address)
{
    memset(info, 0, sizeof *info);
    info->si_signo = (trap << 24) | signal;
    info->si_code = code;
    info->si_addr = reinterpret_cast<void*>(uintptr_t(address));
}

// A fetch fault planted when the block was made, at an address whose code reads now: the page
// was mapped, opened, grown into or filled since. The block is retired instead, and the
// instruction runs as x86 would run it now.
bool retiredStaleFetchFault(ThreadContext* t, uint32_t signal, uint32_t faultAddress,
                            uint32_t eip)
{
    SubjectMemoryCodeReader reader;
    uint8_t byte = 0;
    if (signal != SIGSEGV || faultAddress == 0 || subjectCodeManager == nullptr ||
        !reader.readCodeByte(faultAddress, &byte))
        return false;
    // The blocks that start at the instruction lie in its partition (the block that planted
    // the fault too, unless it began in a partition before it: that one comes here again, and
    // goes on the same way).
    subjectCodeManager->acquireLock(t);
    const bool retired = subjectCodeManager->retireCodeAt(eip);
    subjectCodeManager->releaseLock(t);
    return retired;
}

}  // namespace

bool plantedFaultRecord(uint32_t signal, uint32_t faultAddress, uint32_t eip, siginfo_t* info)
{
    if (signal == SIGILL) {
        fill(info, kTrapInvalidOpcode, SIGILL, ILL_ILLOPN, eip);
        return true;
    }
    if (signal != SIGSEGV)
        return false;
    // A fetch from a page that is mapped but not readable and executable is an access error,
    // as x86 Linux with NX reports it; one the decoder could not read from a page that allows
    // it has no memory behind it (a file mapping past the file's end): a bus error.
    const CodeFetch fetch = faultAddress != 0 ? codeFetchAt(faultAddress) : CodeFetch::kAllowed;
    if (faultAddress != 0 && fetch == CodeFetch::kAllowed)
        fill(info, kTrapPageFault, SIGBUS, BUS_ADRERR, faultAddress);
    else if (faultAddress != 0)
        fill(info, kTrapPageFault, SIGSEGV,
             fetch == CodeFetch::kUnmapped ? SEGV_MAPERR : SEGV_ACCERR, faultAddress);
    else
        fill(info, kTrapGeneralProtection, SIGSEGV, kSiKernel, 0);
    return true;
}

BasicBlock* execCacheFlush(BasicBlock*, ThreadContext* t)
{
    t->inTranslator = 1;
    uint32_t signal = X86DataManagement::getRegister(t, nullptr, REG_TEMP1, 0);
    uint32_t faultAddress = X86DataManagement::getRegister(t, nullptr, REG_TEMP2, 0);
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    uint64_t stateWord = state.stateWord;
    if (retiredStaleFetchFault(t, signal, faultAddress, state.subjectAddress())) {
        X86DataManagement::setRegister(t, REG_TEMP1, 0);
        resumeRunLoop(&t->resumePoint, state.subjectAddress(), &stateWord);
    }
    siginfo_t info;
    if (signal == 0 || !plantedFaultRecord(signal, faultAddress, state.subjectAddress(), &info)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         ":::execCacheFlush: Not yet supported on this platform");
        abort();  // an error report does not come back
    }
    // Consumed: a later exit to the flush block must not raise it again.
    X86DataManagement::setRegister(t, REG_TEMP1, 0);
    exceptionMechanism->raiseSubjectSignal(t, &info, state);
    // The signal is taken when the thread leaves the translator at the restarted loop; a
    // subject handler that returns comes back to the instruction, as on x86.
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &stateWord);
}
