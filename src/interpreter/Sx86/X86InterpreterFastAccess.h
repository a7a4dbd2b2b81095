// The fast path's inline access to the instruction bytes and to the register file.
#ifndef HELIART_INTERPRETER_SX86_X86INTERPRETERFASTACCESS_H
#define HELIART_INTERPRETER_SX86_X86INTERPRETERFASTACCESS_H

#include "interpreter/Sx86/InterpreterFaultSites.h"
#include "interpreter/Sx86/X86Interpreter.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

// Bit 0 of most one-byte opcodes: a byte operand or a 32-bit one (in 32-bit code).
inline unsigned fastOperandSize(uint8_t opcode)
{
    return (opcode & 1) ? 32 : 8;
}

// Inline: every interpreted instruction starts here. In mode 0 a subject address is its host
// address; a fault at either load is the instruction's fetch fault.
inline void X86Interpreter::readFastCode(uint32_t address)
{
    lastAccessAddress = address;
    lastAccessSize = 16;
    const uint64_t host = address;
    uint64_t first, second;
    __asm__ volatile(HELIART_INTERPRETER_CODE_SITE "ldx %0,0,%1"
                     : "=r"(first)
                     : "r"(host)
                     : "memory");
    __asm__ volatile(HELIART_INTERPRETER_CODE_SITE "ldx %0,0,%1"
                     : "=r"(second)
                     : "r"(host + 8)
                     : "memory");
    // Big-endian words: stored back as they were loaded, the bytes keep their order.
    memcpy(fastCode, &first, sizeof first);
    memcpy(fastCode + 8, &second, sizeof second);
}

inline uint32_t X86Interpreter::fastRegister(unsigned n)
{
    return loadRegisterSlot(owner->registerBlock, n & 7);
}

inline void X86Interpreter::fastSetRegister(unsigned n, uint32_t value)
{
    storeRegisterSlot(owner->registerBlock, n & 7, value);
}

inline uint32_t X86Interpreter::fastRegister8(unsigned n)
{
    const uint32_t whole = fastRegister(n & 3);
    return ((n & 4) ? whole >> 8 : whole) & 0xFFu;
}

inline void X86Interpreter::fastSetRegister8(unsigned n, uint32_t value)
{
    const unsigned shift = (n & 4) ? 8 : 0;
    const uint32_t whole = fastRegister(n & 3);
    fastSetRegister(n & 3, (whole & ~(0xFFu << shift)) | ((value & 0xFFu) << shift));
}

inline uint8_t X86Interpreter::fastCodeByte()
{
    return fastCode[fastPathLength++ & 15];
}

inline uint8_t X86Interpreter::fastPeekByte() const
{
    return fastCode[fastPathLength & 15];
}

// Little-endian, from the next byte on.
inline uint32_t X86Interpreter::fastCodeDword()
{
    const uint8_t* p = fastCode + (fastPathLength & 15);
    fastPathLength = uint8_t(fastPathLength + 4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#endif
