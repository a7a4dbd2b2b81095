// The i386 user area as a tracer reads and writes it word by word (PEEKUSER, POKEUSER) or a
// register image at a time (SETREGS), over the registers saved at a tracee's stop and its debug
// registers. The checks
// are the kernel's: a write either takes a word as the return to user mode could load it, or is
// refused with an errno and leaves that word (and those after it) unchanged.
#ifndef HELIART_FUSE_PTRACE_SLINUX_USERAREAWORDS_H
#define HELIART_FUSE_PTRACE_SLINUX_USERAREAWORDS_H

#include <stdint.h>

class DebugRegisters;

class UserAreaWords {
public:
    static constexpr uint32_t kRegsWords = 17;

    // 0 with the word at `offset`, or the errno.
    static int peek(const uint32_t regs[kRegsWords], const DebugRegisters& debugRegs,
                    uint32_t offset, uint32_t* value);
    // 0 once the word at `offset` is written, or the errno with nothing written.
    static int poke(uint32_t regs[kRegsWords], DebugRegisters& debugRegs, uint32_t offset,
                    uint32_t value);
    // Writes the image's words in order and stops at the first refused one, as Linux does.
    static int putRegs(uint32_t regs[kRegsWords], const uint32_t image[kRegsWords]);
};

#endif
