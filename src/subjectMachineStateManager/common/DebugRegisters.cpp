#include "subjectMachineStateManager/common/DebugRegisters.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr unsigned kStatusNumber = 6;
constexpr unsigned kControlNumber = 7;
// Bits of DR7 Linux drops before it looks at the enables.
constexpr uint32_t kControlReserved = 0xfc00;
constexpr uint8_t kTypeExecute = 0;
constexpr uint8_t kTypeWrite = 1;
constexpr uint8_t kTypeIo = 2;
// The length field's codes: 1, 2, 8 and 4 bytes.
constexpr uint8_t kLengthBytes[4] = {1, 2, 8, 4};
constexpr uint8_t kLengthCodes[9] = {0, 0, 1, 0, 3, 0, 0, 0, 2};

bool enabledIn(uint32_t control, unsigned index)
{
    return ((control >> (2 * index)) & 3) != 0;
}

uint32_t fieldIn(uint32_t control, unsigned index)
{
    return (control >> (16 + 4 * index)) & 0xf;
}

} // namespace

void DebugRegisters::reset()
{
    memset(breakpoints, 0, sizeof breakpoints);
    control = 0;
    status = kStatusIdle;
    enabledMask = 0;
    resumeFlag = 0;
}

uint32_t DebugRegisters::read(unsigned number) const
{
    if (number < kBreakpoints)
        return breakpoints[number].address;
    if (number == kStatusNumber)
        return status;
    return number == kControlNumber ? control : 0;
}

int DebugRegisters::write(unsigned number, uint32_t value)
{
    if (number < kBreakpoints)
        return writeAddress(number, value);
    if (number == kStatusNumber) {
        status = value;
        return 0;
    }
    if (number == kControlNumber)
        return writeControl(value);
    return EIO;  // DR4 and DR5 do not exist
}

// The first write makes the breakpoint a disabled one-byte write breakpoint, which any address
// suits; later ones must suit its length. Every 32-bit address is a user one for a 32-bit
// process of a 64-bit kernel.
int DebugRegisters::writeAddress(unsigned index, uint32_t value)
{
    Breakpoint& b = breakpoints[index];
    if (!b.exists) {
        b = Breakpoint{value, 1, 1, kTypeWrite, 0};
        return 0;
    }
    if ((value & (b.length - 1u)) != 0)
        return EINVAL;
    b.address = value;
    return 0;
}

int DebugRegisters::applyField(unsigned index, uint32_t controlValue)
{
    Breakpoint& b = breakpoints[index];
    const bool enable = enabledIn(controlValue, index);
    if (!b.exists && !enable)
        return 0;
    const uint32_t field = fieldIn(controlValue, index);
    const uint8_t type = uint8_t(field & 3);
    const uint8_t length = kLengthBytes[field >> 2];
    if (type == kTypeIo || (type == kTypeExecute && length != 1))
        return EINVAL;
    // A breakpoint enabled before any address was written is made at address 0.
    if ((b.address & (length - 1u)) != 0)
        return EINVAL;
    b.exists = 1;
    b.length = length;
    b.type = type;
    b.enabled = enable ? 1 : 0;
    return 0;
}

int DebugRegisters::writeControl(uint32_t value)
{
    uint32_t previous = 0;
    for (unsigned i = 0; i < kBreakpoints; ++i) {
        const Breakpoint& b = breakpoints[i];
        if (b.enabled)
            previous |= (1u << (2 * i + 1)) |
                        (uint32_t(kLengthCodes[b.length] << 2 | b.type) << (16 + 4 * i));
    }
    const uint32_t wanted = value & ~kControlReserved;
    int error = 0;
    for (unsigned i = 0; i < kBreakpoints && error == 0; ++i)
        error = applyField(i, wanted);
    if (error != 0) {
        // What the first pass changed goes back as the enabled breakpoints had it.
        for (unsigned i = 0; i < kBreakpoints; ++i)
            applyField(i, previous);
    } else {
        control = value;
    }
    enabledMask = 0;
    for (unsigned i = 0; i < kBreakpoints; ++i)
        enabledMask |= breakpoints[i].enabled ? 1u << i : 0;
    return error;
}

uint32_t DebugRegisters::dataHits(uint32_t address, uint32_t size, bool write) const
{
    uint32_t hits = 0;
    for (unsigned i = 0; i < kBreakpoints; ++i) {
        const Breakpoint& b = breakpoints[i];
        if (!b.enabled || b.type == kTypeExecute || (b.type == kTypeWrite && !write))
            continue;
        // Any byte of the access in the breakpoint's bytes.
        if (uint64_t(address) + size > b.address && uint64_t(b.address) + b.length > address)
            hits |= 1u << i;
    }
    return hits;
}

uint32_t DebugRegisters::executeHits(uint32_t address) const
{
    uint32_t hits = 0;
    for (unsigned i = 0; i < kBreakpoints; ++i) {
        const Breakpoint& b = breakpoints[i];
        if (b.enabled && b.type == kTypeExecute && b.address == address)
            hits |= 1u << i;
    }
    return hits;
}
