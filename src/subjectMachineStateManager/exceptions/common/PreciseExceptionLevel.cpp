#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"

bool preciseExceptionsEnabled = false;
uint32_t preciseExceptionLevel = 0;

namespace {

constexpr uint32_t kRecordedLevel = 1;
constexpr uint32_t kFullyPreciseLevel = 63;

} // namespace

void setPreciseExceptionLevel(uint32_t level)
{
    preciseExceptionLevel = level;
    preciseMechanismServices.refreshPreciseCode();
}

void raisePreciseExceptionLevel(uint32_t reasons)
{
    if (!preciseExceptionsEnabled)
        return;
    uint32_t old = preciseExceptionLevel;
    uint32_t all = old | reasons;
    if (all == old)
        return;
    preciseExceptionLevel = all == kRecordedLevel ? kRecordedLevel : kFullyPreciseLevel;
    // Code made under the lower level lacks the records the new one needs.
    preciseMechanismServices.requestFlush();
    preciseMechanismServices.refreshPreciseCode();
}

uint32_t preciseCodeWord()
{
    // Code that leaves address sums to the wrap guard is not code for a process without it.
    return (preciseExceptionLevel << 1) | (preciseExceptionsEnabled ? 1u : 0u) |
           WrapGuard::codeKeyBit();
}
