// The map from host thread id to the context that stands for that thread.
#include "subjectMachineStateManager/common/ThreadMap.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <stdlib.h>

// Keeps a chained hash table from thread id to context, with nodes carved from malloc'd arrays and
// recycled through a free list. insert takes a node from that list and unlink gives it back, so
// arrays are freed only by clear and the destructor. Nothing here takes a lock: callers must
// serialise changes, and findUnlocked alone reads with atomic loads. Contexts are not owned, so
// dropping a node leaves its context alive.
static_assert(sizeof(ThreadMap::Node) == 32, "map nodes are 32 bytes");

ThreadMap::ThreadMap() : buckets_(nullptr), count_(0), arrays_(nullptr), freeNodes_(nullptr) {
    buckets_ = static_cast<Node**>(malloc(kBucketCount * sizeof(Node*)));
    if (buckets_ == nullptr) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    for (uint32_t bucket = 0; bucket < kBucketCount; ++bucket) {
        buckets_[bucket] = nullptr;
    }
}

ThreadMap::~ThreadMap() {
    while (arrays_ != nullptr) {
        NodeArray* next = arrays_->next;
        free(arrays_);
        arrays_ = next;
    }
    free(buckets_);
}

void ThreadMap::addArray() {
    NodeArray* array = static_cast<NodeArray*>(malloc(sizeof(NodeArray)));
    if (array == nullptr) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    array->next = arrays_;
    arrays_ = array;
    for (uint32_t i = 0; i < kNodesPerArray; ++i) {
        releaseNode(&array->nodes[i]);
    }
}

ThreadMap::Node* ThreadMap::allocateNode() {
    if (freeNodes_ == nullptr) {
        addArray();
    }
    Node* node = freeNodes_;
    freeNodes_ = node->next;
    return node;
}

void ThreadMap::releaseNode(Node* node) {
    // The next field links a node into either a chain or the free list, so a node must be out of
    // its chain before this overwrites it.
    node->next = freeNodes_;
    freeNodes_ = node;
}

ThreadMap::Node* ThreadMap::find(uint32_t key) const {
    for (Node* node = buckets_[bucketOf(key)]; node != nullptr; node = node->next) {
        if (node->key == key) {
            return node;
        }
    }
    return nullptr;
}

ThreadContext* ThreadMap::findUnlocked(uint32_t key, uint32_t maxSteps) const {
    Node* node = __atomic_load_n(&buckets_[bucketOf(key)], __ATOMIC_ACQUIRE);
    // The step limit ends a walk that concurrent relinking keeps from reaching a null; null can
    // therefore mean absent or given up.
    for (uint32_t step = 0; node != nullptr && step < maxSteps; ++step) {
        if (__atomic_load_n(&node->key, __ATOMIC_RELAXED) == key) {
            return __atomic_load_n(&node->value, __ATOMIC_RELAXED);
        }
        node = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
    }
    return nullptr;
}

// Does not look for the key first: after insert(7, A) and insert(7, B), find(7) gives B, and
// removeFirst(7) uncovers A again.
void ThreadMap::insert(uint32_t key, ThreadContext* value) {
    Node* node = allocateNode();
    uint32_t bucket = bucketOf(key);
    node->key = key;
    node->value = value;
    node->bucket = bucket;
    node->next = buckets_[bucket];
    buckets_[bucket] = node;
    ++count_;
}

void ThreadMap::set(uint32_t key, ThreadContext* value) {
    Node* node = find(key);
    if (node != nullptr) {
        // Only the newest entry of a repeated key changes; older ones stay hidden behind it.
        node->value = value;
    } else {
        insert(key, value);
    }
}

// previous must be the node just before this one in its chain, or null when the node is the
// chain's head.
void ThreadMap::unlink(Node* node, Node* previous) {
    if (previous == nullptr) {
        buckets_[node->bucket] = node->next;
    } else {
        previous->next = node->next;
    }
    releaseNode(node);
    --count_;
}

bool ThreadMap::removeFirst(uint32_t key) {
    Node* previous = nullptr;
    for (Node* node = buckets_[bucketOf(key)]; node != nullptr; previous = node, node = node->next) {
        if (node->key == key) {
            unlink(node, previous);
            return true;
        }
    }
    return false;
}

// Matches by address, not key, so duplicates of the key stay; a node that is not in its chain is
// ignored.
void ThreadMap::remove(Node* node) {
    Node* previous = nullptr;
    for (Node* current = buckets_[node->bucket]; current != nullptr;
         previous = current, current = current->next) {
        if (current == node) {
            unlink(node, previous);
            return;
        }
    }
}

uint32_t ThreadMap::removeAll(uint32_t key) {
    uint32_t removed = 0;
    while (removeFirst(key)) {
        ++removed;
    }
    return removed;
}

bool ThreadMap::forEach(bool (*fn)(Node* node, void* arg), void* arg) {
    for (uint32_t bucket = 0; bucket < kBucketCount; ++bucket) {
        Node* node = buckets_[bucket];
        while (node != nullptr) {
            // Read before the call because releasing the node redirects its next into the free
            // list. For the same reason fn must not remove the following node.
            Node* next = node->next;  // fn may remove the node
            if (!fn(node, arg)) {
                return false;
            }
            node = next;
        }
    }
    return true;
}

void ThreadMap::clear() {
    for (uint32_t bucket = 0; bucket < kBucketCount; ++bucket) {
        buckets_[bucket] = nullptr;
    }
    count_ = 0;
    // Every node goes back; all arrays but the first are released.
    freeNodes_ = nullptr;
    if (arrays_ == nullptr) {
        return;
    }
    // The newest array is kept for reuse. The free list had to be emptied first, since it may run
    // through the arrays freed here.
    NodeArray* extra = arrays_->next;
    arrays_->next = nullptr;
    while (extra != nullptr) {
        NodeArray* next = extra->next;
        free(extra);
        extra = next;
    }
    for (uint32_t i = 0; i < kNodesPerArray; ++i) {
        releaseNode(&arrays_->nodes[i]);
    }
}
