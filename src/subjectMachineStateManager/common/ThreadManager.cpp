// The registry of the process's thread contexts, keyed by host thread id.
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "utility/MemoryBarriers.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

ThreadManager* threadManager = nullptr;

Partition* const ThreadManager::kAnyPartition = reinterpret_cast<Partition*>(int64_t(-256));

namespace {

constexpr uint32_t kMaxThreadsForSharedPages = 126;

// A map walk's collection of thread ids that fits on the stack.
struct IdList {
    uint32_t* ids;
    uint32_t capacity;
    uint32_t count;

    void add(uint32_t id) {
        if (count < capacity) {
            ids[count] = id;
        }
        ++count;
    }
};

}  // namespace

ThreadManager::ThreadManager()
    : mapLock_(0), threadCreationLock_(0), interruptWord_(0), forkHold_(0) {
    for (uint32_t& word : reserved_) {
        word = 0x40000000;
    }
    sigfillset(&allSignals_);
}

ThreadManager::~ThreadManager() {
    sigset_t saved;
    lockMap(&saved);
    map_.forEach(
        [](ThreadMap::Node* node, void*) {
            delete node->value;
            return true;
        },
        nullptr);
    map_.clear();
    unlockMap(&saved);
}

uint32_t ThreadManager::callerThreadId() { return uint32_t(Utility::getThreadId()); }

void ThreadManager::lockMap(sigset_t* save) {
    if (save != nullptr) {
        SignalManager::blockAllSignals(save);
    }
    SimpleSpinLock::lock(&mapLock_);
}

void ThreadManager::unlockMap(sigset_t* saved) {
    SimpleSpinLock::unlock(&mapLock_);
    if (saved != nullptr) {
        SignalManager::restoreAllSignals(saved);
    }
}

void ThreadManager::lockMapForFork(sigset_t* save) {
    lockMap(save);
    const uint32_t hold = __atomic_load_n(&forkHold_, __ATOMIC_RELAXED);
    if ((hold & 1) == 0) {
        __atomic_store_n(&forkHold_, hold + 1, __ATOMIC_SEQ_CST);
    }
}

// Also in a forked child (and a vfork child in its parent's memory): nothing there waits for
// readers, whose reads simply fail once the value moves on.
void ThreadManager::unlockMapAfterFork(sigset_t* saved) {
    const uint32_t hold = __atomic_load_n(&forkHold_, __ATOMIC_RELAXED);
    if ((hold & 1) != 0) {
        __atomic_store_n(&forkHold_, hold + 1, __ATOMIC_SEQ_CST);
    }
    unlockMap(saved);
}

ThreadContext* ThreadManager::findLocked(uint32_t tid) {
    ThreadMap::Node* node = map_.find(tid);
    return node != nullptr ? node->value : nullptr;
}

ThreadContext* ThreadManager::findWhileHeldForFork(uint32_t tid) {
    const uint32_t hold = __atomic_load_n(&forkHold_, __ATOMIC_SEQ_CST);
    if ((hold & 1) == 0) {
        return nullptr;
    }
    ThreadContext* found = map_.findUnlocked(tid, kUnlockedFindSteps);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return __atomic_load_n(&forkHold_, __ATOMIC_SEQ_CST) == hold ? found : nullptr;
}

ThreadContext* ThreadManager::getCurrentContext(bool initialiseNew) {
    uint32_t tid = callerThreadId();
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    ThreadContext* context = nullptr;
    for (;;) {
        if (SimpleSpinLock::tryLock(&mapLock_) != 0) {
            context = findLocked(tid);
            if (context == nullptr) {
                context = new ThreadContext(initialiseNew);
                context->tid = tid;
                map_.insert(tid, context);
            }
            SimpleSpinLock::unlock(&mapLock_);
            break;
        }
        // The signal entry comes here: its thread may hold a lock the fork holding the map
        // waits for.
        context = findWhileHeldForFork(tid);
        if (context != nullptr) {
            break;
        }
        sched_yield();
    }
    SignalManager::restoreAllSignals(&saved);
    return context;
}

