// The store of a locked operation whose operand straddles two aligned host doublewords, so that
// no one reservation covers it. The locked forms' fallbacks serialise such operations under one
// lock, but other threads' plain stores do not take it: a store made between the operation's
// read and its write would be overwritten and lost (a spin lock released by a plain MOV while
// another thread's failing CMPXCHG writes back the old owner never frees). So each doubleword
// takes its part of the new value through a reservation that holds only while the operand's
// lanes there still hold what the operation read.
//
// Subject memory is little-endian: operand byte i lies at host address + i, which is lane
// (host & 7) + i (counted from the most significant byte) of the big-endian doubleword at
// host & ~7 or, past lane 7, of the next one.
#ifndef HELIART_UTILITY_SPLITOPERANDSTORE_H
#define HELIART_UTILITY_SPLITOPERANDSTORE_H

#include <stdint.h>

namespace splitOperandStore {

// The operand's lanes in one of its two doublewords: the mask, and a value placed there.
struct Lanes {
    uint64_t mask;
    uint64_t was;
    uint64_t now;
};

// Part 0 is the doubleword at host & ~7, part 1 the next one; first = host & 7, and the operand
// of `bytes` bytes (at most 8) runs past the first doubleword.
inline Lanes lanesOf(uint32_t part, uint32_t first, uint32_t bytes, uint64_t was, uint64_t now)
{
    Lanes lanes = {0, 0, 0};
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t lane = first + i;
        if (lane / 8 != part)
            continue;
        const uint32_t shift = 56 - 8 * (lane % 8);
        lanes.mask |= uint64_t(0xFF) << shift;
        lanes.was |= ((was >> (8 * i)) & 0xFF) << shift;
        lanes.now |= ((now >> (8 * i)) & 0xFF) << shift;
    }
    return lanes;
}

// Access supplies uint64_t loadReserve(uint64_t host) and bool storeConditional(uint64_t host,
// uint64_t value) on 8-aligned host doublewords (ldarx and stdcx., with the fault sites its
// caller needs). True when the lanes held `from` and now hold `to`.
template <typename Access>
bool replaceLanes(Access& access, uint64_t host, uint64_t mask, uint64_t from, uint64_t to)
{
    for (;;) {
        const uint64_t loaded = access.loadReserve(host);
        if ((loaded & mask) != from)
            return false;
        if (access.storeConditional(host, (loaded & ~mask) | to))
            return true;
    }
}

// Stores `now` where the operation read `was`; host0 and host1 are the two doublewords' host
// addresses (they may lie in different windows). False when another thread's store changed
// the operand since the read and nothing of this one is left: the caller reads again and
// retries. When the first part is written and a store has changed the second, the first goes
// back to what was read; when a store has replaced that as well, both stores came after this
// operation, which then counts as done.
template <typename Access>
bool store(Access& access, uint64_t host0, uint64_t host1, uint32_t first, uint32_t bytes, uint64_t was,
           uint64_t now)
{
    const Lanes low = lanesOf(0, first, bytes, was, now);
    const Lanes high = lanesOf(1, first, bytes, was, now);
    if (!replaceLanes(access, host0, low.mask, low.was, low.now))
        return false;
    if (replaceLanes(access, host1, high.mask, high.was, high.now))
        return true;
    return !replaceLanes(access, host0, low.mask, low.now, low.was);
}

} // namespace splitOperandStore

#endif
