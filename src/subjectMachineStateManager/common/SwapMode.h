// The swap mode word: the byte order of every value that generated code reads from translator
// records, and the register slot accessors that follow it.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SWAPMODE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SWAPMODE_H

#include <stdint.h>
#include <string.h>

enum SwapModeValue : uint32_t {
    SWAP_MODE_UNCONFIGURED = 0,
    SWAP_MODE_HOST_ORDER = 1,
    // Generated code runs little-endian: shared values are stored byte-reversed.
    SWAP_MODE_BYTE_REVERSED = 2,
};

// Written once at start-up, before generated code runs; 1 until then.
extern uint32_t swapMode;

inline bool swapModeReversesBytes()
{
    return swapMode == SWAP_MODE_BYTE_REVERSED;
}

inline uint32_t reverseBytes(uint32_t value)
{
    return __builtin_bswap32(value);
}

inline uint64_t reverseBytes(uint64_t value)
{
    return __builtin_bswap64(value);
}

// A value converted between host order and the order of values shared with generated code
// (register slots, block fields); the conversion is its own inverse.
inline uint32_t inSharedOrder(uint32_t value)
{
    return swapModeReversesBytes() ? reverseBytes(value) : value;
}

inline uint64_t inSharedOrder(uint64_t value)
{
    return swapModeReversesBytes() ? reverseBytes(value) : value;
}

// Register slot `slot` of a thread's register block, read and written in host order.
inline uint32_t loadRegisterSlot(const uint32_t* registerBlock, uint32_t slot)
{
    return inSharedOrder(registerBlock[slot]);
}

inline void storeRegisterSlot(uint32_t* registerBlock, uint32_t slot, uint32_t value)
{
    registerBlock[slot] = inSharedOrder(value);
}

// A 64-bit value in the two slots from `slot` on (a double, or the significand of an x87
// register): its eight bytes together are in shared order, so in host order the upper word
// comes first.
inline uint64_t loadRegisterSlotPair(const uint32_t* registerBlock, uint32_t slot)
{
    uint64_t value;
    memcpy(&value, &registerBlock[slot], sizeof value);
    return inSharedOrder(value);
}

inline void storeRegisterSlotPair(uint32_t* registerBlock, uint32_t slot, uint64_t value)
{
    value = inSharedOrder(value);
    memcpy(&registerBlock[slot], &value, sizeof value);
}

#endif
