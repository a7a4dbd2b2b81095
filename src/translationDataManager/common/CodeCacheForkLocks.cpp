// The code cache's locks across fork, vfork and the process-wide stops: every partition's block
// map, record pool and memory source, then the chunk list, the generated-code region list and
// the direct links' records.
// A thread takes them in that order (a lookup's block map, then its pool, whose source maps
// chunks and lists the code regions), whatever partition it runs in; a forked child would find
// one that another thread held at the fork taken for ever. The fork holds the code manager's
// lock meanwhile, so the partitions are the same from the hold to the release.
#include "translationDataManager/common/CodeCacheForkLocks.h"

#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeRegionList.h"
#include "utility/SpinLock.h"

namespace {

enum PartitionLock { kBlockMapLock, kPoolLock, kSourceLock, kPartitionLockKinds };

uint32_t* partitionLockWord(Partition* partition, PartitionLock kind)
{
    TaggedMemoryPool* pool = partition->pool;
    switch (kind) {
    case kBlockMapLock:
        return partition->blockMap != nullptr ? &partition->blockMap->lock : nullptr;
    case kPoolLock:
        return pool != nullptr ? &pool->lock : nullptr;
    case kSourceLock:
        return pool != nullptr && pool->memorySource() != nullptr ? &pool->memorySource()->lock
                                                                  : nullptr;
    default:
        return nullptr;
    }
}

// One kind of lock of every active partition, taken or released.
class PartitionLockPass : public PartitionFunctor {
public:
    PartitionLockPass(PartitionLock kind, bool take, ThreadContext* t)
        : kind_(kind), take_(take), thread_(t) {}

    void operator()(Partition* partition) override
    {
        uint32_t* word = partitionLockWord(partition, kind_);
        if (word == nullptr)
            return;
        if (take_)
            ManagerSpinLock::lock(word, thread_);
        else
            ManagerSpinLock::unlock(word, thread_);
    }

private:
    PartitionLock kind_;
    bool take_;
    ThreadContext* thread_;
};

void passOverPartitions(PartitionLock kind, bool take, ThreadContext* t)
{
    PartitionLockPass pass(kind, take, t);
    subjectCodeManager->forEachActivePartition(pass);
}

} // namespace

void holdCodeCacheForFork(ThreadContext* t)
{
    if (subjectCodeManager != nullptr) {
        for (int kind = kBlockMapLock; kind < kPartitionLockKinds; ++kind)
            passOverPartitions(PartitionLock(kind), true, t);
    }
    SpinLock::lock(&chunkListLock, t);
    TargetCodeRegionList::holdForFork();
    // Innermost: taken under any of the above by a store of a code pointer.
    BlockLinkTable::holdForFork();
}

void releaseCodeCacheAfterFork(ThreadContext* t)
{
    BlockLinkTable::releaseAfterFork();
    TargetCodeRegionList::releaseAfterFork();
    SpinLock::unlock(&chunkListLock, t);
    if (subjectCodeManager != nullptr) {
        for (int kind = kPartitionLockKinds - 1; kind >= kBlockMapLock; --kind)
            passOverPartitions(PartitionLock(kind), false, t);
    }
}
