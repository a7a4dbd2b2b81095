// Host threads that have left the subject and are ending. The host may hold a lock of its own
// while a thread ends (qemu user mode takes the lock with which it makes threads): a child
// forked meanwhile inherits it held, and its first thread (its daemon listener) waits for ever.
// A fork therefore waits until the threads noted here are gone. Both sides hold the
// thread-creation lock, which keeps the list still.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_LEAVINGHOSTTHREADS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_LEAVINGHOSTTHREADS_H

#include <stdint.h>

class LeavingHostThreads {
public:
    static constexpr uint32_t kSlots = 64;
    // A fork waits no longer than this for one thread, should the host keep it.
    static constexpr int64_t kLongestWaitNanoseconds = 2000000000;

    // Notes a thread of this process whose host thread is about to end.
    void note(uint32_t tid);
    // Waits until every noted thread is gone (each at most the longest wait), then forgets
    // them all.
    void awaitAll();
    // Waits at most the longest wait until the given thread of this process is gone. A join
    // returns once the thread's id word is cleared, which under qemu user mode comes before the
    // host thread lets go of its thread-making lock: whoever joins a thread and may fork next
    // waits here.
    static void awaitGone(uint32_t tid);
    uint32_t count() const { return count_; }

    // Whether the thread still exists in this process; the test's seam.
    bool (*threadExists)(uint32_t tid) = &threadOfThisProcessExists;

private:
    static bool threadOfThisProcessExists(uint32_t tid);
    // Drops the noted threads that are already gone.
    void forgetGone();

    uint32_t tids_[kSlots] = {};
    uint32_t count_ = 0;
};

extern LeavingHostThreads leavingHostThreads;

#endif
