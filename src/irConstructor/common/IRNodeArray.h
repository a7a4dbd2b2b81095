// A growable array of node pointers that the code generator's block drivers read from the IR
// context (roots, entry nodes, ordering pairs); emptied for every block, freed with its owner.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRNODEARRAY_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRNODEARRAY_H

#include <cstdint>

class AbstractOperation;

class IRNodeArray {
public:
    IRNodeArray() {}
    ~IRNodeArray();
    IRNodeArray(const IRNodeArray&) = delete;
    IRNodeArray& operator=(const IRNodeArray&) = delete;

    void append(AbstractOperation* node);
    void empty() { count_ = 0; }
    uint32_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    AbstractOperation* operator[](uint32_t i) const { return items_[i]; }

private:
    AbstractOperation** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

#endif
