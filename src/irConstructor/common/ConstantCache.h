// The cache of constant nodes, keyed by value in 73 buckets.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_CONSTANTCACHE_H
#define HELIART_IRCONSTRUCTOR_COMMON_CONSTANTCACHE_H

#include "irConstructor/common/IRNode.h"
#include "utility/pools/MemoryPool.h"

#include <cstdint>

class ConstantCache {
public:
    static constexpr uint32_t kBucketCount = 73;
    static_assert(kBucketCount <= 256, "a bucket index fits a byte");

    ConstantCache();
    ConstantCache(const ConstantCache&) = delete;
    ConstantCache& operator=(const ConstantCache&) = delete;

    // The bucket of a constant: its 64-bit argument shifted right by 2, taken to 32 bits.
    static uint32_t bucketOf(uint64_t argument) { return uint32_t(argument >> 2) % kBucketCount; }

    Expression* find(uint64_t argument) const;
    void add(uint64_t argument, Expression* node);
    // Empties the buckets and gives back all cell blocks but one.
    void reset();

    uint32_t count() const { return count_; }

private:
    struct Cell {
        uint32_t value;
        Expression* node;
        Cell* next;
        uint32_t bucket;
    };

    Cell* buckets_[kBucketCount];
    // The buckets that are not empty, each once.
    uint8_t usedBuckets_[kBucketCount];
    uint32_t usedCount_ = 0;
    MemoryPool cells_;
    uint32_t count_ = 0;
};

#endif
