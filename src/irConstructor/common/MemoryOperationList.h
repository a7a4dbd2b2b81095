// The ordered list of a block's stores, register definitions and other memory operations.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_MEMORYOPERATIONLIST_H
#define HELIART_IRCONSTRUCTOR_COMMON_MEMORYOPERATIONLIST_H

#include <cstdint>

class AbstractOperation;

// Cells {node, next} in chunks of 50, in program order.
class MemoryOperationList {
public:
    struct Cell {
        AbstractOperation* node;
        Cell* next;
    };

    MemoryOperationList();
    ~MemoryOperationList();
    MemoryOperationList(const MemoryOperationList&) = delete;
    MemoryOperationList& operator=(const MemoryOperationList&) = delete;

    void append(AbstractOperation* node);
    // Unlinks the cell holding node; false when node is not in the list.
    bool unlink(AbstractOperation* node);
    // The cell that held oldNode now holds newNode; false when oldNode is not in the list.
    bool replace(AbstractOperation* oldNode, AbstractOperation* newNode);
    // Frees every chunk but one and empties the list.
    void reset();

    Cell* first() const { return first_; }
    Cell* last() const { return last_; }
    uint32_t count() const;

private:
    static constexpr uint32_t kCellsPerChunk = 50;
    struct Chunk {
        Chunk* previous;
        Cell cells[kCellsPerChunk];
        uint32_t used;
    };

    Chunk* chunks_;
    Cell* first_ = nullptr;
    Cell* last_ = nullptr;
};

#endif
