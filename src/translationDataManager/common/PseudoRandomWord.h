// The process-wide pseudo-random word that picks the way to replace in lookup tables.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PSEUDORANDOMWORD_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PSEUDORANDOMWORD_H

#include <stdint.h>

// Shared by partition tables, successor caches and translation settings; read and written
// without a lock, since a lost or repeated step only changes which way is replaced.
extern uint32_t pseudoRandomWord;

constexpr uint32_t kPseudoRandomStart = 0x51F6C929u;

// One step of the word; the way to replace (0 to 3).
uint32_t nextPseudoRandomWay();

// The step itself: n = w & 31, rotate by n with the low end taken from 31 - n, then add 47.
inline uint32_t pseudoRandomStep(uint32_t word)
{
    uint32_t n = word & 31;
    return ((word << n) | (word >> (31 - n))) + 47;
}

#endif
