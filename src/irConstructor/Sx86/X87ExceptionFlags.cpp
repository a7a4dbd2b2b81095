// The x87 exception flags kept between the thread's slots and the host's sticky bits.
#include "irConstructor/Sx86/X87ExceptionFlags.h"

#include "platform/HostExceptionFlags.h"
#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <signal.h>

namespace x87flags {

namespace {

constexpr uint32_t kExceptionBits = 0x3F;

void raiseFromSoftFloat(int8 flags)
{
    // The step through uint8_t keeps a set bit 7 from being sign-extended into the upper bits.
    raiseHostExceptionFlags(unsigned(uint8_t(flags)));
}

} // namespace

uint32_t summaryBits(uint32_t statusWord, uint32_t controlWord)
{
    // A mask bit of 1 silences its exception: flag 0x04 under control word 0x037B gives 0x8080,
    // under 0x037F gives 0.
    return (statusWord & ~controlWord & kExceptionBits) ? kExceptionSummary | kBusy : 0;
}

uint32_t statusExceptionBits(uint32_t ieSlot, uint32_t deSlot, uint32_t controlWord)
{
    const uint32_t bits = (ieSlot & 1) | (deSlot & 1) << 1 | readHostExceptionFlags();
    return bits | summaryBits(bits, controlWord);
}

void clearHostFlags()
{
    float_exception_flags = 0;
    clearHostExceptionFlags();
}

uint32_t loadFlags(uint32_t statusWord)
{
    // Raising only adds to sticky bits, so the old ones must go first.
    clearHostFlags();
    // Invalid is left out because the caller keeps it in the IE slot: a status word of 0x05 raises
    // 0x04 here and returns 0x01.
    raiseHostExceptionFlags(statusWord & kHostReportedX87Flags & ~kInvalid);
    return statusWord & (kInvalid | kDenormal);
}

void listenToSoftFloat()
{
    float_raise_listener = raiseFromSoftFloat;
}

bool exceptionsUnmasked(const ThreadContext* thread)
{
    // All six mask bits must be set for a false answer: 0x037F gives false, 0x037E true.
    return (loadRegisterSlot(thread->registerBlock, REG_FPCW) & kExceptionBits) != kExceptionBits;
}

int faultCode(uint32_t unmaskedFlags)
{
    // The tests run in priority order and the first match wins, so 0x24 reports FPE_FLTDIV. The
    // caller must already have removed masked flags.
    if (unmaskedFlags & kInvalid)
        return FPE_FLTINV;
    if (unmaskedFlags & 0x04)
        return FPE_FLTDIV;
    if (unmaskedFlags & 0x08)
        return FPE_FLTOVF;
    if (unmaskedFlags & (kDenormal | 0x10))
        return FPE_FLTUND;
    if (unmaskedFlags & 0x20)
        return FPE_FLTRES;
    return 0;
}

} // namespace x87flags
