#include "fuse/ptrace-Slinux/UserAreaWords.h"

#include "subjectMachineStateManager/common/DebugRegisters.h"

#include <errno.h>

namespace {

// struct user of i386: the registers, the x87 area and bookkeeping words nobody writes, then
// the eight debug registers.
constexpr uint32_t kRegsBytes = UserAreaWords::kRegsWords * 4;
constexpr uint32_t kDebugRegsOffset = 252;
constexpr uint32_t kUserAreaBytes = 284;
constexpr unsigned kCsWord = 13;
constexpr unsigned kEflagsWord = 14;
constexpr unsigned kSsWord = 16;
// CF PF AF ZF SF TF DF OF NT RF AC: the flags a tracer may change; IF, IOPL, ID and the rest
// stay as the thread has them.
constexpr uint32_t kTracerFlags = 0x54dd5;

bool isSegmentWord(unsigned index)
{
    return (index >= 7 && index <= 10) || index == kCsWord || index == kSsWord;
}

// The selector must be one user mode can hold: null or RPL 3; CS and SS cannot be null.
int putRegisterWord(uint32_t regs[UserAreaWords::kRegsWords], unsigned index, uint32_t value)
{
    if (isSegmentWord(index)) {
        const uint32_t selector = value & 0xffff;
        if (selector != 0 && (selector & 3) != 3)
            return EIO;
        if (selector == 0 && (index == kCsWord || index == kSsWord))
            return EIO;
        regs[index] = selector;
        return 0;
    }
    if (index == kEflagsWord) {
        regs[index] = (regs[index] & ~kTracerFlags) | (value & kTracerFlags);
        return 0;
    }
    regs[index] = value;
    return 0;
}

bool offsetValid(uint32_t offset)
{
    // The kernel takes the word at the very end of the area too.
    return offset % 4 == 0 && offset <= kUserAreaBytes;
}

bool isDebugRegister(uint32_t offset)
{
    return offset >= kDebugRegsOffset && offset < kUserAreaBytes;
}

} // namespace

int UserAreaWords::peek(const uint32_t regs[kRegsWords], const DebugRegisters& debugRegs,
                        uint32_t offset, uint32_t* value)
{
    if (!offsetValid(offset))
        return EIO;
    if (offset < kRegsBytes)
        *value = regs[offset / 4];
    else if (isDebugRegister(offset))
        *value = debugRegs.read((offset - kDebugRegsOffset) / 4);
    else
        *value = 0;
    return 0;
}

int UserAreaWords::poke(uint32_t regs[kRegsWords], DebugRegisters& debugRegs, uint32_t offset,
                        uint32_t value)
{
    if (!offsetValid(offset))
        return EIO;
    if (offset < kRegsBytes)
        return putRegisterWord(regs, offset / 4, value);
    if (isDebugRegister(offset))
        return debugRegs.write((offset - kDebugRegsOffset) / 4, value);
    return 0;
}

int UserAreaWords::putRegs(uint32_t regs[kRegsWords], const uint32_t image[kRegsWords])
{
    for (unsigned i = 0; i < kRegsWords; ++i) {
        const int error = putRegisterWord(regs, i, image[i]);
        if (error != 0)
            return error;
    }
    return 0;
}
