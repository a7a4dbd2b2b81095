// The traversal object's record pool, output list and per-register tables.
#include "codeGenerator/common/TraversalOrdering.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

#include <cstdlib>
#include <cstring>

// Keeps the storage a traversal refills for each block: a linked output list, a pool of records, a
// growing array of reached nodes and tables indexed by register. List entries and records are
// carved from malloc'd chunks chained newest to oldest, so an entry or record keeps its address
// while its chunk lives. The resets hold on to one chunk or one array step, so the next block can
// start without a fresh allocation. Pointers obtained before a reset must not be used after it.
TraversalOrdering* traversalOrdering = nullptr;

namespace {
void* allocateOrDie(size_t bytes)
{
    void* p = std::malloc(bytes);
    if (!p)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "MemoryPool::addArray:Failed to allocate memory");
    return p;
}
} // namespace

OutputList::OutputList()
{
    // The two sentinels point at each other, so linking and unlinking need no null checks at
    // either end.
    head_ = Entry{nullptr, nullptr, &end_};
    end_ = Entry{nullptr, &head_, nullptr};
}

OutputList::~OutputList()
{
    // This leaves at most one chunk, which the next line frees.
    empty();
    std::free(newest_);
    newest_ = nullptr;
}

OutputList::Entry* OutputList::append(AbstractOperation* node)
{
    // The 51st append opens a second chunk; filled chunks stay where they are, so earlier Entry
    // pointers remain valid.
    if (!newest_ || newest_->used == kEntriesPerChunk) {
        Chunk* c = static_cast<Chunk*>(allocateOrDie(sizeof(Chunk)));
        c->older = newest_;
        c->used = 0;
        newest_ = c;
    }
    Entry* e = &newest_->entries[newest_->used++];
    e->node = node;
    e->previous = end_.previous;
    e->next = &end_;
    end_.previous->next = e;
    end_.previous = e;
    ++count_;
    return e;
}

void OutputList::moveBefore(Entry* e, Entry* target)
{
    // Moving an entry before itself would link it to itself and cut it off from the list; an entry
    // already just before target has nothing to change.
    if (e == target || e->next == target)
        return;
    e->previous->next = e->next;
    e->next->previous = e->previous;
    // Read only after e is unlinked, since that step may have changed target's previous link.
    e->previous = target->previous;
    e->next = target;
    target->previous->next = e;
    target->previous = e;
}

void OutputList::empty()
{
    // The oldest chunk stays for the next block, which mostly fits in it: a block's list was a
    // malloc and a free for a few dozen entries.
    while (newest_ && newest_->older) {
        Chunk* older = newest_->older;
        std::free(newest_);
        newest_ = older;
    }
    if (newest_)
        newest_->used = 0;
    head_.next = &end_;
    end_.previous = &head_;
    count_ = 0;
    current = nullptr;
}

TraversalOrdering::TraversalOrdering()
{
    // The two register arrays have no initialisers in the class, so they are cleared here.
    resetRegisterTables();
    traversalCapacity_ = kTraversalArrayStep;
    traversalArray_ = static_cast<AbstractOperation**>(
        std::malloc(sizeof(AbstractOperation*) * traversalCapacity_));
    if (!traversalArray_)
        reportAllocationFailure(HELIART_REPORT_STATE());
}

TraversalOrdering::~TraversalOrdering()
{
    std::free(traversalArray_);
    for (NodeList* list : spareParentLists_)
        delete list;
    readyList.empty();
    while (newestRecords_) {
        RecordChunk* older = newestRecords_->older;
        std::free(newestRecords_);
        newestRecords_ = older;
    }
}

TraversalRecord* TraversalOrdering::allocateTraversalRecord()
{
    if (!newestRecords_ || newestRecords_->count == kRecordsPerChunk) {
        RecordChunk* c = static_cast<RecordChunk*>(allocateOrDie(sizeof(RecordChunk)));
        c->older = newestRecords_;
        c->count = 0;
        newestRecords_ = c;
    }
    return &newestRecords_->records[newestRecords_->count++];
}

void TraversalOrdering::resetRecordPool()
{
    if (!newestRecords_)
        return;
    // Unlike the output list, the pool keeps its newest chunk: after 250 records the chunks of 100
    // and 100 are freed and the one holding 50 is reused from index 0.
    RecordChunk* older = newestRecords_->older;
    while (older) {
        RecordChunk* next = older->older;
        std::free(older);
        older = next;
    }
    newestRecords_->older = nullptr;
    newestRecords_->count = 0;
}

uint32_t TraversalOrdering::recordChunkCount() const
{
    uint32_t n = 0;
    for (RecordChunk* c = newestRecords_; c; c = c->older)
        ++n;
    return n;
}

void TraversalOrdering::resetRegisterTables()
{
    std::memset(registerRead, 0, sizeof registerRead);
    std::memset(redefinedWhileRead, 0, sizeof redefinedWhileRead);
    lateReadRegisters.empty();
}

void TraversalOrdering::insertNodeInTraversalArray(AbstractOperation* node)
{
    // Count and capacity are 16 bits: a block that would wrap them is refused, never overwritten.
    if (traversalCount_ == traversalCapacity_) {
        traversalOverflow_ = true;
        return;
    }
    traversalArray_[traversalCount_++] = node;
    // The array grows as soon as its last slot is filled, so a full array on entry means growth
    // was refused or failed. Capacity climbs in steps of 512 and stops at 65024, because another
    // step would give 65536, which wraps to 0 in 16 bits.
    if (traversalCount_ != traversalCapacity_ || traversalCapacity_ > 0xFFFF - kTraversalArrayStep)
        return;
    const uint16_t grown = uint16_t(traversalCapacity_ + kTraversalArrayStep);
    void* p = std::realloc(traversalArray_, sizeof(AbstractOperation*) * grown);
    if (!p) {
        reportAllocationFailure(HELIART_REPORT_STATE());
        return;
    }
    traversalArray_ = static_cast<AbstractOperation**>(p);
    traversalCapacity_ = grown;
}

void TraversalOrdering::resetTraversalArray()
{
    traversalCount_ = 0;
    traversalOverflow_ = false;
    if (traversalCapacity_ <= kTraversalArrayStep)
        return;
    void* p = std::realloc(traversalArray_, sizeof(AbstractOperation*) * kTraversalArrayStep);
    // On failure realloc leaves the old block intact, so the larger array and its capacity stay in
    // use.
    if (!p) {
        reportAllocationFailure(HELIART_REPORT_STATE());
        return;
    }
    traversalArray_ = static_cast<AbstractOperation**>(p);
    traversalCapacity_ = kTraversalArrayStep;
}
