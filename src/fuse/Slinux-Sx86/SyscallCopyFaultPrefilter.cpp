// A page awaiting the window repair of the accessors passes on to it. What else reaches here at
// an accessor of a system call is either the subject's missing page, or a page whose state
// changed under the call (another thread mapped it again meanwhile), which is tried again a
// bounded number of times before it counts as missing.
#include "fuse/Slinux-Sx86/SyscallCopyFaultPrefilter.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectAccessInstruction.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <stdint.h>

namespace {

constexpr int kNip = 32;
// The fenced accessors address subject memory through r0.
constexpr int kFencedAddressRegister = 0;
constexpr uint64_t kInstructionBytes = 4;
// Faults in a row at one address on a page the subject has, before the access gives up.
constexpr uint32_t kRetryLimit = 64;

using Mapper = MultiRangePosixMemoryMapper;

struct FaultingAccess {
    bool isStore;
    bool isCheckedCopy;
    bool isFenced;               // addresses through r0, which the window repair may point
    uint64_t landing;            // the checked copy's continuation
    uint32_t targetRegister;     // a single load's destination
};

thread_local uint32_t lastRetriedAddress = 0;
thread_local uint32_t retries = 0;

bool identify(uint64_t pc, FaultingAccess* access)
{
    access->isFenced = false;
    access->isCheckedCopy = checkedCopyLanding(pc, &access->landing, &access->isStore);
    if (access->isCheckedCopy)
        return true;
    uint32_t kind = 0;
    if (!KnownFaultSiteTable::find(pc, &kind) ||
        (kind != KnownFaultSiteTable::kFencedAccess &&
         kind != KnownFaultSiteTable::kPageMappedAccess))
        return false;
    SubjectAccessInstruction instruction;
    if (!SubjectAccessInstruction::decode(*reinterpret_cast<const uint32_t*>(pc), &instruction))
        return false;
    access->isStore = instruction.isStore;
    access->targetRegister = instruction.targetRegister;
    access->isFenced = kind == KnownFaultSiteTable::kFencedAccess;
    return true;
}

// Whether the subject may make the access now. A thread that holds the region list (it
// faulted inside it) goes by the page table alone.
bool subjectReaches(ThreadContext* t, uint32_t address, bool isStore)
{
    if (t == nullptr || theFuse == nullptr || subjectRegionLockOwner == t)
        return Mapper::getPageRange(address) != Mapper::kUnmappedRange;
    return theFuse->validateSubjectAddress(t, address, !isStore, isStore);
}

// The window the table places the page in now, when that is not the one the access used (the
// page moved, or was mapped again since the accessor looked): 0 when it is, or the page is
// missing.
uint64_t movedHostAddress(uint64_t host, uint32_t address)
{
    const uint32_t range = Mapper::getPageRange(address);
    if (range == Mapper::kUnmappedRange || Mapper::hostAddressIn(range, address) == host)
        return 0;
    return Mapper::hostAddressIn(range, address);
}

bool retryAgain(uint32_t address)
{
    if (address != lastRetriedAddress) {
        lastRetriedAddress = address;
        retries = 0;
    }
    return ++retries <= kRetryLimit;
}

void skipAccess(ExceptionState* state, const FaultingAccess& access)
{
    SyscallCopyFaults::note();
    lastRetriedAddress = 0;
    if (access.isCheckedCopy) {
        state->uc_mcontext.gp_regs[kNip] = access.landing;
        return;
    }
    if (!access.isStore)
        state->uc_mcontext.gp_regs[access.targetRegister] = 0;
    state->uc_mcontext.gp_regs[kNip] += kInstructionBytes;
}

} // namespace

HandleResponse prefilterSyscallCopyFault(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    if (state == nullptr || info->si_code <= 0 ||
        (info->si_signo != SIGSEGV && info->si_signo != SIGBUS) || !SyscallCopyFaults::armed())
        return HANDLE_PASS_ON;
    FaultingAccess access;
    if (!identify(state->uc_mcontext.gp_regs[kNip], &access))
        return HANDLE_PASS_ON;
    const uint64_t host = reinterpret_cast<uintptr_t>(info->si_addr);
    const uint32_t address = uint32_t(host);
    if (!access.isCheckedCopy && info->si_signo == SIGSEGV && info->si_code == SEGV_MAPERR) {
        // Decided here on one look at the table, which another thread may change meanwhile:
        // a fenced access goes to the page's window at once; a page-mapped one is moved by
        // the target handlers.
        if (const uint64_t moved = movedHostAddress(host, address)) {
            if (!access.isFenced)
                return HANDLE_PASS_ON;
            if (retryAgain(address)) {
                state->uc_mcontext.gp_regs[kFencedAddressRegister] = moved;
                return HANDLE_RETURN;
            }
            skipAccess(state, access);
            return HANDLE_RETURN;
        }
    }
    if (subjectReaches(t, address, access.isStore)) {
        if (retryAgain(address))
            return HANDLE_RETURN;
    } else if (info->si_signo == SIGSEGV && t != nullptr && Fuse::growStackForFault(t, address)) {
        return HANDLE_RETURN;
    }
    skipAccess(state, access);
    return HANDLE_RETURN;
}
