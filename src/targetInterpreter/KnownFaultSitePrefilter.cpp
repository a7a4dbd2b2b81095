#include "targetInterpreter/KnownFaultSitePrefilter.h"

#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <stdint.h>

namespace {

constexpr int kNip = 32;
constexpr int kDecoderFailedRegister = 10;
constexpr uint64_t kInstructionBytes = 4;

} // namespace

HandleResponse prefilterKnownFaultSite(siginfo_t* info, ExceptionState* state, ThreadContext*)
{
    if (info->si_signo != SIGSEGV || info->si_code != SEGV_MAPERR)
        return HANDLE_PASS_ON;
    uint32_t kind = 0;
    if (!KnownFaultSiteTable::find(state->uc_mcontext.gp_regs[kNip], &kind) ||
        kind != KnownFaultSiteTable::kFencedAccess)
        return HANDLE_PASS_ON;
    // The accessors address subject memory through r0; its low word is the subject address.
    using Mapper = MultiRangePosixMemoryMapper;
    uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(info->si_addr));
    // The table keeps the shared window as a byte with bit 7 set (a promoted page): the window
    // is the byte's low bits, or the access would be sent to a window that never holds a page
    // and fault there for ever.
    uint32_t range = Mapper::getPageRange(address);
    if (range == Mapper::kUnmappedRange)
        return HANDLE_PASS_ON;
    state->uc_mcontext.gp_regs[0] = Mapper::hostAddressIn(range, address);
    return HANDLE_RETURN;
}

HandleResponse prefilterDecoderFetch(siginfo_t* info, ExceptionState* state, ThreadContext*)
{
    if (state == nullptr || (info->si_signo != SIGSEGV && info->si_signo != SIGBUS))
        return HANDLE_PASS_ON;
    uint32_t kind = 0;
    if (!KnownFaultSiteTable::find(state->uc_mcontext.gp_regs[kNip], &kind) ||
        kind != KnownFaultSiteTable::kDecoderFetch)
        return HANDLE_PASS_ON;
    state->uc_mcontext.gp_regs[kDecoderFailedRegister] = 1;
    state->uc_mcontext.gp_regs[kNip] += kInstructionBytes;
    return HANDLE_RETURN;
}
