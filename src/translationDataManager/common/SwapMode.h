// The swap mode word: the byte order of every value that generated code reads from translator
// records.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SWAPMODE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SWAPMODE_H

#include <stdint.h>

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

#endif
