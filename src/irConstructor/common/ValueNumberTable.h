// The value-number table: finds an existing node equal to the one about to be made.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_VALUENUMBERTABLE_H
#define HELIART_IRCONSTRUCTOR_COMMON_VALUENUMBERTABLE_H

#include "irConstructor/common/IRNode.h"

#include <cstdint>

// What a node is looked up by.
struct ValueNumberKey {
    ExpressionType expressionType;
    uint32_t destinationType;
    uint32_t sizeType;
    uint32_t operandCount;
    Expression* const* operands;
    uint32_t immediateCount;
    const uint32_t* immediates;
};

// Open addressing with linear probing over a power-of-two bucket array. The counts are 32 bits
// wide (not the 16 of the original record): a large group block can pass 32768 entries, and the
// table must keep growing rather than wrap.
class ValueNumberTable {
public:
    static constexpr uint32_t kInitialCapacity = 128;

    ValueNumberTable();
    ~ValueNumberTable();
    ValueNumberTable(const ValueNumberTable&) = delete;
    ValueNumberTable& operator=(const ValueNumberTable&) = delete;

    Expression* find(const ValueNumberKey& key) const;
    // The same, also giving the key's hash, for an insert of a node with an equal key.
    Expression* find(const ValueNumberKey& key, uint32_t* keyHash) const;
    void insert(Expression* node);
    // keyHash: what find gave for a key equal to the node's (saves hashing the node again).
    void insert(Expression* node, uint32_t keyHash);
    // Back to an empty table of the initial capacity.
    void reset();

    uint32_t capacity() const { return capacity_; }
    uint32_t count() const { return count_; }
    uint32_t mask() const { return mask_; }
    uint32_t log2Capacity() const { return log2_; }

    static uint32_t hash(const ValueNumberKey& key);

private:
    static ValueNumberKey keyOf(const Expression* node);
    void grow();
    void place(Expression* node) { placeAt(node, hash(keyOf(node))); }
    void placeAt(Expression* node, uint32_t keyHash);

    Expression** buckets_ = nullptr;
    // The buckets filled while the table has its initial capacity, in order: a reset clears
    // those instead of the whole table (the table grows before it holds more of them).
    static_assert(kInitialCapacity <= 256, "a bucket of the initial table fits a byte");
    uint8_t filled_[kInitialCapacity - kInitialCapacity / 8];
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    uint32_t mask_ = 0;
    uint32_t log2_ = 0;
};

#endif