void ThreadManager::addContext(ThreadContext* t) {
    t->tid = callerThreadId();
    sigset_t saved;
    lockMap(&saved);
    // The identifier is chosen and stored under the map's lock: a switch to shared pages gives
    // every thread in the map its own window under that lock, and a choice stored after it
    // would undo the switch's (the thread would run with none and its window would leak).
    uint8_t aid = t->aid;
    if (aid == AccessIdentifierTable::kUnassigned) {
        aid = memoryConsistencyMode != 3 ? AccessIdentifierTable::kNone
                                         : accessIdentifierTable.takeLowestFree();
    }
    const bool outOfIdentifiers = aid == AccessIdentifierTable::kUnassigned;
    t->setAid(outOfIdentifiers ? AccessIdentifierTable::kNone : aid);
    map_.set(t->tid, t);
    bool tooManyForSharedPages = map_.count() > kMaxThreadsForSharedPages;
    unlockMap(&saved);
    if (tooManyForSharedPages) {
        disallowSyncSharedPagesMode();
    }
    if (outOfIdentifiers) {
        memoryConsistencyPolicy.environment()->switchMode(t, 4);
    }
}

void ThreadManager::removeContext(ThreadContext* t) {
    releaseExclusiveExecution(t, false);
    sigset_t saved;
    lockMap(&saved);
    accessIdentifierTable.release(t->aid);
    map_.removeAll(t->tid);
    unlockMap(&saved);
}

ThreadContext* ThreadManager::getOriginalAndSignalContext(ThreadContext* signalContext) {
    uint32_t tid = callerThreadId();
    sigset_t saved;
    lockMap(&saved);
    ThreadContext* original = findLocked(tid);
    if (original == nullptr) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "ThreadManager::getOriginalAndSignalContext:Could not find the original context for "
            "this thread");
    }
    if (signalContext == nullptr) {
        signalContext = new ThreadContext(true);
    }
    signalContext->tid = original->tid;
    signalContext->setOriginalContext(original);
    if (!map_.removeFirst(tid)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Lite_Map::deleteFirst:Failed to delete\n");
    }
    map_.insert(tid, signalContext);
    unlockMap(&saved);
    signalContext->isSignalContext = 1;
    return signalContext;
}

ThreadContext* ThreadManager::restoreContext(bool deleteSignalContext) {
    uint32_t tid = callerThreadId();
    sigset_t saved;
    lockMap(&saved);
    ThreadContext* signalContext = findLocked(tid);
    if (signalContext == nullptr) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "ThreadManager::restoreContext:Could not find a context for this thread");
    }
    ThreadContext* original = signalContext->getOriginalContext();
    if (!map_.removeFirst(tid)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Lite_Map::deleteFirst:Failed to delete\n");
    }
    map_.insert(tid, original);
    if (deleteSignalContext) {
        delete signalContext;
    }
    unlockMap(&saved);
    return original;
}

void ThreadManager::resetAfterFork(ThreadContext* self) {
    sigset_t saved;
    lockMap(&saved);
    self->tid = callerThreadId();
    // The other threads are not in the child: their contexts go with the ones their signal
    // contexts stand in for, and so do their access identifiers, or a child that makes threads
    // and forks again would run out of them after a few generations.
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            ThreadContext* keep = static_cast<ThreadContext*>(arg);
            for (ThreadContext* gone = node->value; gone != nullptr && gone != keep;) {
                ThreadContext* original = gone->getOriginalContext();
                if (gone->aid != keep->aid) {
                    accessIdentifierTable.release(gone->aid);
                }
                delete gone;
                gone = original;
            }
            return true;
        },
        self);
    map_.clear();
    map_.insert(self->tid, self);
    vforkChildTid_ = 0;
    vforkChildProcess_ = 0;
    unlockMap(&saved);
}

void ThreadManager::beginVforkChild(ThreadContext* child) {
    vforkChildProcess_ = uint32_t(getpid());
    __atomic_store_n(&vforkChildTid_, child->tid, __ATOMIC_RELEASE);
}

void ThreadManager::endVforkChild(uint64_t previousMark) {
    vforkChildProcess_ = uint32_t(previousMark >> 32);
    __atomic_store_n(&vforkChildTid_, uint32_t(previousMark), __ATOMIC_RELEASE);
}

bool ThreadManager::runsHere(const ThreadContext* t) const {
    const uint32_t child = __atomic_load_n(&vforkChildTid_, __ATOMIC_ACQUIRE);
    return child == 0 || t->tid == child || uint32_t(getpid()) != vforkChildProcess_;
}

