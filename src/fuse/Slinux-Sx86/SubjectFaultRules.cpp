// The rules a host SIGSEGV of subject code follows in both places that see one (the signal
// chain and the fully precise filter): a fault past either end of the subject window, and growth
// of the stack below its lowest page.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/common/IRPassSwitches.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/WrapGuard.h"

#include <unistd.h>

namespace {

constexpr uint64_t kWindowEnd = 0x100000000ull;

} // namespace

uint64_t Fuse::hostFaultDataAddress(const siginfo_t* info, const ExceptionState* context)
{
    if (context == nullptr)
        return reinterpret_cast<uintptr_t>(info->si_addr);
    return readHostFaultInfo(SIGSEGV, info, context).dar;
}

// An access error can only lie above the window (in the wrap guard, or the page beyond the
// window); a mapping error also below it, where an address under 0 lands in the host's top page.
bool Fuse::faultsPastAnEndOfTheWindow(uint64_t address, int code)
{
    const uint64_t page = uint64_t(getpagesize());
    const bool above =
        (address > kWindowEnd - 1 && address < kWindowEnd + page) || WrapGuard::contains(address);
    if (code == SEGV_ACCERR)
        return above;
    return above || address >= ~uint64_t(0) - page;
}

void Fuse::endOnAddressCropFailure(ThreadContext* t, uint64_t address, int code, const char* who)
{
    if (!OPTIMISE_ADDRESS_CROPPING || !faultsPastAnEndOfTheWindow(address, code) ||
        theFuse->wrappedAccessFaultsForSubject(t, address))
        return;
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                     "%s: Address Crop Failure - %s occured.\n", who,
                                     code == SEGV_ACCERR ? "overflow" : "overflow or underflow");
}

// As Linux, any access below the stack grows it, however far below the stack pointer (whose
// slot generated code may not have written yet): the limit and the guard gap bound the growth,
// and a subject handler never hears of a growable access.
bool Fuse::growStackForFault(ThreadContext* t, uint32_t address)
{
    if (address >= getLowestStackAddress())
        return false;
    lockSubjectRegions(t);
    const bool grown = tryToAllocateMoreSubjectStack(t, address);
    unlockSubjectRegions(t);
    return grown;
}
