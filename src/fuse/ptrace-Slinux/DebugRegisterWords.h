// The eight debug registers of the i386 user area as a tracer reads and writes them. The
// checks are Linux's: DR4 and DR5 do not exist, and DR7 enables only breakpoints whose type and
// length x86 has and whose address the length aligns. No breakpoint is ever armed here: an
// enable that passes the checks is refused as Linux refuses a breakpoint it has no slot for.
#ifndef HELIART_FUSE_PTRACE_SLINUX_DEBUGREGISTERWORDS_H
#define HELIART_FUSE_PTRACE_SLINUX_DEBUGREGISTERWORDS_H

#include <stdint.h>

class DebugRegisterWords {
public:
    static constexpr unsigned kCount = 8;
    // DR6 as a thread has it before anything hit: its reserved bits set.
    static constexpr uint32_t kStatusIdle = 0xffff0ff0;

    static uint32_t read(const uint32_t regs[kCount], unsigned number);
    // 0 once the register is written, or the errno with nothing changed.
    static int write(uint32_t regs[kCount], unsigned number, uint32_t value);
};

#endif
