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

// The other byte-order words of start-up. All but the first are settled by the configuration
// before any code is translated; generated code runs little-endian only when the host allows
// it and DYNAMIC_LE is on.
// The back end's endian-control flag: the host lets the process switch byte order.
extern uint8_t backEndEndianControl;
// Generated code runs with the process little-endian (the dispatcher, glue and code stores).
extern uint8_t runLittleEndian;
// The code generator emits code for a little-endian process.
extern uint8_t codeGenerationLittleEndian;
// The IR passes' load/store option: subject loads and stores swap bytes themselves (1 while
// generated code runs big-endian).
extern uint8_t subjectMemoryByteSwapped;
// The back end's x87 status-word store mode (1 while generated code runs big-endian).
extern uint8_t statusWordStoreMode;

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
