// A partition: the blocks of one subject range (and of every address its code reaches), found
// through a set-associative table of block pointers in front of the pool's block map.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITION_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class BasicBlock;
class BlockMap;
class EntryBorderGuardBlock;
class TaggedMemoryPool;
class ThreadContext;
struct LibraryDescriptor;

class Partition {
public:
    static constexpr uint32_t kSetCount = 8192;
    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kVictimSlots = 4;
    static constexpr uint32_t kVictimBase = kSetCount * kWays;
    static constexpr uint32_t kTableSlots = kVictimBase + kVictimSlots;
    static constexpr uint32_t kEmptyDirtyLow = 0xFFFFFFFFu;

    // The set of a subject address: bits 2-14.
    static uint32_t setIndexOf(SubjectAddress address) { return (address >> 2) & (kSetCount - 1); }
    // The effective volatility rule of the two switches over an entry's own flag.
    static bool effectivelyVolatile(uint8_t ownFlag);

    // Takes ownership of the pool; copies the descriptor when one is given.
    Partition(uint32_t low, uint32_t high, uint8_t isVolatile, TaggedMemoryPool* pool,
              const LibraryDescriptor* descriptor);
    ~Partition();
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    // Never the miss block: a block is made under the block map's lock when none answers.
    BasicBlock* findOrCreateBlock(ThreadContext* thread, SubjectAddress address,
                                  const uint64_t* stateWord);
    // Cuts every border link, then interrupts and waits out the threads that run in it.
    // 1 when it had to wait.
    int prepareForDestruction();
    void clearBlocks();
    void reprotectDirtyRange();
    void makeWritable();
    void saveToBlockCache();
    EntryBorderGuardBlock* allocateGuard(BasicBlock* borderBlock, ThreadContext* thread);
    void releaseGuard(EntryBorderGuardBlock* guard);
    // The block of the thread's partition whose code starts nearest at or below the address.
    static BasicBlock* findNearestEntryAtOrBelow(uint64_t hostAddress, ThreadContext* thread);

    bool isVolatile() const { return effectivelyVolatile(volatileFlag); }
    bool contains(SubjectAddress address) const { return address >= low && address <= high; }
    bool dirtyRangeEmpty() const { return dirtyLow == kEmptyDirtyLow && dirtyHigh == 0; }
    BasicBlock* tableSlot(uint32_t index) const { return blockTable[index]; }

    BasicBlock* blockTable[kTableSlots];
    BlockMap* blockMap;
    TaggedMemoryPool* pool;
    uint32_t low;
    uint32_t high;
    LibraryDescriptor* descriptor;
    uint32_t inRangeCreations;
    uint8_t volatileFlag;
    uint32_t generation;
    uint32_t lastWrittenAddress;
    uint32_t dirtyLow;
    // Exclusive, and 64 bits wide: a partition that ends at 0xFFFFFFFF ends its dirty range at
    // 2^32, which 32 bits would wrap to the empty mark.
    uint64_t dirtyHigh;
    // Entries of unchanged blocks overlapping the dirty range since the last block check.
    uint32_t recheckCount;

private:
    static constexpr uint32_t kSpareWaitSlots = 16;

    // Interrupts the threads that run in this partition and waits until each has handled the
    // interrupt (or is gone).
    void waitForInterruptedThreads();
    BasicBlock* searchTable(SubjectAddress address, uint64_t stateWord);
    BasicBlock* findOrCreateInMap(ThreadContext* thread, SubjectAddress address,
                                  uint64_t stateWord);
    void enterIntoTable(BasicBlock* block);
    void resetTable();
};

#endif
