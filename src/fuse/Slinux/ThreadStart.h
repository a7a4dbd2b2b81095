// The first code of every subject thread after the first: it registers the thread, takes its
// stack into the memory bookkeeping, makes the clone's tid stores and enters the run loop.
#ifndef HELIART_FUSE_SLINUX_THREADSTART_H
#define HELIART_FUSE_SLINUX_THREADSTART_H

#include <stdint.h>

class ThreadContext;

// Built by the creator and handed to the new host thread; the new thread fills in its id.
struct ThreadStartRecord {
    ThreadContext* child;
    uint32_t parentTidAddress;  // 0: none
    uint32_t childTidAddress;   // 0: none
    uint32_t clearTidAddress;   // 0: none
    int32_t threadId;           // -1 until the new thread has written its id
    int32_t tracerPid;          // -1: the new thread is not traced
};

// The host thread's entry; its result is the subject thread's exit status. The creator holds
// the thread-creation lock in the child's name and waits on it: the child releases it once it
// is registered and has written its id.
void* threadStartFunc(void* record);
// The same entry for a host clone, whose function returns an int.
int threadStartFromClone(void* record);

#endif