ThreadContext* ThreadManager::findContextByTid(uint32_t tid) {
    struct Search {
        uint32_t tid;
        ThreadContext* found;
    } search{tid, nullptr};
    sigset_t saved;
    lockMap(&saved);
    // A full walk: when several entries carry the id, the last one visited wins.
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            Search* s = static_cast<Search*>(arg);
            if (node->key == s->tid) {
                s->found = node->value;
            }
            return true;
        },
        &search);
    unlockMap(&saved);
    return search.found;
}

uint32_t* ThreadManager::getThreadIds(uint32_t* count) {
    sigset_t saved;
    lockMap(&saved);
    IdList list{new uint32_t[map_.count() + 1], map_.count(), 0};
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            static_cast<IdList*>(arg)->add(node->key);
            return true;
        },
        &list);
    unlockMap(&saved);
    *count = list.count;
    return list.ids;
}

uint32_t ThreadManager::getThreadCount() {
    sigset_t saved;
    lockMap(&saved);
    uint32_t count = map_.count();
    unlockMap(&saved);
    return count;
}

uint32_t ThreadManager::countThreadsInRegion(Partition* region) {
    struct Count {
        Partition* region;
        uint32_t count;
        const ThreadManager* manager;
    } counted{region, 0, this};
    sigset_t saved;
    lockMap(&saved);
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            Count* c = static_cast<Count*>(arg);
            Partition* cached = node->value->cachedPartition;
            if ((cached == c->region || cached == kAnyPartition) &&
                c->manager->runsHere(node->value)) {
                ++c->count;
            }
            return true;
        },
        &counted);
    unlockMap(&saved);
    return counted.count;
}

uint32_t ThreadManager::countLockFreeThreadsInPartition(Partition* region) {
    struct Count {
        Partition* region;
        uint32_t count;
        const ThreadManager* manager;
    } counted{region, 0, this};
    sigset_t saved;
    lockMap(&saved);
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            Count* c = static_cast<Count*>(arg);
            if (node->value->cachedPartition == c->region && node->value->heldLockCount < 1 &&
                c->manager->runsHere(node->value)) {
                ++c->count;
            }
            return true;
        },
        &counted);
    unlockMap(&saved);
    return counted.count;
}

uint32_t ThreadManager::interruptThreads(int signo, Partition* region, uint32_t* signalled,
                                         uint32_t capacity) {
    codeChangedFlag = 1;
    // Every other thread is being stopped: the flag stands before any of them can see a prod,
    // and the stopper clears it when the stop is over.
    if (region == nullptr) {
        __atomic_store_n(&threadsBeingInterrupted, uint8_t(1), __ATOMIC_RELEASE);
        hwsync();
    }
    // A new request: threads that handle the signal from now on stamp a newer value, which is
    // how a waiting caller tells them from threads that have not seen it yet.
    __atomic_add_fetch(&interruptWord_, 1, __ATOMIC_SEQ_CST);
    uint32_t localIds[64];
    struct Walk {
        uint32_t self;
        Partition* region;
        ThreadContext* caller;
        IdList list;
        const ThreadManager* manager;
    } walk{callerThreadId(), region, nullptr, {nullptr, 0, 0}, this};
    sigset_t saved;
    lockMap(&saved);
    uint32_t threads = map_.count();
    // Mapped rather than allocated: code-write faults reach here from the signal handler, where
    // malloc may already hold its own lock.
    size_t mappedBytes = 0;
    uint32_t* mappedIds = nullptr;
    if (threads <= 64) {
        walk.list = IdList{localIds, 64, 0};
    } else {
        mappedBytes = size_t(threads) * sizeof(uint32_t);
        void* area = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            unlockMap(&saved);
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "ThreadManager::interruptThreads: out of memory");
        }
        mappedIds = static_cast<uint32_t*>(area);
        walk.list = IdList{mappedIds, threads, 0};
    }
    map_.forEach(
        [](ThreadMap::Node* node, void* arg) {
            Walk* w = static_cast<Walk*>(arg);
            ThreadContext* t = node->value;
            if (t->tid == w->self) {
                w->caller = t;
                return true;
            }
            if (!w->manager->runsHere(t))
                return true;
            if (w->region == nullptr || t->cachedPartition == w->region ||
                t->cachedPartition == kAnyPartition) {
                w->list.add(t->tid);
            }
            return true;
        },
        &walk);
    unlockMap(&saved);
    uint32_t listed = walk.list.count < walk.list.capacity ? walk.list.count : walk.list.capacity;
    for (uint32_t i = 0; i < listed; ++i) {
        if (signo == INTERP_ONLY_SIGNAL)
            HostSignals::sendInterruptProd(int32_t(walk.list.ids[i]));
        else
            Utility::signalThread(int32_t(walk.list.ids[i]), signo);
        if (signalled != nullptr && i < capacity) {
            signalled[i] = walk.list.ids[i];
        }
    }
    if (mappedIds != nullptr) {
        munmap(mappedIds, mappedBytes);
    }
    if (walk.caller != nullptr) {
        if (walk.caller->cachedPartition != nullptr) {
            walk.caller->cachedPartition = nullptr;
            walk.caller->partitionRestart = 1;
        }
        releaseExclusiveExecution(walk.caller, true);
    }
    return listed;
}

