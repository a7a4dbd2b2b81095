#include "targetInterpreter/SubjectMemoryFaultFilter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/SpinLock.h"

namespace {

constexpr int kNip = 32;
constexpr uint32_t kGeneratedCode = 8;
constexpr uint32_t kOutsideKnownCode = 99;
constexpr uint32_t kLeftMode = 4;

bool noInterpreterAccess(ThreadContext*, uint32_t*, uint32_t*)
{
    return false;
}

void noRestartFlag(ThreadContext*) {}

using Mapper = MultiRangePosixMemoryMapper;

uint8_t rangeOf(uint32_t address)
{
    return Mapper::getPageRangeTable()[address >> Mapper::kSubjectPageShift];
}

uint32_t classify(uint64_t pc)
{
    uint32_t kind = 0;
    if (KnownFaultSiteTable::find(pc, &kind))
        return kind;
    return preciseMechanismServices.inGeneratedCode(pc) ? kGeneratedCode : kOutsideKnownCode;
}

// The pages of the interpreter's current access (its first and, when longer than a byte, its
// last byte) join the shared window.
void promoteInterpreterAccess(ThreadContext* t)
{
    uint32_t address = 0;
    uint32_t size = 0;
    if (!subjectMemoryFaultServices.interpreterAccess(t, &address, &size))
        return;
    Mapper::promotePage(address);
    if (size > 1)
        Mapper::promotePage(address + size - 1);
}

int actionFor(uint32_t kind, ThreadContext* t, ExceptionState* state, siginfo_t* info,
              uint64_t pc, uint32_t address)
{
    switch (kind) {
    case KnownFaultSiteTable::kPageMappedAccess:
        if (rangeOf(address) != 0)
            Mapper::movePageToRange(address, 0);
        return FAULT_ACTION_RESTART_INTERPRETER;
    case KnownFaultSiteTable::kInterpreterAccess:
        promoteInterpreterAccess(t);
        return FAULT_ACTION_RESTART_INTERPRETER;
    case KnownFaultSiteTable::kInterpreterFetch:
        promoteInterpreterAccess(t);
        return FAULT_ACTION_RESTART;
    case KnownFaultSiteTable::kBlockInR3:
        return FAULT_ACTION_RESTART;
    case kGeneratedCode: {
        if (faultRateExceedsLimit())
            return FAULT_ACTION_LEAVE_MODE_3;
        // 2: the thread stands at a precise point and its interpreter takes the block from
        // there; an access the subject may not make then faults in the interpreter and reaches
        // the subject's disposition with the interpreter's exact state.
        int action = FAULT_ACTION_PASS_ON;
        handleTargetCodeFault(t, state, &action, info);
        return action;
    }
    default: {
        uint64_t host = reinterpret_cast<uint64_t>(info->si_addr);
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "Unhandled fault case in memory-consitency filter %d:\nTVA %p, SVA %p, myTid %d, "
            "owner %d, accessing %d\n",
            int(kind), reinterpret_cast<void*>(pc), reinterpret_cast<void*>(uintptr_t(address)),
            int(t->aid), int(host >> 32), int(host >> 32));
        return FAULT_ACTION_PASS_ON;
    }
    }
}

} // namespace

SubjectMemoryFaultServices subjectMemoryFaultServices = {noInterpreterAccess, noRestartFlag};

HandleResponse recoverSubjectMemoryFault(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    // Without a host frame the signal is one taken from the pending set (a tracer's restart
    // with the fault's own record, say): there is no host access to recover.
    if (state == nullptr || info->si_signo != SIGSEGV || info->si_code != SEGV_MAPERR)
        return HANDLE_PASS_ON;
    if (readHostFaultInfo(info->si_signo, info, state).trap == HOST_TRAP_ALIGNMENT)
        return HANDLE_PASS_ON;
    uint32_t* regionLock = &subjectRegionLock;
    if (!SpinLock::tryLock(regionLock, t)) {
        // The fault happens again once the holder is done.
        if (t->cachedPartition != nullptr) {
            t->cachedPartition = nullptr;
            t->partitionRestart = 1;
        }
        return HANDLE_RESTART;
    }
    ThreadContext** owner = &subjectRegionLockOwner;
    *owner = t;
    uint64_t pc = state->uc_mcontext.gp_regs[kNip];
    uint32_t kind = classify(pc);
    uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(info->si_addr));
    int action = rangeOf(address) == Mapper::kUnmappedRange
                     ? FAULT_ACTION_PASS_ON
                     : actionFor(kind, t, state, info, pc, address);
    *owner = nullptr;
    SpinLock::unlock(regionLock, t);
    switch (action) {
    case FAULT_ACTION_PASS_ON:
        return HANDLE_PASS_ON;
    case FAULT_ACTION_RETURN:
        return HANDLE_RETURN;
    case FAULT_ACTION_LEAVE_MODE_3:
        switchMemoryConsistencyMode(t, int(kLeftMode));
        subjectMemoryFaultServices.setInterpreterRestart(t);
        return HANDLE_RESTART;
    case FAULT_ACTION_RESTART_INTERPRETER:
        subjectMemoryFaultServices.setInterpreterRestart(t);
        return HANDLE_RESTART;
    case FAULT_ACTION_RESTART:
        return HANDLE_RESTART;
    default:
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "Unhandled restart action case in memory-consitency precise filter (%d)\n", action);
        return HANDLE_ERROR;
    }
}
