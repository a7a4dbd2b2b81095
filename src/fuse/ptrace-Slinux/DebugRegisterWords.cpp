#include "fuse/ptrace-Slinux/DebugRegisterWords.h"

#include "fuse/common/UnservedRequest.h"

#include <errno.h>

namespace {

constexpr unsigned kStatus = 6;
constexpr unsigned kControl = 7;
constexpr unsigned kAddressRegisters = 4;
// Bits of DR7 Linux drops before it looks at the enables.
constexpr uint32_t kControlReserved = 0xfc00;
constexpr uint32_t kTypeExecute = 0;
constexpr uint32_t kTypeIo = 2;
// The length field's codes: 1, 2, 8 and 4 bytes.
constexpr uint32_t kLengthBytes[4] = {1, 2, 8, 4};

// 0 when breakpoint `index` is disabled or could be armed as DR7 describes it, else EINVAL.
int checkBreakpoint(const uint32_t regs[DebugRegisterWords::kCount], uint32_t control,
                    unsigned index)
{
    if (((control >> (2 * index)) & 3) == 0)
        return 0;
    const uint32_t field = (control >> (16 + 4 * index)) & 0xf;
    const uint32_t type = field & 3;
    const uint32_t lengthCode = field >> 2;
    if (type == kTypeIo || (type == kTypeExecute && lengthCode != 0))
        return EINVAL;
    return (regs[index] & (kLengthBytes[lengthCode] - 1)) != 0 ? EINVAL : 0;
}

int writeControl(uint32_t regs[DebugRegisterWords::kCount], uint32_t value)
{
    const uint32_t control = value & ~kControlReserved;
    bool enables = false;
    for (unsigned i = 0; i < kAddressRegisters; ++i) {
        if (const int error = checkBreakpoint(regs, control, i))
            return error;
        enables = enables || ((control >> (2 * i)) & 3) != 0;
    }
    if (enables)
        return refuseUnserved(ENOSPC, "hardware breakpoint (DR7 0x%x)", value);
    regs[kControl] = value;
    return 0;
}

} // namespace

uint32_t DebugRegisterWords::read(const uint32_t regs[kCount], unsigned number)
{
    return number < kCount ? regs[number] : 0;
}

int DebugRegisterWords::write(uint32_t regs[kCount], unsigned number, uint32_t value)
{
    if (number < kAddressRegisters || number == kStatus) {
        // Every 32-bit address is a user one for a 32-bit process of a 64-bit kernel.
        regs[number] = value;
        return 0;
    }
    if (number == kControl)
        return writeControl(regs, value);
    return EIO;
}