uint32_t ThreadManager::interruptThreadsInRegion(Partition* region) {
    return interruptThreads(INTERP_ONLY_SIGNAL, region);
}

int ThreadManager::forEachThread(bool (*fn)(ThreadContext* t, void* arg), void* arg) {
    // Like every other map operation the walk blocks host signals while it holds the word: the
    // signal entry looks the thread's context up in the map, so a signal taken during the walk
    // (a prod from a thread stopping the others, a daemon notice) would wait for ever for the
    // lock its own interrupted thread holds. It allocates nothing: the crash catcher walks too,
    // and a crash inside malloc must still be reported.
    sigset_t saved;
    lockMap(&saved);
    const int completed = walkLocked(fn, arg);
    unlockMap(&saved);
    return completed;
}

int ThreadManager::forEachThreadWhileCrashing(bool (*fn)(ThreadContext* t, void* arg), void* arg) {
    // The crashed thread may itself hold the word, or another thread may hold it for ever: after
    // a bounded wait the walk goes ahead without it (the report's own guard ends a fault in it).
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    bool held = false;
    for (int attempt = 0; attempt < kCrashWalkAttempts && !held; ++attempt) {
        held = SimpleSpinLock::tryLock(&mapLock_) != 0;
        if (!held)
            sched_yield();
    }
    const int completed = walkLocked(fn, arg);
    if (held)
        SimpleSpinLock::unlock(&mapLock_);
    SignalManager::restoreAllSignals(&saved);
    return completed;
}

int ThreadManager::walkLocked(bool (*fn)(ThreadContext* t, void* arg), void* arg) {
    struct Walk {
        bool (*fn)(ThreadContext*, void*);
        void* arg;
    } walk{fn, arg};
    const bool completed = map_.forEach(
        [](ThreadMap::Node* node, void* a) {
            Walk* w = static_cast<Walk*>(a);
            return w->fn(node->value, w->arg);
        },
        &walk);
    return completed ? 1 : 0;
}

void ThreadManager::setContextForThread(uint32_t tid, ThreadContext* t) {
    sigset_t saved;
    lockMap(&saved);
    t->tid = tid;
    map_.set(tid, t);
    unlockMap(&saved);
}

void ThreadManager::setContextForCaller(ThreadContext* t) { setContextForThread(callerThreadId(), t); }

void ThreadManager::removeThread(uint32_t tid) {
    sigset_t saved;
    lockMap(&saved);
    map_.removeAll(tid);
    unlockMap(&saved);
}

void ThreadManager::removeEntriesOf(ThreadContext* t) { removeThread(t->tid); }

bool ThreadManager::containsThread(uint32_t tid) {
    sigset_t saved;
    lockMap(&saved);
    bool found = map_.find(tid) != nullptr;
    unlockMap(&saved);
    return found;
}

ThreadContext* ThreadManager::lookupCurrentContextUnlocked() { return findLocked(callerThreadId()); }

ThreadContext* ThreadManager::createInitialisedContext() { return new ThreadContext(true); }

// A creator waits here for its new thread, which may itself wait for a stop of every thread to
// end (it takes the region lock a mode switch holds); an exiting thread may wait behind both.
// Its signals are blocked, so no prod takes it out: while it waits it names no partition and
// counts as stopped, and it restarts from its subject state once its call is over.
void ThreadManager::lockThreadCreation(ThreadContext* t) {
    lockDroppingCachedPartition(&threadCreationLock_, t);
}

void ThreadManager::unlockThreadCreation(ThreadContext* t) {
    ManagerSpinLock::unlock(&threadCreationLock_, t);
}
