// Zeroing of small fixed-size records by plain word stores, without a call to memset.
#ifndef HELIART_UTILITY_ZEROWORDS_H
#define HELIART_UTILITY_ZEROWORDS_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

// For records of a few hundred bytes built once per node or instruction: the compiler turns a
// constant-size memset above 64 bytes into a call, whose alignment checks and loops cost about
// four times the stores themselves. The loop is unrolled whole, so it stays stores (the
// compiler does not turn it back into a memset call).
template <typename T>
inline void zeroWords(T* object)
{
    using Word = typename std::conditional<alignof(T) >= 8 && sizeof(T) % 8 == 0, uint64_t,
                                           uint32_t>::type;
    static_assert(alignof(T) >= alignof(Word) && sizeof(T) % sizeof(Word) == 0,
                  "a record of whole, aligned words");
    static_assert(sizeof(T) / sizeof(Word) <= 64, "small records only");
    Word* words = reinterpret_cast<Word*>(object);
#pragma GCC unroll 64
    for (size_t i = 0; i < sizeof(T) / sizeof(Word); ++i)
        words[i] = 0;
}

#endif
