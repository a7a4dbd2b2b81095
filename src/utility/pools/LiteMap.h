// Lite_Map: a hashed map from a 32- or 64-bit key to a plain value.
#ifndef HELIART_UTILITY_POOLS_LITEMAP_H
#define HELIART_UTILITY_POOLS_LITEMAP_H

#include "utility/pools/MemoryPool.h"
#include "utility/pools/PoolErrors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The bucket count is fixed at construction (73 by default); the bucket of a key is
// (key >> 2) modulo the bucket count; a new node goes to the head of its bucket. Nodes
// {key, value, next, bucket} come from a pool that grows by blocks of 20.
template <typename Value>
class Lite_Map {
    static_assert(std::is_trivially_copyable<Value>::value, "Lite_Map holds plain values");

public:
    struct Node {
        uint64_t key;
        Value value;
        Node* next;
        uint32_t bucket;
    };

    explicit Lite_Map(uint32_t bucketCount = 73)
        : bucketCount_(bucketCount ? bucketCount : 1), nodes_(sizeof(Node), 20)
    {
        // Cleared by hand: calloc trusts that memory taken again from brk is zero, which
        // qemu user mode does not guarantee.
        buckets_ = static_cast<Node**>(std::malloc(bucketCount_ * sizeof(Node*)));
        if (!buckets_)
            reportPoolExhausted();
        std::memset(buckets_, 0, bucketCount_ * sizeof(Node*));
    }
    ~Lite_Map() { std::free(buckets_); }
    Lite_Map(const Lite_Map&) = delete;
    Lite_Map& operator=(const Lite_Map&) = delete;

    uint32_t bucketOf(uint64_t key) const { return uint32_t((key >> 2) % bucketCount_); }

    // The newest node with the key, or null.
    Node* find(uint64_t key) const
    {
        for (Node* node = buckets_[bucketOf(key)]; node; node = node->next)
            if (node->key == key)
                return node;
        return nullptr;
    }

    // Adds a node even when the key is present (the new one is found first).
    Node* insert(uint64_t key, const Value& value)
    {
        Node* node = static_cast<Node*>(nodes_.allocate());
        node->key = key;
        node->value = value;
        node->bucket = bucketOf(key);
        node->next = buckets_[node->bucket];
        buckets_[node->bucket] = node;
        ++count_;
        return node;
    }

    // Removes the newest node with the key; false when there is none.
    bool deleteFirst(uint64_t key)
    {
        for (Node** link = &buckets_[bucketOf(key)]; *link; link = &(*link)->next) {
            if ((*link)->key == key) {
                Node* node = *link;
                *link = node->next;
                nodes_.release(node);
                --count_;
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        std::memset(buckets_, 0, sizeof(Node*) * bucketCount_);
        nodes_.empty();
        count_ = 0;
    }

    uint32_t count() const { return count_; }
    uint32_t bucketCount() const { return bucketCount_; }

private:
    uint32_t bucketCount_;
    Node** buckets_ = nullptr;
    MemoryPool nodes_;
    uint32_t count_ = 0;
};

#endif
