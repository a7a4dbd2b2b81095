// The cache of constant nodes, keyed by value in 73 buckets.
#include "irConstructor/common/ConstantCache.h"

ConstantCache::ConstantCache() : cells_(sizeof(Cell), 20)
{
    for (Cell*& bucket : buckets_)
        bucket = nullptr;
}

// The bucket depends on upper argument bits that the comparison ignores. 0xFFFFFFFF is in bucket 7
// zero-extended but 31 sign-extended, so look up with the form that was added.
Expression* ConstantCache::find(uint64_t argument) const
{
    uint32_t value = uint32_t(argument);
    for (Cell* cell = buckets_[bucketOf(argument)]; cell; cell = cell->next)
        if (cell->value == value)
            return cell->node;
    return nullptr;
}

// Does not look for an existing cell. A bucket is recorded only when it was empty, so usedBuckets_
// cannot overflow.
void ConstantCache::add(uint64_t argument, Expression* node)
{
    Cell* cell = static_cast<Cell*>(cells_.allocate());
    cell->value = uint32_t(argument);
    cell->node = node;
    cell->bucket = bucketOf(argument);
    cell->next = buckets_[cell->bucket];
    if (cell->next == nullptr)
        usedBuckets_[usedCount_++] = uint8_t(cell->bucket);
    buckets_[cell->bucket] = cell;
    ++count_;
}

void ConstantCache::reset()
{
    // A block uses a few buckets: only those are cleared.
    for (uint32_t i = 0; i < usedCount_; ++i)
        buckets_[usedBuckets_[i]] = nullptr;
    usedCount_ = 0;
    cells_.empty();
    count_ = 0;
}
