// A singly linked list of node pointers (or RegisterIDs) whose cells come from its own pool.
#ifndef HELIART_CODEGENERATOR_COMMON_NODELIST_H
#define HELIART_CODEGENERATOR_COMMON_NODELIST_H

#include "utility/pools/MemoryPool.h"

#include <stdint.h>

class NodeList {
public:
    struct Cell {
        uintptr_t value;
        Cell* next;
    };

    NodeList() : cells_(sizeof(Cell), 7) {}
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    void pushHead(uintptr_t value);
    void append(uintptr_t value);
    bool contains(uintptr_t value) const;
    // Removes the first cell holding value; a missing value leaves the list unchanged.
    bool remove(uintptr_t value);
    // All cells back to the pool, its arrays released.
    void empty();
    bool isEmpty() const { return head_ == nullptr; }
    uint32_t count() const { return count_; }

    // Walk with the cursor.
    Cell* first() { return cursor_ = head_; }
    Cell* next() { return cursor_ ? (cursor_ = cursor_->next) : nullptr; }
    Cell* head() const { return head_; }

private:
    MemoryPool cells_;
    Cell* head_ = nullptr;
    Cell* tail_ = nullptr;
    Cell* cursor_ = nullptr;
    uint32_t count_ = 0;
};

#endif
