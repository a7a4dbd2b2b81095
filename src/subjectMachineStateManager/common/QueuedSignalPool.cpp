// The records of one thread's deferred host signals, in memory that a signal handler may take.
#include "subjectMachineStateManager/common/QueuedSignalPool.h"

#include <sys/mman.h>

// Keeps free records on a linked list threaded through mmapped chunks: take pops the head and maps
// another chunk when the list is empty, and give pushes a record back. Chunks are unmapped by the
// destructor alone, so a taken record stays valid as long as the pool lives and must be out of use
// by then.
QueuedSignalPool::~QueuedSignalPool()
{
    while (chunks_ != nullptr) {
        Chunk* next = chunks_->next;
        munmap(chunks_, sizeof(Chunk));
        chunks_ = next;
    }
}

bool QueuedSignalPool::addChunk()
{
    void* area = mmap(nullptr, sizeof(Chunk), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (area == MAP_FAILED) {
        return false;
    }
    Chunk* chunk = static_cast<Chunk*>(area);
    chunk->next = chunks_;
    chunks_ = chunk;
    for (uint32_t i = 0; i < kRecordsPerChunk; ++i) {
        Slot& slot = chunk->slots[i];
        // Set once per slot: take and give change only next, so a reused record still points at
        // its own storage.
        slot.record.info = &slot.info;
        slot.record.state = &slot.state;
        slot.record.next = free_;
        free_ = &slot.record;
    }
    return true;
}

bool QueuedSignalPool::reserve()
{
    return free_ != nullptr || addChunk();
}

QueuedHostSignal* QueuedSignalPool::take()
{
    if (free_ == nullptr && !addChunk()) {
        return nullptr;
    }
    QueuedHostSignal* record = free_;
    free_ = record->next;
    record->next = nullptr;
    return record;
}

void QueuedSignalPool::give(QueuedHostSignal* record)
{
    record->next = free_;
    free_ = record;
}
