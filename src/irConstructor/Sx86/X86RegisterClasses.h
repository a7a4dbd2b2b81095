// The register class and width of a RegisterID as the front end reports them to the code
// generator: x87 slots are 64-bit floating, the MMX halves and x87 integer images 64-bit but of the
// integer class.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86REGISTERCLASSES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86REGISTERCLASSES_H

#include <cstdint>

// In a namespace of their own: the IR has a registerClassOf of destination types.
namespace frontEndRegisters {

// Register classes (the code generator's FrontEndRegType): 0 integer, 1 x87, 3 MMX, 4 other.
constexpr uint32_t kRegClassInteger = 0;
constexpr uint32_t kRegClassX87 = 1;
constexpr uint32_t kRegClassMmx = 3;
constexpr uint32_t kRegClassOther = 4;

constexpr uint32_t registerClassOf(uint32_t reg)
{
    if (int32_t(reg) < 128 && !(reg & 0x8000))
        return kRegClassInteger;
    return reg >= 128 && reg <= 167 ? kRegClassX87 : kRegClassOther;
}

constexpr uint32_t registerClassWidth(uint32_t type)
{
    return type == kRegClassX87 || type == kRegClassMmx ? 64 : type == kRegClassInteger ? 32 : 0;
}

constexpr uint32_t registerWidthOf(uint32_t reg)
{
    // The MMX halves and the exact integers FILD m64 leaves beside the x87 registers (each a
    // slot pair) are read and written whole, also by the next block.
    if ((reg >= 128 && reg <= 167) || (reg >= 92 && reg <= 127))
        return 64;
    return reg < 181 ? 32 : 0;
}

} // namespace frontEndRegisters

#endif
