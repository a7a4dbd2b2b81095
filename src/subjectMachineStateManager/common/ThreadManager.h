// The registry of the process's thread contexts, keyed by host thread id.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADMANAGER_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADMANAGER_H

#include "subjectMachineStateManager/common/ThreadMap.h"

#include <signal.h>
#include <stdint.h>

class Partition;
class ThreadContext;

class ThreadManager {
public:
    // The mark a thread holds in cachedPartition while it gathers and translates a group block.
    static Partition* const kAnyPartition;

    ThreadManager();
    // Destroys every context in the map.
    virtual ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // With `save`, all host signals are blocked first (so that a signal handler of this thread
    // never finds the lock taken by the code it interrupted) and the old mask saved there.
    virtual void lockMap(sigset_t* save);
    virtual void unlockMap(sigset_t* saved);
    // The hold of a fork (or of a stop of the whole process) on the map, from before the locks
    // the fork takes after it until they are released. The map does not change meanwhile, so a
    // thread looks its own context up without the word: one that holds such a lock (or a host C
    // library lock the fork waits for) and takes a signal must not wait for that fork.
    void lockMapForFork(sigset_t* save);
    void unlockMapAfterFork(sigset_t* saved);

    // The calling thread's context, created (and entered) when the thread has none yet.
    ThreadContext* getCurrentContext(bool initialiseNew);
    // A new subject thread: its tid, its map entry and its access identifier.
    void addContext(ThreadContext* t);
    // The thread leaves: its identifier and every entry of its tid go; t is not destroyed.
    void removeContext(ThreadContext* t);

    // Classic signal delivery: the signal context stands for the thread while the subject's
    // handler runs (a new one when `signalContext` is null); restoreContext swaps back.
    ThreadContext* getOriginalAndSignalContext(ThreadContext* signalContext);
    ThreadContext* restoreContext(bool deleteSignalContext);

    // In a forked child: `self` under the child's thread id is the only entry left.
    void resetAfterFork(ThreadContext* self);

    ThreadContext* findContextByTid(uint32_t tid);
    // A new[] array of every entry's thread id in walk order.
    uint32_t* getThreadIds(uint32_t* count);
    uint32_t getThreadCount();
    uint32_t countThreadsInRegion(Partition* region);
    // Signals `signo` to every other thread in `region` (any thread when null), after the map
    // lock is released; the caller drops its own cached partition. The ids signalled go to
    // `signalled` (up to `capacity` of them) when given; returns how many there were.
    uint32_t interruptThreads(int signo, Partition* region, uint32_t* signalled = nullptr,
                              uint32_t capacity = 0);
    // interruptThreads with the translator's own interrupt signal (INTERP_ONLY_SIGNAL), which
    // every caller that invalidates code uses.
    uint32_t interruptThreadsInRegion(Partition* region);
    // 1 when fn returned true for every context; stops at the first false. Host signals wait
    // until the walk is over.
    int forEachThread(bool (*fn)(ThreadContext* t, void* arg), void* arg);
    // The same for the crash catcher: waits for the map only a bounded time, then walks anyway.
    int forEachThreadWhileCrashing(bool (*fn)(ThreadContext* t, void* arg), void* arg);

    void setContextForThread(uint32_t tid, ThreadContext* t);
    void setContextForCaller(ThreadContext* t);
    void removeThread(uint32_t tid);
    void removeEntriesOf(ThreadContext* t);
    bool containsThread(uint32_t tid);
    // The host thread id of the calling thread.
    static uint32_t callerThreadId();
    // Threads whose cached partition is `region` and that hold no translator lock.
    uint32_t countLockFreeThreadsInPartition(Partition* region);
    // The caller's context without taking the map lock (null when none).
    ThreadContext* lookupCurrentContextUnlocked();
    ThreadContext* createInitialisedContext();

    void lockThreadCreation(ThreadContext* t);
    void unlockThreadCreation(ThreadContext* t);

    uint32_t* threadCreationLockWord() { return &threadCreationLock_; }

    // A vfork child runs alone in its process: its parent's other threads stay listed (the
    // memory is the parent's, or a copy of it where the host's vfork is a fork) but none of them
    // runs here, and no stop or wait of the child's may count on them. The child marks itself;
    // the parent puts back the mark it had (0: none) once the child is done.
    void beginVforkChild(ThreadContext* child);
    uint64_t vforkChildMark() const
    {
        return uint64_t(vforkChildProcess_) << 32 | __atomic_load_n(&vforkChildTid_, __ATOMIC_ACQUIRE);
    }
    void endVforkChild(uint64_t previousMark);
    // False for a listed context whose thread runs in another process (a vfork parent's), as
    // seen from the calling thread.
    bool runsHere(const ThreadContext* t) const;
    // Advanced by every interrupt request; a thread stamps it when it handles the signal.
    uint64_t interruptWord() const { return __atomic_load_n(&interruptWord_, __ATOMIC_SEQ_CST); }

private:
    static constexpr int kCrashWalkAttempts = 10000;
    // Far more nodes than one chain of the map ever has: a longer walk is a relinked chain.
    static constexpr uint32_t kUnlockedFindSteps = 1u << 16;

    ThreadContext* findLocked(uint32_t tid);
    // The context of `tid` read while a fork holds the map; null when none holds it all through
    // the read, or when there is none.
    ThreadContext* findWhileHeldForFork(uint32_t tid);
    // The walk itself, with the map word held (or given up on).
    int walkLocked(bool (*fn)(ThreadContext* t, void* arg), void* arg);

    uint32_t reserved_[20];
    ThreadMap map_;
    uint32_t mapLock_;
    uint32_t threadCreationLock_;
    sigset_t allSignals_;
    uint64_t interruptWord_;
    // Odd while a fork holds the map; advanced only by the holder of the map word, so that a
    // reader that sees the same odd value before and after its read knows nothing changed.
    uint32_t forkHold_;
    // The vfork child running alone and its process (0: none).
    uint32_t vforkChildTid_ = 0;
    uint32_t vforkChildProcess_ = 0;
};

// The process's manager (null before start-up creates it).
extern ThreadManager* threadManager;

#endif
