// The blocks the front end's exit builders name, found or made in the partition of the thread
// whose block is being translated.
#ifndef HELIART_RUNLOOP_LOOP_PARTITIONBLOCKDIRECTORY_H
#define HELIART_RUNLOOP_LOOP_PARTITIONBLOCKDIRECTORY_H

#include "irConstructor/common/IRNeighbours.h"

class ThreadContext;

class PartitionBlockDirectory : public IRBlockDirectory {
public:
    // The thread whose partition answers until the next translation.
    void setThread(ThreadContext* t) { thread_ = t; }

    BasicBlock* findOrCreateBlock(uint32_t subjectAddress, uint64_t modeKey) override;
    BasicBlock* getFlushBlock() override;
    BasicBlock* makeInterpreterEntry(uint32_t subjectAddress, uint64_t modeKey) override;
    bool isTraced(BasicBlock* block) override;
    bool endsInComputedBranch(BasicBlock* block) override;
    void markComputedBranch(BasicBlock* block) override;
    void ensureLinkRecord(BasicBlock* block, uint64_t word) override;

private:
    ThreadContext* thread_ = nullptr;
};

#endif
