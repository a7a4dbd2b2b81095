// A singly linked list of pointers whose nodes come from its own node pool (seven nodes per
// heap allocation); walked with a cursor kept inside the list, so one walk at a time.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_POOLEDPOINTERLIST_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_POOLEDPOINTERLIST_H

#include "utility/pools/MemoryPool.h"

#include <stdint.h>

template <typename T>
class PooledPointerList {
public:
    struct Node {
        T* element;
        Node* next;
    };
    static constexpr uint32_t kNodesPerAllocation = 7;

    PooledPointerList() : nodes_(sizeof(Node), kNodesPerAllocation), first_(nullptr),
                          last_(nullptr), cursor_(nullptr) {}
    PooledPointerList(const PooledPointerList&) = delete;
    PooledPointerList& operator=(const PooledPointerList&) = delete;

    void pushFront(T* element)
    {
        Node* node = newNode(element, first_);
        first_ = node;
        if (last_ == nullptr) {
            last_ = node;
        }
    }

    void pushBack(T* element)
    {
        Node* node = newNode(element, nullptr);
        if (last_ != nullptr) {
            last_->next = node;
        } else {
            first_ = node;
        }
        last_ = node;
    }

    // Unlinks the first node holding the element; false when there is none. A walk in
    // progress goes on with the node after the removed one.
    bool remove(T* element)
    {
        Node* previous = nullptr;
        for (Node* node = first_; node != nullptr; previous = node, node = node->next) {
            if (node->element != element) {
                continue;
            }
            (previous != nullptr ? previous->next : first_) = node->next;
            if (last_ == node) {
                last_ = previous;
            }
            if (cursor_ == node) {
                cursor_ = node->next;
            }
            nodes_.release(node);
            return true;
        }
        return false;
    }

    T* front() const { return first_ != nullptr ? first_->element : nullptr; }
    bool empty() const { return first_ == nullptr; }

    uint32_t size() const
    {
        uint32_t count = 0;
        for (Node* node = first_; node != nullptr; node = node->next) {
            ++count;
        }
        return count;
    }

    // The walk: begin() then next() until null. Removing the current element is allowed.
    T* begin()
    {
        cursor_ = first_;
        return advance();
    }
    T* next() { return advance(); }

private:
    Node* newNode(T* element, Node* next)
    {
        Node* node = static_cast<Node*>(nodes_.allocate());
        node->element = element;
        node->next = next;
        return node;
    }

    T* advance()
    {
        if (cursor_ == nullptr) {
            return nullptr;
        }
        T* element = cursor_->element;
        cursor_ = cursor_->next;
        return element;
    }

    MemoryPool nodes_;
    Node* first_;
    Node* last_;
    Node* cursor_;
};

#endif
