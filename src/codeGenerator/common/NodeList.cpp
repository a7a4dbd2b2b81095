// Node list operations.
#include "codeGenerator/common/NodeList.h"

// Keeps a singly linked list with head, tail and count in step, so that appending needs no walk,
// while searching and removing go cell by cell from the head.
void NodeList::pushHead(uintptr_t value)
{
    Cell* c = static_cast<Cell*>(cells_.allocate());
    c->value = value;
    c->next = head_;
    head_ = c;
    if (!tail_)
        tail_ = c;
    ++count_;
}

void NodeList::append(uintptr_t value)
{
    Cell* c = static_cast<Cell*>(cells_.allocate());
    c->value = value;
    c->next = nullptr;
    if (tail_)
        tail_->next = c;
    else
        head_ = c;
    tail_ = c;
    ++count_;
}

bool NodeList::contains(uintptr_t value) const
{
    for (Cell* c = head_; c; c = c->next)
        if (c->value == value)
            return true;
    return false;
}

bool NodeList::remove(uintptr_t value)
{
    Cell* previous = nullptr;
    for (Cell* c = head_; c; previous = c, c = c->next) {
        if (c->value != value)
            continue;
        (previous ? previous->next : head_) = c->next;
        if (tail_ == c)
            tail_ = previous;
        // The cursor steps back so that a walk can go on: with cells A, B, C and the cursor on B,
        // removing B leaves it on A, and next() gives C.
        if (cursor_ == c)
            cursor_ = previous;
        cells_.release(c);
        --count_;
        return true;
    }
    return false;
}

void NodeList::empty()
{
    cells_.empty();
    head_ = tail_ = cursor_ = nullptr;
    count_ = 0;
}
