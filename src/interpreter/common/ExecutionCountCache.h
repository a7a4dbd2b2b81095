// How often the interpreter entered each block address: 8192 sets of 4 ways and 4 victim
// pairs, shared by every thread without a lock (a lost update only moves a translation).
#ifndef HELIART_INTERPRETER_COMMON_EXECUTIONCOUNTCACHE_H
#define HELIART_INTERPRETER_COMMON_EXECUTIONCOUNTCACHE_H

#include "translationDataManager/common/PseudoRandomWord.h"

#include <stdint.h>

struct ExecutionCountPair {
    uint32_t address;
    uint32_t count;
};

struct ExecutionCountCache {
    static constexpr uint32_t kSets = 8192;
    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kVictims = 4;
    static constexpr uint32_t kEmptyAddress = 0xFFFFFFFFu;

    static uint32_t setOf(uint32_t address) { return (address >> 2) & (kSets - 1); }

    // Every pair empty. Evaluated by the compiler for the process's cache, which then starts
    // empty in the program's data instead of being filled at every start.
    constexpr ExecutionCountCache() : ways{}, victims{}, victimsHeld(0)
    {
        for (auto& set : ways)
            for (ExecutionCountPair& pair : set)
                pair = ExecutionCountPair{kEmptyAddress, 0};
        for (ExecutionCountPair& pair : victims)
            pair = ExecutionCountPair{kEmptyAddress, 0};
    }

    // A pair moves into the victims.
    void evict(ExecutionCountPair& pair, uint32_t victim)
    {
        victims[victim] = pair;
        victimsHeld = 1;
    }

    // The victim of this address swapped back into a way of its set picked at random (the
    // pair there becomes the victim); null when no victim holds the address.
    ExecutionCountPair* swapInVictim(ExecutionCountPair* set, uint32_t address)
    {
        for (uint32_t v = 0; victimsHeld && v < kVictims; ++v) {
            ExecutionCountPair& victim = victims[v];
            if (victim.address == address) {
                const uint32_t way = nextPseudoRandomWay();
                const ExecutionCountPair found = victim;
                victim = set[way];
                set[way] = found;
                return &set[way];
            }
        }
        return nullptr;
    }

    // A way of the set for a new pair: the first empty one, or one picked at random whose pair
    // moves into the victims.
    ExecutionCountPair* freeWay(ExecutionCountPair* set)
    {
        for (uint32_t w = 0; w < kWays; ++w)
            if (set[w].address == kEmptyAddress)
                return &set[w];
        const uint32_t way = nextPseudoRandomWay();
        evict(set[way], way);
        return &set[way];
    }

    ExecutionCountPair ways[kSets][kWays];
    ExecutionCountPair victims[kVictims];
    // Set once a pair has been evicted (cleared with the whole cache): until then a miss in
    // the ways is a miss, and the victims are not searched.
    uint32_t victimsHeld;
};

extern ExecutionCountCache executionCountCache;
extern const ExecutionCountPair emptyExecutionCountPair;

#endif
