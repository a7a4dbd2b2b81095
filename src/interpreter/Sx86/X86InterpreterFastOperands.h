// The fast path's operand access, inline in every fast handler: a call for each register,
// address and code byte costs as much as the work (ELFv1 calls save and reload the TOC).
#ifndef HELIART_INTERPRETER_SX86_X86INTERPRETERFASTOPERANDS_H
#define HELIART_INTERPRETER_SX86_X86INTERPRETERFASTOPERANDS_H

#include "interpreter/Sx86/X86Interpreter.h"

inline uint32_t X86Interpreter::fastRegister(unsigned n)
{
    return loadRegisterSlot(owner->registerBlock, n & 7);
}

inline void X86Interpreter::fastSetRegister(unsigned n, uint32_t value)
{
    storeRegisterSlot(owner->registerBlock, n & 7, value);
}

// The byte registers are AL, CL, DL, BL, then AH, CH, DH, BH.
inline uint32_t X86Interpreter::fastByteRegister(unsigned n)
{
    return (fastRegister(n & 3) >> ((n & 4) ? 8 : 0)) & 0xFF;
}

inline uint8_t X86Interpreter::fastCodeByte()
{
    return fastCodeByteAt(fastPathLength++);
}

inline uint32_t X86Interpreter::fastCodeDword()
{
    const uint32_t value = fastCodeLoad32(fastCodeAddress(fastPathLength, 4));
    fastPathLength = uint8_t(fastPathLength + 4);
    return value;
}

// The offset of a ModRM memory operand; *stack tells whether its segment is SS by default
// (a base of ESP or EBP).
inline uint32_t X86Interpreter::fastEffectiveAddress(uint8_t modrmByte, bool* stack)
{
    const unsigned modBits = modrmByte >> 6, rmBits = modrmByte & 7;
    uint32_t result;
    if (rmBits == 4) {
        const uint8_t sibByte = fastCodeByte();
        const unsigned scaleBits = sibByte >> 6, indexBits = (sibByte >> 3) & 7;
        const unsigned baseBits = sibByte & 7;
        const uint32_t scaled = indexBits == 4 ? 0 : fastRegister(indexBits) << scaleBits;
        uint32_t baseValue;
        if (baseBits == 5 && modBits == 0) {
            baseValue = fastCodeDword();
        } else {
            baseValue = fastRegister(baseBits);
            *stack = baseBits == 4 || baseBits == 5;
        }
        result = baseValue + scaled;
    } else if (rmBits == 5 && modBits == 0) {
        return fastCodeDword();
    } else {
        result = fastRegister(rmBits);
        *stack = rmBits == 5;
    }
    if (modBits == 1)
        result += uint32_t(int32_t(int8_t(fastCodeByte())));
    else if (modBits == 2)
        result += fastCodeDword();
    return result;
}

inline uint32_t X86Interpreter::fastMemoryAddress(uint8_t modrmByte)
{
    bool stack = false;
    const uint32_t offset = fastEffectiveAddress(modrmByte, &stack);
    return applySegmentBase(offset, stack ? REG_SS : REG_DS);
}

inline X86Interpreter::FastRm X86Interpreter::fastRm(uint8_t modrmByte)
{
    if ((modrmByte >> 6) == 3)
        return FastRm{false, uint32_t(modrmByte & 7)};
    return FastRm{true, fastMemoryAddress(modrmByte)};
}

inline void X86Interpreter::fastSetRegisterOfSize(unsigned n, unsigned size, uint32_t value)
{
    if (size == 8)
        writePartialRegister(RegisterID(REG_AL + (n & 7)), value);
    else
        fastSetRegister(n, value);
}

// Sizes 8 (AL to BH, bytes) and 32.
inline uint32_t X86Interpreter::fastRead(const FastRm& operand, unsigned size)
{
    if (size == 8)
        return operand.memory ? fastReadSubjectU8(operand.place) : fastByteRegister(operand.place);
    return operand.memory ? fastReadSubjectU32(operand.place) : fastRegister(operand.place);
}

inline void X86Interpreter::fastWrite(const FastRm& operand, unsigned size, uint32_t value)
{
    if (!operand.memory)
        fastSetRegisterOfSize(operand.place, size, value);
    else if (size == 8)
        fastWriteSubjectU8(operand.place, uint8_t(value));
    else
        fastWriteSubjectU32(operand.place, value);
}

// The stack through SS: SP on a 16-bit stack, ESP otherwise (the general decode's
// stackRegister, readRegister and writeRegister, without their checks for other registers).
inline uint32_t X86Interpreter::fastStackPointer()
{
    const uint32_t value = fastRegister(REG_ESP);
    return (tag & kTagStack16) ? value & 0xFFFF : value;
}

// The stack top after a push of this many bytes: with a 16-bit stack SP wraps within 64 KB, as
// pushValue has it, so a push at SP 0 stores at 0xFFFC.
inline uint32_t X86Interpreter::fastStackTop(unsigned bytes)
{
    const uint32_t top = fastStackPointer() - bytes;
    return (tag & kTagStack16) ? top & 0xFFFF : top;
}

inline void X86Interpreter::fastSetStackPointer(uint32_t value)
{
    if (tag & kTagStack16)
        writePartialRegister(REG_SP, value);
    else
        fastSetRegister(REG_ESP, value);
}

// Memory-consistency mode 0: no barrier around the access.
inline uint32_t X86Interpreter::fastLoadStack(uint32_t offset)
{
    return fastReadSubjectU32(applySegmentBase(offset, REG_SS));
}

inline void X86Interpreter::fastStoreStack(uint32_t offset, uint32_t value)
{
    fastWriteSubjectU32(applySegmentBase(offset, REG_SS), value);
}

#endif
