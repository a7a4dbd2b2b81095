// Pooled singly linked lists of the IR phase (code generator and passes), emptied per block.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRPOOLEDLIST_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRPOOLEDLIST_H

#include "utility/pools/MemoryPool.h"

// Cells {first, second, next} in program order; the records go back to the pool at clear().
class IRPooledList {
public:
    struct Cell {
        void* first;
        void* second;
        Cell* next;
    };

    IRPooledList() : cells_(sizeof(Cell), 32) {}

    void append(void* first, void* second = nullptr)
    {
        Cell* cell = static_cast<Cell*>(cells_.allocate());
        cell->first = first;
        cell->second = second;
        cell->next = nullptr;
        if (tail_)
            tail_->next = cell;
        else
            head_ = cell;
        tail_ = cell;
        ++count_;
    }
    void clear()
    {
        cells_.empty();
        head_ = tail_ = nullptr;
        count_ = 0;
    }
    Cell* head() const { return head_; }
    unsigned count() const { return count_; }

private:
    MemoryPool cells_;
    Cell* head_ = nullptr;
    Cell* tail_ = nullptr;
    unsigned count_ = 0;
};

// The small fixed-size records of the IR phase, in blocks of four.
class IRListPool {
public:
    static constexpr unsigned kRecordSize = 64;
    IRListPool() : records_(kRecordSize, 4) {}
    void* allocate() { return records_.allocate(); }
    void release(void* record) { records_.release(record); }

private:
    MemoryPool records_;
};

#endif
