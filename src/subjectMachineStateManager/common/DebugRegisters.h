// A thread's x86 debug registers as its tracer writes them through the user area, and the
// breakpoints they arm. The checks are Linux's, which keeps each breakpoint a tracer has
// touched with a length and type of its own: an address must suit that length whether the
// breakpoint is enabled or not, and a refused DR7 puts back the enabled breakpoints of the DR7
// before it (and the disabled ones as one-byte execute breakpoints). Written by the tracer's
// side while the thread is stopped; read by the thread's interpreter while it runs.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_DEBUGREGISTERS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_DEBUGREGISTERS_H

#include <stdint.h>

class DebugRegisters {
public:
    static constexpr unsigned kCount = 8;
    static constexpr unsigned kBreakpoints = 4;
    // DR6 as a thread has it before anything hit: its reserved bits set.
    static constexpr uint32_t kStatusIdle = 0xffff0ff0;
    // DR6's BS: the trap came from a single step.
    static constexpr uint32_t kStatusStep = 0x4000;
    // EFLAGS.RF: the next instruction runs without its execute breakpoint's trap.
    static constexpr uint32_t kResumeFlag = 0x10000;

    DebugRegisters() { reset(); }

    // No breakpoint, DR6 idle: a new thread, a forked child, an exec.
    void reset();
    uint32_t read(unsigned number) const;
    // 0 once the register is written, or the errno with nothing changed.
    int write(unsigned number, uint32_t value);

    // Whether any breakpoint is enabled: the thread's accesses and instructions are checked.
    bool armed() const { return enabledMask != 0; }
    // The enabled data breakpoints (bit n for DRn) whose bytes the access overlaps; reads hit
    // only read/write breakpoints.
    uint32_t dataHits(uint32_t address, uint32_t size, bool write) const;
    // The enabled execute breakpoints at an instruction address.
    uint32_t executeHits(uint32_t address) const;
    // DR6 after a debug trap: the hit breakpoints, and BS for a single step.
    void noteTrap(uint32_t hits, bool step) { status = kStatusIdle | hits | (step ? kStatusStep : 0); }

    // EFLAGS.RF as the thread has it between a trap and the next instruction.
    uint8_t resumeFlag;

private:
    struct Breakpoint {
        uint32_t address;
        uint8_t exists;  // a tracer wrote its address or enabled it
        uint8_t length;  // 1, 2, 4 or 8 bytes
        uint8_t type;    // DR7's RW code: 0 execute, 1 write, 3 read/write
        uint8_t enabled;
    };

    int writeAddress(unsigned index, uint32_t value);
    int writeControl(uint32_t value);
    // Applies breakpoint `index`'s DR7 field; EINVAL when Linux would refuse it.
    int applyField(unsigned index, uint32_t control);

    Breakpoint breakpoints[kBreakpoints];
    uint32_t control;  // DR7 as written
    uint32_t status;   // DR6
    uint32_t enabledMask;
};

#endif
