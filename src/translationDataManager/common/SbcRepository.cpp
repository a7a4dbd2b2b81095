// The plain repository: no cache, fresh pools.
#include "translationDataManager/common/SbcRepository.h"

#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

namespace {
SbcRepository* installedRepository = nullptr;
}

SbcRepository::SbcRepository() : pool_(nullptr) {}

SbcRepository::~SbcRepository() {}

void SbcRepository::loadCacheFor(const LibraryDescriptor*, uint32_t, TaggedMemoryPool**) {}

TaggedMemoryPool* SbcRepository::createPartitionPool(uint32_t low, uint32_t high)
{
    return new (TaggedMemoryPool::sizeClassForRange(low, high), 0) TaggedMemoryPool();
}

TaggedMemoryPool* SbcRepository::getPool()
{
    if (pool_ == nullptr) {
        pool_ = new (SIZE_CLASS_LARGE, 0) TaggedMemoryPool();
    }
    return pool_;
}

void SbcRepository::saveCache(const LibraryDescriptor*, uint32_t, TaggedMemoryPool*) {}

void SbcRepository::saveIfAllowed() {}

int SbcRepository::getHeaderFor(const LibraryDescriptor*, uint64_t*)
{
    return 0;
}

SbcRepository* SbcRepository::instance()
{
    if (installedRepository == nullptr) {
        installedRepository = new SbcRepository();
    }
    return installedRepository;
}

void SbcRepository::install(SbcRepository* repository)
{
    installedRepository = repository;
}
