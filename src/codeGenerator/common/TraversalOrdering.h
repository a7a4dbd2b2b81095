// The traversal object's per-block state: record pool, output list and per-register tables.
#ifndef HELIART_CODEGENERATOR_COMMON_TRAVERSALORDERING_H
#define HELIART_CODEGENERATOR_COMMON_TRAVERSALORDERING_H

#include "codeGenerator/common/NodeList.h"
#include "codeGenerator/common/TraversalRecord.h"
#include "irConstructor/common/IRNode.h"

#include <stdint.h>

constexpr uint32_t kSubjectRegisterCount = 182;

// The nodes in generation order; the current entry names the node being generated.
class OutputList {
public:
    struct Entry {
        AbstractOperation* node;
        Entry* previous;
        Entry* next;
    };
    static constexpr uint32_t kEntriesPerChunk = 50;

    OutputList();
    ~OutputList();
    OutputList(const OutputList&) = delete;
    OutputList& operator=(const OutputList&) = delete;

    Entry* append(AbstractOperation* node);
    void empty();
    Entry* first() const { return head_.next == &end_ ? nullptr : head_.next; }
    Entry* after(Entry* e) const { return e->next == &end_ ? nullptr : e->next; }
    uint32_t count() const { return count_; }

    // The generation iterator.
    Entry* current = nullptr;

private:
    struct Chunk {
        Chunk* older;
        Entry entries[kEntriesPerChunk];
        uint32_t used;
    };
    Chunk* newest_ = nullptr;
    Entry head_;
    Entry end_;
    uint32_t count_ = 0;
};

class TraversalOrdering {
public:
    static constexpr uint32_t kRecordsPerChunk = 100;

    TraversalOrdering();
    ~TraversalOrdering();
    TraversalOrdering(const TraversalOrdering&) = delete;
    TraversalOrdering& operator=(const TraversalOrdering&) = delete;

    // The next record of the newest chunk (fields not cleared: the caller stores them all).
    TraversalRecord* allocateTraversalRecord();
    // Keeps only the newest chunk, with nothing handed out.
    void resetRecordPool();
    uint32_t recordChunkCount() const;

    // The node being generated, or null.
    AbstractOperation* currentNode() const { return output.current ? output.current->node : nullptr; }

    // Clears the per-register tables and empties the lists.
    void resetRegisterTables();

    OutputList output;
    AbstractOperation* registerRead[kSubjectRegisterCount];
    uint8_t redefinedWhileRead[kSubjectRegisterCount];
    NodeList lateReadRegisters;

private:
    struct RecordChunk {
        RecordChunk* older;
        TraversalRecord records[kRecordsPerChunk];
        uint32_t count;
    };
    RecordChunk* newestRecords_ = nullptr;
};

// The one traversal object (created with the code-generation controller).
extern TraversalOrdering* traversalOrdering;

// The record attached to a node, or null when the traversal has not taken it in.
inline TraversalRecord* recordOf(const AbstractOperation* node)
{
    return static_cast<TraversalRecord*>(node->traversalRecord);
}

#endif
