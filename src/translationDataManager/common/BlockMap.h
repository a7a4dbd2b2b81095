// The directory of one partition's blocks: subject address -> first block of that address,
// further blocks of the address chained through the blocks themselves.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_BLOCKMAP_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_BLOCKMAP_H

#include "translationDataManager/common/MemPoolList.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class BasicBlock;
class MemorySource;

// No lock of its own use: callers hold `lock` (a ManagerSpinLock) around lookup and insertion.
class BlockMap {
public:
    struct Entry {
        uint32_t subjectAddress;
        BasicBlock* value;
        Entry* next;
        uint32_t bucket;
    };

    explicit BlockMap(MemorySource* source);
    ~BlockMap() {}

    // The value slot of the address's entry; a new entry (value null) is appended at the end of
    // its bucket chain when there is none.
    BasicBlock** findOrInsert(SubjectAddress address);

    // Every block, chains included; the block walk runs without the lock.
    BasicBlock* firstBlock();
    BasicBlock* nextBlock();
    bool hasCurrentBlock() const { return currentBlock != nullptr; }

    uint32_t bucketOf(SubjectAddress address) const { return (address >> 2) % bucketCount; }
    uint32_t getEntryCount() const { return entryCount; }
    const MemPoolList& entryPool() const { return entries; }

    Entry* cursorEntry;
    Entry* followingEntry;
    uint8_t hasCurrent;
    Entry** buckets;
    uint32_t bucketCount;
    uint32_t entryCount;
    MemPoolList entries;
    uint32_t lock;
    BasicBlock* currentBlock;
    BasicBlock* nextBlockToReturn;

private:
    Entry* firstEntryFrom(uint32_t bucket) const;
    BasicBlock* enterEntry(Entry* entry);
};

static_assert(sizeof(BlockMap) == 128, "the block map takes 128 bytes of its pool");

#endif
