// The value-number table: open addressing with linear probing, doubled at 7/8 load.
#include "irConstructor/common/ValueNumberTable.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>
#include <cstring>

namespace {
// Looks up nodes by type, sizes, operands and immediates in an array of node pointers where null
// marks a free bucket. A search probes forward from the masked hash until it meets an equal node
// or a free bucket. Inserting takes the first free bucket without looking for an equal node, so a
// caller that wants no duplicates searches first. Entries leave only when the whole table is
// reset, which keeps probe runs unbroken.
Expression** allocateBuckets(uint32_t capacity)
{
    // Cleared by hand: under qemu-ppc64 heap memory given back with brk and taken again is not
    // zeroed, and calloc trusts that it is.
    Expression** buckets = static_cast<Expression**>(std::malloc(capacity * sizeof(Expression*)));
    if (!buckets)
        reportPoolExhausted();
    std::memset(buckets, 0, capacity * sizeof(Expression*));
    return buckets;
}

bool equalKey(const Expression* stored, const ValueNumberKey& key)
{
    if (stored->expressionType != key.expressionType ||
        stored->destinationType != key.destinationType || stored->sizeType != key.sizeType ||
        stored->operandCount != key.operandCount || stored->immediateCount != key.immediateCount)
        return false;
    if (stored->hasFlag(NodeFlag::Commutative) && key.operandCount >= 2 &&
        stored->operands[0] == key.operands[1] && stored->operands[1] == key.operands[0])
        return true;
    for (uint32_t i = 0; i < key.operandCount; ++i)
        if (stored->operands[i] != key.operands[i])
            return false;
    for (uint32_t i = 0; i < key.immediateCount; ++i)
        if (stored->immediates[i] != key.immediates[i])
            return false;
    return true;
}
} // namespace

ValueNumberTable::ValueNumberTable()
{
    reset();
}

ValueNumberTable::~ValueNumberTable()
{
    std::free(buckets_);
}

void ValueNumberTable::reset()
{
    // A grown table is replaced, since filled_ records buckets only at the initial capacity; the
    // constructor also comes through here, with buckets_ still null.
    if (!buckets_ || capacity_ != kInitialCapacity) {
        std::free(buckets_);
        buckets_ = allocateBuckets(kInitialCapacity);
        capacity_ = kInitialCapacity;
        mask_ = kInitialCapacity - 1;
        log2_ = 7;
    } else {
        // Reset once or more per block, mostly while nearly empty.
        for (uint32_t i = 0; i < count_; ++i)
            buckets_[filled_[i]] = nullptr;
    }
    count_ = 0;
}

uint32_t ValueNumberTable::hash(const ValueNumberKey& key)
{
    uint32_t h = 0;
    // Exclusive or ignores operand order, so a commutative node with swapped operands hashes alike
    // and equalKey gets to see it.
    for (uint32_t i = 0; i < key.operandCount; ++i)
        h ^= uint32_t(reinterpret_cast<uintptr_t>(key.operands[i]) >> 3) & 0x1FFF;
    for (uint32_t i = 0; i < key.immediateCount; ++i)
        h ^= key.immediates[i];
    h ^= toU32(key.expressionType) ^ key.destinationType ^ (key.sizeType << 4);
    return h;
}

ValueNumberKey ValueNumberTable::keyOf(const Expression* node)
{
    return ValueNumberKey{node->expressionType, node->destinationType, node->sizeType,
                          node->operandCount,   node->operands,        node->immediateCount,
                          node->immediates};
}

Expression* ValueNumberTable::find(const ValueNumberKey& key) const
{
    uint32_t keyHash = 0;
    return find(key, &keyHash);
}

Expression* ValueNumberTable::find(const ValueNumberKey& key, uint32_t* keyHash) const
{
    *keyHash = hash(key);
    // The loop ends because insert keeps at least an eighth of the buckets free.
    for (uint32_t i = *keyHash & mask_;; i = (i + 1) & mask_) {
        Expression* stored = buckets_[i];
        if (!stored)
            return nullptr;
        if (equalKey(stored, key))
            return stored;
    }
}

void ValueNumberTable::placeAt(Expression* node, uint32_t keyHash)
{
    uint32_t i = keyHash & mask_;
    while (buckets_[i])
        i = (i + 1) & mask_;
    buckets_[i] = node;
    // insert raises count_ only after this, so count_ is the next free slot of filled_.
    if (capacity_ == kInitialCapacity)
        filled_[count_] = uint8_t(i);
}

void ValueNumberTable::grow()
{
    Expression** old = buckets_;
    uint32_t oldCapacity = capacity_;
    capacity_ = oldCapacity * 2;
    mask_ = capacity_ - 1;
    ++log2_;
    buckets_ = allocateBuckets(capacity_);
    // Capacity and mask must already be the new ones here, as place uses both; count_ stays, since
    // the same nodes move over.
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i])
            place(old[i]);
    std::free(old);
}

void ValueNumberTable::insert(Expression* node)
{
    insert(node, hash(keyOf(node)));
}

void ValueNumberTable::insert(Expression* node, uint32_t keyHash)
{
    // At capacity 128 the limit is 112, so the 113th insert doubles the table first and filled_,
    // with 112 slots, cannot overflow. keyHash stays valid across the growth because it is masked
    // only in placeAt.
    if (count_ >= capacity_ - capacity_ / 8)
        grow();
    placeAt(node, keyHash);
    ++count_;
}
