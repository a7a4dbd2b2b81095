// The subject-code backup store of a pool, and the check of all its blocks.
#include "translationDataManager/common/SubjectCodeBackupStore.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/MemoryRegion.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "utility/SpinLock.h"

#include <stdio.h>

namespace {

// Region data of a chunk: its record, then the data area, which starts on a host page.
const uint64_t kChunkOverhead = 48;

// One row per size class: the first column sizes a store's first chunk, the second every later
// one. Class 2 starts with 32768 bytes and grows by 36768.
const uint64_t kChunkSizes[MemorySource::kSizeClassCount][2] = {
    {8192, 8192},
    {16384, 16384},
    {32768, 36768},
    {1048576, 1048576},
};

// A class past the end of the table uses the last row, which has the largest chunks.
uint32_t clampSizeClass(uint32_t sizeClass)
{
    return sizeClass < MemorySource::kSizeClassCount ? sizeClass
                                                     : MemorySource::kSizeClassCount - 1;
}

}  // namespace

uint64_t SubjectCodeBackupStore::firstChunkSize(uint32_t sizeClass)
{
    return kChunkSizes[clampSizeClass(sizeClass)][0];
}

uint64_t SubjectCodeBackupStore::furtherChunkSize(uint32_t sizeClass)
{
    return kChunkSizes[clampSizeClass(sizeClass)][1];
}

// Makes a fresh chunk the current one. Its record must end exactly where its data begins, because
// currentChunk() finds the record by stepping 40 bytes back from currentData.
void SubjectCodeBackupStore::addChunk(uint64_t dataSize, ThreadContext* thread)
{
    MemoryRegion* region = source->getRegion(dataSize + kChunkOverhead,
                                             REGION_SUBJECTCODE_BACKUP, true,
                                             sizeof(SubjectCodeBackupChunk), thread);
    // The region's data begins with the record; the data area after it starts on a page.
    SubjectCodeBackupChunk* chunk = static_cast<SubjectCodeBackupChunk*>(
        region->take(dataSize + sizeof(SubjectCodeBackupChunk)));
    chunk->region = region;
    chunk->dataStart = reinterpret_cast<uint8_t*>(chunk) + sizeof(SubjectCodeBackupChunk);
    chunk->nextFree = chunk->dataStart;
    chunk->dataSize = dataSize;
    chunk->previousData = currentData;
    currentData = chunk->dataStart;
}

// The store header lives in a region of its own from the same source and no constructor runs on
// it, so each field has to be set here.
SubjectCodeBackupStore* SubjectCodeBackupStore::create(MemorySource* source,
                                                       ThreadContext* thread)
{
    MemoryRegion* region = source->getRegion(sizeof(SubjectCodeBackupStore),
                                             REGION_SUBJECTCODE_BACKUP, false, 0, thread);
    SubjectCodeBackupStore* store =
        static_cast<SubjectCodeBackupStore*>(region->take(sizeof(SubjectCodeBackupStore)));
    store->source = source;
    store->growthSize = furtherChunkSize(source->sizeClass());
    store->alignment = kAlignment;
    // Must be null before addChunk, which copies it into the first chunk's previousData as the end
    // of the chain.
    store->currentData = nullptr;
    store->addChunk(firstChunkSize(source->sizeClass()), thread);
    return store;
}

uint8_t* SubjectCodeBackupStore::getBuffer(TaggedMemoryPool* pool, uint32_t size,
                                           ThreadContext* thread)
{
    ManagerSpinLock::lock(&pool->lock, thread);
    SubjectCodeBackupStore* store = static_cast<SubjectCodeBackupStore*>(pool->backupStore);
    if (store == nullptr) {
        store = create(pool->memorySource(), thread);
        pool->backupStore = store;
    }
    // Rounds up to a multiple of 8: 13 bytes become 16 and use 24 with the length word. Widening
    // to 64 bits first keeps a size near the 32-bit limit from wrapping to a small one.
    const uint64_t need = (static_cast<uint64_t>(size) + kAlignment - 1) & ~(kAlignment - 1);
    SubjectCodeBackupChunk* chunk = store->currentChunk();
    if (need + static_cast<uint64_t>(chunk->nextFree - chunk->dataStart) + kLengthWordSize >
        chunk->dataSize) {
        // A request that would not fit even an empty further chunk is refused before one is added.
        // With a growth size of 8192 the largest rounded size accepted here is 8184. Otherwise the
        // rest of the current chunk is left unused.
        if (need + kLengthWordSize > store->growthSize) {
            ManagerSpinLock::unlock(&pool->lock, thread);
            return nullptr;
        }
        store->addChunk(store->growthSize, thread);
        chunk = store->currentChunk();
    }
    // The length word records the rounded size, not the requested one.
    uint8_t* buffer = chunk->nextFree;
    *reinterpret_cast<uint64_t*>(buffer) = need;
    chunk->nextFree += need + kLengthWordSize;
    ManagerSpinLock::unlock(&pool->lock, thread);
    return buffer;
}

namespace {

// A result of 0 from the verification means that the copy and the subject bytes differ; the walk
// goes on after reporting it.
void checkOneBlock(uint8_t* record, void*)
{
    BasicBlock* block = reinterpret_cast<BasicBlock*>(record);
    if (neighbours::verifySubjectCodeBackup(block, block->subjectCodeBackup) == 0) {
        fprintf(stderr, "Subject Code for block at %p has changed\n",
                reinterpret_cast<void*>(static_cast<uintptr_t>(block->subjectAddress.get())));
    }
}

}  // namespace

void SubjectCodeBackupStore::checkBlocks(TaggedMemoryPool* pool)
{
    // No lock: nothing runs the partition's code any more.
    pool->basicBlockClass->forEachRecordInUse(checkOneBlock, nullptr);
}
