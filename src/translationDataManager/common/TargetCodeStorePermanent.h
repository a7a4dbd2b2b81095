// A code store that never gives code back: it grows region by region inside its pool's memory
// source for as long as its partition lives.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODESTOREPERMANENT_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODESTOREPERMANENT_H

#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "translationDataManager/common/TargetCodeRegion.h"

#include <stdint.h>

class MemorySource;
class TaggedMemoryPool;

class TargetCodeStorePermanent : public AbstractTargetCodeStore {
public:
    static constexpr uint32_t kInitialArrayCapacity = 10;
    // A block's code starts in a region with at least this much free space.
    static constexpr uint64_t kMinimumFreeForNextBlock = 8192;

    // Code bytes of the first and of every later region, by the source's size class.
    static uint64_t firstRegionSize(uint32_t sizeClass, bool groupCode);
    static uint64_t furtherRegionSize(uint32_t sizeClass, bool groupCode);

    // A store for basic-block (groupCode false) or group-block code in `source`, with region
    // sizes from the source's size class.
    static TargetCodeStorePermanent* create(MemorySource* source, bool groupCode);
    // The pool's store of that kind, made in the pool's memory source at first need.
    static TargetCodeStorePermanent* forPool(TaggedMemoryPool* pool, bool groupCode);
    // The pool's store of group-block short cuts (a few words each: basic-block region sizes).
    static TargetCodeStorePermanent* shortCutStoreForPool(TaggedMemoryPool* pool);

    ~TargetCodeStorePermanent() override;
    uint64_t usedSpace() override;
    bool checkSpace() override { return false; }
    bool containsTargetAddress(uint64_t address) override;
    void releaseCodeAt(uint64_t) override {}
    void flush() override;
    bool closeCurrentRegion() override;
    void registerRegions() override;
    uint64_t nextCodeAddress() override;
    uint64_t remainingSpace() override;
    uint64_t commitTargetCode(uint64_t size) override;
    TargetCodeBuffer* createTargetCodeBuffer() override { return nullptr; }
    using AbstractTargetCodeStore::commitTargetCode;

    uint32_t regionCount() const { return regionCount_; }
    uint32_t arrayCapacity() const { return arrayCapacity_; }
    TargetCodeRegion* region(uint32_t index) const { return regions_[index]; }
    bool holdsGroupCode() const { return groupCode_ != 0; }

private:
    TargetCodeStorePermanent(MemorySource* source, bool groupCode, uint64_t firstSize,
                             uint64_t furtherSize, TargetCodeBuffer* buffer);
    uint32_t recordRegionType() const;
    TargetCodeRegion* newCodeRegion(uint64_t codeBytes);
    void addRegion();
    TargetCodeRegion* currentRegion() const { return regions_[regionCount_ - 1]; }

    uint32_t regionCount_;
    uint32_t arrayCapacity_;
    uint64_t firstRegionSize_;
    uint64_t furtherRegionSize_;
    TargetCodeRegion** regions_;
    uint8_t groupCode_;
    MemorySource* source_;
};

static_assert(sizeof(TargetCodeStorePermanent) == 72, "the store record is 72 bytes");

#endif
