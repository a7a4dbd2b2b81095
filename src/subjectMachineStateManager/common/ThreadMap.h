// The map from host thread id to the context that stands for that thread.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADMAP_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADMAP_H

#include <stdint.h>

class ThreadContext;

// 73 buckets keyed by (tid >> 2) % 73, since thread ids of one process tend to be close; nodes
// come from pooled arrays of 20 so that thread creation rarely calls the C heap. Walks visit
// buckets in index order and each chain from its head. Not locked: ThreadManager locks.
class ThreadMap {
public:
    static constexpr uint32_t kBucketCount = 73;
    static constexpr uint32_t kNodesPerArray = 20;

    struct Node {
        uint32_t key;
        ThreadContext* value;
        Node* next;
        uint32_t bucket;
    };

    ThreadMap();
    ~ThreadMap();
    ThreadMap(const ThreadMap&) = delete;
    ThreadMap& operator=(const ThreadMap&) = delete;

    // The first node of `key` in its chain, or null.
    Node* find(uint32_t key) const;
    // find's answer for a reader that does not hold the map's lock: every word is read whole and
    // the walk gives up (null) after `maxSteps` nodes, since a writer may be relinking the
    // chain. Nodes go back to the heap only in clear (a forked child's, single-threaded), so a
    // stale link still points at a node; the caller decides whether the answer stands.
    ThreadContext* findUnlocked(uint32_t key, uint32_t maxSteps) const;
    // A new node at the head of the key's bucket.
    void insert(uint32_t key, ThreadContext* value);
    // Replaces the value of an existing node, or inserts one.
    void set(uint32_t key, ThreadContext* value);
    // Removes the first node of `key`; false when there is none.
    bool removeFirst(uint32_t key);
    // Removes this node (one visited by forEach, say).
    void remove(Node* node);
    // Removes every node of `key`; returns how many.
    uint32_t removeAll(uint32_t key);
    uint32_t count() const { return count_; }

    // Calls fn(node, arg) for every node in walk order until it returns false; the function may
    // remove (with remove) the node it was given, but no other. Returns false when the walk
    // stopped early.
    bool forEach(bool (*fn)(Node* node, void* arg), void* arg);

    // Removes every node.
    void clear();

private:
    static uint32_t bucketOf(uint32_t key) { return (key >> 2) % kBucketCount; }
    void unlink(Node* node, Node* previous);

    // Node arrays: 20 nodes and the link to the next array.
    struct NodeArray {
        Node nodes[kNodesPerArray];
        NodeArray* next;
    };

    Node* allocateNode();
    void releaseNode(Node* node);
    void addArray();

    Node** buckets_;
    uint32_t count_;
    NodeArray* arrays_;
    Node* freeNodes_;  // chained through next
};

#endif
