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
    uint8_t range = Mapper::getPageRangeTable()[address >> Mapper::kSubjectPageShift];
    if (range == Mapper::kUnmappedRange)
        return HANDLE_PASS_ON;
    state->uc_mcontext.gp_regs[0] = (uint64_t(range) << 32) | address;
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
