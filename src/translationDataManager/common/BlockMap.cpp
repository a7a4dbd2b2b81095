// Block map buckets, entry insertion and the block walk.
#include "translationDataManager/common/BlockMap.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

// Files blocks by subject address in bucket chains and walks them all. findOrInsert() hands out an
// address's value slot, null in a new entry; the walk goes bucket by bucket, following
// nextSameAddress within each entry. Its position lives in the map itself, so one map carries one
// walk at a time, begun by firstBlock().
BlockMap::BlockMap(MemorySource* source)
    : cursorEntry(nullptr),
      followingEntry(nullptr),
      hasCurrent(0),
      buckets(nullptr),
      bucketCount(static_cast<uint32_t>(BLOCK_CACHE_SIZE)),
      entryCount(0)
{
    // A bucket count of 0 would divide by zero in every lookup.
    if (bucketCount == 0) {
        bucketCount = 1;
    }
    entries.initialise(source);
    entries.addArray();
    const uint64_t bucketBytes = static_cast<uint64_t>(bucketCount) * sizeof(Entry*);
    // Fresh region memory is zero: every bucket starts empty.
    MemoryRegion* region =
        source->getRegion(bucketBytes, REGION_BLOCKDIRECTORY, false, 0, nullptr);
    buckets = static_cast<Entry**>(region->take(bucketBytes));
    currentBlock = nullptr;
    nextBlockToReturn = nullptr;
    ManagerSpinLock::init(&lock);
}

BasicBlock** BlockMap::findOrInsert(SubjectAddress address)
{
    // With 1000 buckets, 0x1000 and 0x1FA0 both land in bucket 24 (1024 and 2024 modulo 1000), so
    // the chain is compared by full address.
    const uint32_t bucket = bucketOf(address);
    Entry* last = nullptr;
    for (Entry* entry = buckets[bucket]; entry; entry = entry->next) {
        if (entry->subjectAddress == address) {
            return &entry->value;
        }
        last = entry;
    }
    Entry* entry = static_cast<Entry*>(entries.takeEntry());
    entry->subjectAddress = address;
    entry->value = nullptr;
    entry->next = nullptr;
    // Kept so that the walk can go on from this bucket without hashing the address again.
    entry->bucket = bucket;
    if (last) {
        last->next = entry;
    } else {
        buckets[bucket] = entry;
    }
    ++entryCount;
    return &entry->value;
}

BlockMap::Entry* BlockMap::firstEntryFrom(uint32_t bucket) const
{
    for (uint32_t b = bucket; b < bucketCount; ++b) {
        if (buckets[b]) {
            return buckets[b];
        }
    }
    return nullptr;
}

BasicBlock* BlockMap::enterEntry(Entry* entry)
{
    cursorEntry = entry;
    if (!entry) {
        hasCurrent = 0;
        followingEntry = nullptr;
        currentBlock = nullptr;
        nextBlockToReturn = nullptr;
        return nullptr;
    }
    hasCurrent = 1;
    // Chosen ahead: after the last entry of bucket 5 the search resumes at bucket 6. Null, when no
    // later bucket is filled, ends the walk at the next step.
    followingEntry = entry->next ? entry->next : firstEntryFrom(entry->bucket + 1);
    currentBlock = entry->value;
    nextBlockToReturn = currentBlock ? currentBlock->nextSameAddress : nullptr;
    return currentBlock;
}

BasicBlock* BlockMap::firstBlock()
{
    return enterEntry(firstEntryFrom(0));
}

BasicBlock* BlockMap::nextBlock()
{
    // Further blocks of the same address come first; only when that chain is used up does the walk
    // move to the following entry.
    if (nextBlockToReturn) {
        currentBlock = nextBlockToReturn;
        nextBlockToReturn = currentBlock->nextSameAddress;
        return currentBlock;
    }
    return enterEntry(followingEntry);
}
