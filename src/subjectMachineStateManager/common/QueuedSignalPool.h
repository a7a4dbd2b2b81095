// The records of one thread's deferred host signals, in memory that a signal handler may take.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_QUEUEDSIGNALPOOL_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_QUEUEDSIGNALPOOL_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>
#include <stdint.h>

// One host signal deferred while its thread held translator locks (copies of both records).
struct QueuedHostSignal {
    QueuedHostSignal* next;
    siginfo_t* info;
    ExceptionState* state;
};

// A host signal handler may interrupt its thread inside malloc, whose locks it then must not
// take: records come from chunks mapped with mmap (async-signal-safe), reused through a free
// list and grown by another chunk when they run out. Used by its own thread only.
class QueuedSignalPool {
public:
    static constexpr uint32_t kRecordsPerChunk = 16;

    QueuedSignalPool() : free_(nullptr), chunks_(nullptr) {}
    ~QueuedSignalPool();
    QueuedSignalPool(const QueuedSignalPool&) = delete;
    QueuedSignalPool& operator=(const QueuedSignalPool&) = delete;

    // Maps the first chunk ahead of any signal; false when out of memory.
    bool reserve();
    // A record whose info and state point at its own storage; null only when no memory is left.
    QueuedHostSignal* take();
    void give(QueuedHostSignal* record);

private:
    struct Slot {
        QueuedHostSignal record; // first: a record's address is its slot's
        siginfo_t info;
        ExceptionState state;
    };
    struct Chunk {
        Chunk* next;
        Slot slots[kRecordsPerChunk];
    };

    bool addChunk();

    QueuedHostSignal* free_;
    Chunk* chunks_;
};

#endif
