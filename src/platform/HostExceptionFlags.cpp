// mffs and mtfsf move the whole FPSCR through a floating register; mtfsf recomputes the summary
// bits (FEX, VX) from the others.
#include "platform/HostExceptionFlags.h"

#include <stdint.h>
#include <string.h>

namespace {

// PowerPC numbers the FPSCR's bits from its most significant one.
constexpr uint32_t fpscrBit(unsigned n) { return 1u << (31 - n); }

// Translates between the FPSCR's sticky exception bits and the x87 flag positions. Clearing and
// raising read the register, change only the exception bits and write the whole value back, so the
// rounding mode and enables survive. Both skip the write when it would change nothing. The
// denormal flag takes a separate path through a thread-local byte.
constexpr uint32_t kFx = fpscrBit(0), kVx = fpscrBit(2), kOx = fpscrBit(3), kUx = fpscrBit(4),
                   kZx = fpscrBit(5), kXx = fpscrBit(6), kVxSoft = fpscrBit(21);
// VXSNAN, VXISI, VXIDI, VXZDZ, VXIMZ, VXVC; VXSOFT, VXSQRT, VXCVI.
constexpr uint32_t kInvalidCauses = fpscrBit(7) | fpscrBit(8) | fpscrBit(9) | fpscrBit(10) |
                                    fpscrBit(11) | fpscrBit(12) | kVxSoft | fpscrBit(22) |
                                    fpscrBit(23);
// VX is absent because it follows its causes: clearing them all clears it too.
constexpr uint32_t kSticky = kFx | kOx | kUx | kZx | kXx | kInvalidCauses;

struct FlagBit {
    unsigned x87;
    uint32_t host;
};
// Invalid has no row here, since many host causes fold into that one flag.
constexpr FlagBit kFlagBits[] = {{0x04, kZx}, {0x08, kOx}, {0x10, kUx}, {0x20, kXx}};

uint32_t readFpscr()
{
    double image;
    __asm__ __volatile__("mffs %0" : "=d"(image) : : "memory");
    uint64_t bits;
    memcpy(&bits, &image, sizeof bits);
    return uint32_t(bits);
}

void writeFpscr(uint32_t value)
{
    const uint64_t bits = value;
    double image;
    memcpy(&image, &bits, sizeof image);
    // The mask 0xff selects all eight 4-bit fields, so callers must pass a complete FPSCR value,
    // not just the bits to change.
    __asm__ __volatile__("mtfsf 0xff,%0" : : "d"(image) : "memory");
}

} // namespace

thread_local uint8_t hostDenormalFlag = 0;

intptr_t hostDenormalFlagThreadOffset()
{
    char* threadPointer;
    __asm__("mr %0,13" : "=r"(threadPointer));
    return reinterpret_cast<char*>(&hostDenormalFlag) - threadPointer;
}

unsigned readHostExceptionFlags()
{
    const uint32_t fpscr = readFpscr();
    unsigned flags = (fpscr & (kVx | kInvalidCauses)) ? 0x01u : 0u;
    if (hostDenormalFlag)
        flags |= kHostKeptDenormalFlag;
    for (const FlagBit& f : kFlagBits)
        if (fpscr & f.host)
            flags |= f.x87;
    return flags;
}

void clearHostExceptionFlags()
{
    hostDenormalFlag = 0;
    const uint32_t fpscr = readFpscr();
    if (fpscr & (kSticky | kVx))
        writeFpscr(fpscr & ~kSticky);
}

void raiseHostExceptionFlagsFromImage(uint64_t fpscrImage)
{
    const uint32_t add = uint32_t(fpscrImage) & kSticky;
    if (!add)
        return;
    const uint32_t fpscr = readFpscr();
    if ((fpscr & add) != add)
        writeFpscr(fpscr | add);
}

void raiseHostExceptionFlags(unsigned x87Flags)
{
    if (x87Flags & kHostKeptDenormalFlag)
        hostDenormalFlag = 1;
    // Flags 0x05 give VXSOFT | ZX (0x04000400), which readHostExceptionFlags turns back into 0x05.
    uint32_t add = (x87Flags & 0x01) ? kVxSoft : 0;
    for (const FlagBit& f : kFlagBits)
        if (x87Flags & f.x87)
            add |= f.host;
    if (!add)
        return;
    // FX is added by hand because mtfsf, unlike arithmetic, does not set it when an exception bit
    // goes from 0 to 1.
    const uint32_t fpscr = readFpscr();
    if ((fpscr & add) != add)
        writeFpscr(fpscr | add | kFx);
}
