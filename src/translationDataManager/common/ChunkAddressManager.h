// Where memory-source chunks are mapped: upwards from the chunk base, reusing the addresses of
// given-back chunks of the same length.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_CHUNKADDRESSMANAGER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_CHUNKADDRESSMANAGER_H

#include <stdint.h>

class ThreadContext;

// The next host address for chunks; starts above every subject window.
extern uint64_t memorySourceChunkBase;
// Guards the given-back list (a SpinLock word).
extern uint32_t chunkListLock;

class ChunkAddressManager {
public:
    static constexpr uint64_t kDefaultChunkBase = 0x9000000000ull;
    // Every subject window (128 x 4 GB) lies below this address.
    static constexpr uint64_t kEndOfSubjectWindows = 0x8000000000ull;
    // The base follows only chunks placed in the chunk area.
    static constexpr uint64_t kChunkAreaEnd = 0x91FFFFFFFEull;

    // Holds `fullLength` bytes for a chunk, of which the first `mappedLength` are usable, at a
    // given-back address of exactly that length or at the chunk base (stepped over anything in
    // the way). Ends the process when the host refuses or places the chunk inside a subject
    // window.
    static uint64_t mapChunk(uint64_t fullLength, uint64_t mappedLength, int descriptor = -1);
    // The same exactly at `address`; 0 when something lies there.
    static uint64_t mapChunkAt(uint64_t address, uint64_t fullLength, uint64_t mappedLength);

    // Unmaps `unmapLength` bytes at `start` and lists {start, capacity} for reuse.
    static void giveBackChunk(uint64_t start, uint64_t capacity, uint64_t unmapLength);

    // Makes `length` more bytes usable at `end` (rounded up to a page), inside the chunk's
    // hold; false when the range is not held. Reports success without mapping when chunks are
    // mapped in full.
    static bool extendChunk(uint64_t end, uint64_t length);

    // Given-back records, for tests and statistics.
    static uint32_t givenBackCount();
    static bool givenBackRecord(uint32_t index, uint64_t* address, uint64_t* capacity);
};

#endif
