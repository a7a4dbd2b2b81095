// The plain repository: no cache, fresh pools.
#include "translationDataManager/common/SbcRepository.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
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

SbcRepository* SbcRepository::create()
{
    switch (SBC_CACHE_METHOD) {
    case 0:
    case 1:
    case 3:
        break;
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "SbcRepository::create:Unknown cache method %d\n",
                                         int(SBC_CACHE_METHOD));
    }
    installedRepository = new SbcRepository();
    return installedRepository;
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
