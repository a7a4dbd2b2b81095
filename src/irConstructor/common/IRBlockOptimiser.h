// IRBlockOptimiser: per-block pass object; moves plain register copies out of group blocks.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRBLOCKOPTIMISER_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRBLOCKOPTIMISER_H

#include "irConstructor/common/IRContext.h"

// The count of a value's consumers that the code generator keeps in its traversal record. The
// record belongs to the code generator, a floor above the IR, so the optimiser reads it through
// this hook, which the traversal ordering fills; without one the count is 0.
class IRTraversalRecords {
public:
    virtual ~IRTraversalRecords() = default;
    virtual uint32_t consumerCount(void* traversalRecord) = 0;
};

class IRBlockOptimiser {
public:
    // Taken from the IR phase's record pool.
    static IRBlockOptimiser* allocate(IRListPool& pool, IRContext* context);
    explicit IRBlockOptimiser(IRContext* context) : context_(context) {}

    // Appends {value, definition} of every movable register copy to the context's pass list
    // and sets the group block's copies-moved flag.
    void runByteSwapCodeMotion(BasicBlock* block, IRTraversalRecords* records);
    IRContext* context() const { return context_; }
    // Nothing to release: the record goes with the pool.
    void release() {}

private:
    IRContext* context_;
};

#endif
