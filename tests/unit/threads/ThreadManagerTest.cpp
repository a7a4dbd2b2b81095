// The thread map: lookups from several threads, signal-context swaps, access identifiers,
// walks, interruption and the fork repair.
#include "ThreadsTestSupport.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectWindows.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <vector>

#ifndef MAP_FIXED_NOREPLACE
// Drives the process-wide map from thread ids to contexts. Real threads are used where lookups,
// signals or interruption matter; elsewhere contexts are filed under made-up ids. In memory
// consistency mode 3, adding a context also takes the lowest free access identifier whose address
// window is unoccupied, and removing the context gives it back. The map, the identifier table and
// the flags are shared by the whole process, so the fixture clears the table around every test and
// tests undo the handlers and flags they set.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// Windows chosen by the test instead of the process's mappings.
class FixedOccupancy : public WindowOccupancy {
public:
    explicit FixedOccupancy(std::set<unsigned> occupied) : occupied_(occupied) {}
    // The occupied set is fixed at construction, so there is nothing to read again.
    void refresh() override {}
    bool isOccupied(unsigned window) const override { return occupied_.count(window) != 0; }

private:
    std::set<unsigned> occupied_;
};

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is global. Identifiers left by an earlier test would shift the numbers
        // expected here.
        accessIdentifierTable.clear();
        accessIdentifierTable.setOccupancy(&noWindowsTaken_);
        switchToMode4Calls = 0;
    }
    void TearDown() override {
        accessIdentifierTable.clear();
        // The table holds only a pointer to the occupancy object. It has to let go before the
        // fixture's member, or a test's local one, is used after its lifetime.
        accessIdentifierTable.setOccupancy(nullptr);
    }

    ProcessObjects objects_;
    FixedOccupancy noWindowsTaken_{{}};
};

// Written by one thread and read by the test after joining it, so the fields need no lock.
struct Lookup {
    ThreadContext* first = nullptr;
    ThreadContext* second = nullptr;
    uint32_t tid = 0;
};

void lookUpRepeatedly(void* raw) {
    Lookup* lookup = static_cast<Lookup*>(raw);
    lookup->tid = currentTid();
    // The first lookup creates the thread's context and files it under its id; later ones must
    // return the same pointer.
    lookup->first = threadManager->getCurrentContext(false);
    // Yielding between lookups mixes the threads' accesses to the map. Stopping at the first
    // mismatch keeps the wrong pointer in second for the test to see.
    for (int i = 0; i < 200; ++i) {
        sched_yield();
        lookup->second = threadManager->getCurrentContext(false);
        if (lookup->second != lookup->first) {
            break;
        }
    }
}

TEST_F(ThreadManagerTest, EachThreadFindsItsOwnContextWhileOthersLookUpTheirs) {
    const int kThreads = 8;
    Lookup lookups[kThreads];
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        pthread_create(
            &threads[i], nullptr,
            [](void* arg) -> void* {
                lookUpRepeatedly(arg);
                return nullptr;
            },
            &lookups[i]);
    }
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], nullptr);
    }
    // If two threads were given the same context, the set would hold fewer than eight entries.
    std::set<ThreadContext*> distinct;
    for (const Lookup& lookup : lookups) {
        ASSERT_NE(lookup.first, nullptr);
        EXPECT_EQ(lookup.second, lookup.first);
        EXPECT_EQ(lookup.first->tid, lookup.tid);
        EXPECT_EQ(threadManager->findContextByTid(lookup.tid), lookup.first);
        distinct.insert(lookup.first);
    }
    EXPECT_EQ(distinct.size(), size_t(kThreads));
    // The test thread never looks itself up, so it has no entry and the count is eight, not nine.
    EXPECT_EQ(threadManager->getThreadCount(), uint32_t(kThreads));
}

TEST_F(ThreadManagerTest, SignalContextStandsForTheThreadUntilRestored) {
    ThreadContext* original = threadManager->getCurrentContext(true);
    // The new context takes over the map entry for this thread id rather than adding one, so
    // lookups find it while the count stays at 1. The original remains reachable only through the
    // signal context.
    ThreadContext* signalContext = threadManager->getOriginalAndSignalContext(nullptr);
    ASSERT_NE(signalContext, original);
    EXPECT_EQ(signalContext->isSignalContext, 1);
    EXPECT_EQ(signalContext->getOriginalContext(), original);
    EXPECT_EQ(signalContext->tid, original->tid);
    EXPECT_EQ(threadManager->getCurrentContext(false), signalContext);
    EXPECT_EQ(threadManager->getThreadCount(), 1u);

    // A nested handler nests the same way.
    ThreadContext* nested = threadManager->getOriginalAndSignalContext(nullptr);
    EXPECT_EQ(nested->getOriginalContext(), signalContext);
    // Each restore undoes one level and returns the context now in force: nested gives way to
    // signalContext, and the next call to original.
    EXPECT_EQ(threadManager->restoreContext(true), signalContext);

    EXPECT_EQ(threadManager->restoreContext(true), original);
    EXPECT_EQ(threadManager->getCurrentContext(false), original);
    EXPECT_EQ(threadManager->getThreadCount(), 1u);
}

// Adds `count` contexts under made-up thread ids (addContext keys by the caller's id, so the
// entry is moved to the made-up id afterwards).
std::vector<ThreadContext*> addContexts(int count, uint32_t firstTid) {
    std::vector<ThreadContext*> added;
    for (int i = 0; i < count; ++i) {
        ThreadContext* t = new ThreadContext(false);
        // Adding is what assigns an identifier in mode 3, so the mode has to be set before this
        // helper is called.
        threadManager->addContext(t);
        // Removes only the map entry: the context and its identifier live on. Whatever the calling
        // thread had filed under its own id is gone afterwards too, which matters to tests that
        // looked themselves up first.
        threadManager->removeThread(t->tid);
        threadManager->setContextForThread(firstTid + uint32_t(i), t);
        added.push_back(t);
    }
    return added;
}

TEST_F(ThreadManagerTest, SharedPagesModeHandsOutIdentifiersInOrderAndReusesFreedOnes) {
    memoryConsistencyMode = 3;
    std::vector<ThreadContext*> threads = addContexts(3, 100000);
    EXPECT_EQ(threads[0]->aid, 1);
    EXPECT_EQ(threads[1]->aid, 2);
    EXPECT_EQ(threads[2]->aid, 3);
    // The identifier sits in the upper half, so 2 becomes 0x200000000, the start of the 4 GB
    // window with that number.
    EXPECT_EQ(threads[1]->aidWord, uint64_t(2) << 32);

    // Unlike removeThread, this also returns the identifier. With 2 free again and 1 and 3 taken,
    // the next two contexts get 2 and then 4.
    threadManager->removeContext(threads[1]);
    EXPECT_FALSE(threadManager->containsThread(100001));
    // Leaving the map does not destroy the context, so the test deletes it itself.
    delete threads[1];
    std::vector<ThreadContext*> more = addContexts(2, 200000);
    EXPECT_EQ(more[0]->aid, 2);
    EXPECT_EQ(more[1]->aid, 4);
}

TEST_F(ThreadManagerTest, IdentifiersSkipWindowsThatTranslatorMemoryOccupies) {
    FixedOccupancy occupied({2, 5, 64});
    accessIdentifierTable.setOccupancy(&occupied);
    memoryConsistencyMode = 3;
    std::vector<ThreadContext*> threads = addContexts(5, 300000);
    std::vector<int> aids;
    for (ThreadContext* t : threads) {
        aids.push_back(t->aid);
    }
    // Windows 2 and 5 are passed over, so five contexts end at 7. Window 64 is too high to play a
    // part with so few threads.
    EXPECT_EQ(aids, (std::vector<int>{1, 3, 4, 6, 7}));
}

TEST_F(ThreadManagerTest, TheProcessesOwnMappingsDecideWhichWindowsAreTaken) {
    // Make sure window 64 holds translator memory (under qemu the heap is already there).
    void* marker = mmap(reinterpret_cast<void*>(uint64_t(64) << 32), 4096, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    bool occupied[SubjectWindows::kWindowCount];
    SubjectWindows::findOccupiedWindows(occupied);
    ASSERT_TRUE(occupied[64]);

    // No occupancy is set on this table, so it looks at the real mappings, unlike the global one
    // that the fixture has pointed at an empty set.
    AccessIdentifierTable table;  // the process's own view
    std::set<int> handedOut;
    // Takes identifiers until none is left, so the set ends up holding exactly what the table is
    // willing to give out.
    for (;;) {
        uint8_t aid = table.takeLowestFree();
        if (aid == AccessIdentifierTable::kUnassigned) {
            break;
        }
        handedOut.insert(aid);
    }
    EXPECT_EQ(handedOut.count(64), 0u);
    // Mappings can change while the set is being filled, so the comparison uses a fresh reading.
    SubjectWindows::findOccupiedWindows(occupied);
    // Identifiers run from 1 to 126, and each one must be handed out exactly when its window is
    // unoccupied.
    for (unsigned window = 1; window <= 126; ++window) {
        EXPECT_EQ(handedOut.count(int(window)) != 0, !occupied[window]) << window;
    }
    // The mapping fails if the address was already in use. That memory belongs to something else
    // and must not be unmapped here.
    if (marker != MAP_FAILED) {
        munmap(marker, 4096);
    }
}

TEST_F(ThreadManagerTest, OutsideSharedPagesModeUnassignedThreadsGetNoIdentifier) {
    memoryConsistencyMode = 0;
    ThreadContext* fresh = new ThreadContext(false);
    ThreadContext* assigned = new ThreadContext(false);
    assigned->setAid(7);
    threadManager->addContext(fresh);
    // Both contexts are added by the same thread and so share a key. The first entry is taken out
    // to make room for the second.
    threadManager->removeThread(fresh->tid);
    threadManager->addContext(assigned);
    EXPECT_EQ(fresh->aid, 0);
    EXPECT_EQ(fresh->aidWord, 0u);
    // Adding a context that already carries an identifier keeps it, even outside mode 3.
    EXPECT_EQ(assigned->aid, 7);
    delete fresh;
}

TEST_F(ThreadManagerTest, RunningOutOfIdentifiersGivesUpSharedPages) {
    memoryConsistencyMode = 3;
    std::vector<ThreadContext*> threads = addContexts(127, 400000);
    // With no window taken, index 125 receives the last identifier, 126, and nothing is left for
    // the next context.
    EXPECT_EQ(threads[125]->aid, 126);
    // The 127th thread finds no identifier and makes the process leave mode 3.
    EXPECT_EQ(threads[126]->aid, 0);
    EXPECT_EQ(switchToMode4Calls, 1);
    // Giving up is lasting: the mode is no longer allowed, beyond the one switch request counted
    // above.
    EXPECT_FALSE(syncSharedPagesModeAllowed());
}

TEST_F(ThreadManagerTest, ForEachThreadStopsAtTheFirstRefusal) {
    // On an empty map the callback is never reached, so the walk counts as complete and returns 1
    // although this callback would refuse.
    EXPECT_EQ(threadManager->forEachThread([](ThreadContext*, void*) { return false; }, nullptr),
              1);
    addContexts(3, 500000);
    int visited = 0;
    int result = threadManager->forEachThread(
        [](ThreadContext*, void* arg) {
            int* count = static_cast<int*>(arg);
            // The first visit makes the count 1 and goes on; the second makes it 2 and refuses.
            // The third context is not visited and the walk returns 0.
            return ++*count < 2;
        },
        &visited);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(visited, 2);
}

// A signal taken during a walk whose handler looks its thread's context up, as the signal
// entry does.
std::atomic<int> lookupsFromHandler{0};
// Lets the test see the end of the walk without joining, since joining would hang along with a
// stuck walker.
std::atomic<bool> walkOver{false};

void lookUpFromHandler(int) {
    threadManager->getCurrentContext(false);
    ++lookupsFromHandler;
}

void* walkWithASignalArriving(void*) {
    // Gives the walker its entry beforehand, so the handler's lookup finds an existing context
    // instead of creating one.
    threadManager->getCurrentContext(false);
    threadManager->forEachThread(
        [](ThreadContext*, void*) {
            // Sent to the walking thread itself while the walk is in progress, so the signal is
            // already pending when the callback returns.
            syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), INTERP_ONLY_SIGNAL);
            return true;
        },
        nullptr);
    walkOver = true;
    return nullptr;
}

TEST_F(ThreadManagerTest, ASignalArrivingDuringAWalkIsTakenAfterIt) {
    // Taken inside the walk, the handler's lookup would wait for ever for the map lock that its
    // own interrupted thread holds.
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_handler = lookUpFromHandler;
    sigaction(INTERP_ONLY_SIGNAL, &action, &saved);
    lookupsFromHandler = 0;
    walkOver = false;
    addContexts(2, 700000);
    pthread_t walker;
    pthread_create(&walker, nullptr, walkWithASignalArriving, nullptr);
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Polls for up to about a minute, giving up the processor on each turn, instead of waiting
    // without a limit.
    do {
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (!walkOver && now.tv_sec - start.tv_sec < 60);
    // A walker caught by its own handler never ends: it is left behind rather than joined.
    ASSERT_TRUE(walkOver) << "the walk's own signal handler waits for the map lock";
    pthread_join(walker, nullptr);
    sigaction(INTERP_ONLY_SIGNAL, &saved, nullptr);
    // Each context walked sent one: the handler ran after the walk and found the lock free.
    EXPECT_GE(lookupsFromHandler, 1);
}

TEST_F(ThreadManagerTest, ThreadIdsOfEveryEntryAreListed) {
    addContexts(3, 600000);
    uint32_t count = 0;
    uint32_t* ids = threadManager->getThreadIds(&count);
    ASSERT_EQ(count, 3u);
    // A set is compared, because the order of the listed ids is not part of what is checked.
    std::set<uint32_t> listed(ids, ids + count);
    EXPECT_EQ(listed, (std::set<uint32_t>{600000, 600001, 600002}));
    // The array is allocated for the caller, who has to free it with the array form of delete.
    delete[] ids;
}

std::atomic<int> interruptsSeen{0};

// One thread's side of a handshake: context is stored before ready is posted, so whoever has
// waited on ready may read it.
struct Waiter {
    ThreadContext* context = nullptr;
    sem_t ready;
    std::atomic<bool> stop{false};
};

void* waitForInterrupt(void* raw) {
    Waiter* waiter = static_cast<Waiter*>(raw);
    waiter->context = threadManager->getCurrentContext(false);
    sem_post(&waiter->ready);
    // A signal can cut the sleep short, so the loop goes by the stop flag and not by how long it
    // slept.
    while (!waiter->stop.load()) {
        usleep(1000);
    }
    return nullptr;
}

TEST_F(ThreadManagerTest, InterruptThreadsSignalsOnlyThreadsInTheRegionAndNeverTheCaller) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) { ++interruptsSeen; };
    struct sigaction previous;
    sigaction(SIGUSR2, &action, &previous);
    interruptsSeen = 0;

    // Made-up addresses that serve only to be told apart. Nothing may be read through them.
    Partition* region = reinterpret_cast<Partition*>(0x1000);
    Partition* elsewhere = reinterpret_cast<Partition*>(0x2000);
    Waiter waiters[3];
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i) {
        sem_init(&waiters[i].ready, 0, 0);
        pthread_create(&threads[i], nullptr, waitForInterrupt, &waiters[i]);
        // Waiting here guarantees that the thread is in the map and its context pointer is set
        // before the fields below are changed.
        sem_wait(&waiters[i].ready);
    }
    waiters[0].context->cachedPartition = region;
    // A thread marked this way counts as being in every region, so it is interrupted along with
    // the one that matches exactly.
    waiters[1].context->cachedPartition = ThreadManager::kAnyPartition;
    waiters[2].context->cachedPartition = elsewhere;
    ThreadContext* self = threadManager->getCurrentContext(false);
    // The caller is put in the region too. It gets no signal; its cached partition is cleared and
    // its restart flag set, so it leaves the region by itself.
    self->cachedPartition = region;

    uint32_t signalled[4];
    uint32_t count = threadManager->interruptThreads(SIGUSR2, region, signalled, 4);
    ASSERT_EQ(count, 2u);
    std::set<uint32_t> ids(signalled, signalled + count);
    EXPECT_EQ(ids, (std::set<uint32_t>{waiters[0].context->tid, waiters[1].context->tid}));
    EXPECT_EQ(self->cachedPartition, nullptr);
    EXPECT_EQ(self->partitionRestart, 1);
    EXPECT_EQ(codeChangedFlag, 1);
    // Delivery takes time after the call returns, so the handlers get up to about five seconds to
    // run.
    for (int i = 0; i < 5000 && interruptsSeen.load() < 2; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(interruptsSeen.load(), 2);

    for (int i = 0; i < 3; ++i) {
        waiters[i].stop = true;
        pthread_join(threads[i], nullptr);
        sem_destroy(&waiters[i].ready);
    }
    // The old handler comes back only after the joins, when no waiter is left that could still
    // receive the signal.
    sigaction(SIGUSR2, &previous, nullptr);
    codeChangedFlag = 0;
}

std::atomic<int> interpOnlySeen{0};

TEST_F(ThreadManagerTest, CodeChangesInterruptThreadsWithThePlatformsInterruptSignal) {
    int signo = INTERP_ONLY_SIGNAL;
    ASSERT_TRUE(HostSignals::canSendToSelf(signo));
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = [](int) { ++interpOnlySeen; };
    struct sigaction previous;
    sigaction(signo, &action, &previous);
    interpOnlySeen = 0;

    Waiter waiter;
    sem_init(&waiter.ready, 0, 0);
    pthread_t thread;
    pthread_create(&thread, nullptr, waitForInterrupt, &waiter);
    sem_wait(&waiter.ready);
    // A null region selects every other thread, so the waiter is signalled although it never
    // cached a partition.
    EXPECT_EQ(threadManager->interruptThreadsInRegion(nullptr), 1u);
    for (int i = 0; i < 5000 && interpOnlySeen.load() < 1; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(interpOnlySeen.load(), 1);
    waiter.stop = true;
    pthread_join(thread, nullptr);
    sem_destroy(&waiter.ready);
    sigaction(signo, &previous, nullptr);
    codeChangedFlag = 0;
    // Interrupting every thread began a stop that this test does not go on with.
    releaseStoppedThreads();
}

TEST_F(ThreadManagerTest, AForkedChildKeepsOnlyItsOwnContext) {
    ThreadContext* self = threadManager->getCurrentContext(true);
    // The helper also drops the calling thread's own entry, so the reset has to file self again
    // and not merely delete the others.
    addContexts(4, 700000);
    // The statement runs in a child process, where the surviving thread has a new id. The reset
    // must write that id into self and use it as the key. The child leaves through _exit, so the
    // parent's test objects are not torn down there.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(self);
            bool ok = threadManager->getThreadCount() == 1 &&
                      threadManager->findContextByTid(currentTid()) == self &&
                      self->tid == currentTid() && !threadManager->containsThread(700000);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child of a many-threaded process that makes threads and forks again, generation after
// generation: each child keeps only its own identifier, and a thread that was in a signal
// handler at the fork leaves neither of its two contexts (nor their records) behind.
TEST_F(ThreadManagerTest, GenerationsOfForkedChildrenKeepOnlyTheirOwnIdentifiersAndRecords) {
    memoryConsistencyMode = 3;
    ThreadContext* self = threadManager->getCurrentContext(true);
    self->setAid(accessIdentifierTable.takeLowestFree());
    ASSERT_NE(self->signalActions, nullptr);
    // The baseline before any sharing. After each reset the count must return to exactly this
    // number.
    const int32_t ownReferences = self->signalActions->referenceCount;
    constexpr int kThreadsPerGeneration = 20;
    // If each generation lost its 20 identifiers, 121 would be gone after six, counting self's
    // own. The seventh batch would then run out of the 126 available.
    constexpr int kGenerations = 12;  // 240 identifiers: more than there are
    for (int generation = 0; generation < kGenerations; ++generation) {
        // Generations are 100 ids apart and use the first 20, so the extra entry at offset 99
        // clashes with none of them.
        const uint32_t firstTid = 800000 + uint32_t(generation) * 100;
        std::vector<ThreadContext*> threads = addContexts(kThreadsPerGeneration, firstTid);
        ASSERT_NE(threads.back()->aid, AccessIdentifierTable::kNone) << "generation " << generation;
        // One of them is in a subject handler: the map holds its signal context.
        ThreadContext* original = new ThreadContext(true);
        original->inheritFrom(self);
        ThreadContext* signalContext = new ThreadContext(true);
        signalContext->inheritFrom(original);
        // Only the signal context is in the map. The original can be found through this link
        // alone, so the reset has to follow it to release that context's records.
        signalContext->setOriginalContext(original);
        threadManager->setContextForThread(firstTid + 99, signalContext);
        // One reference for the original and one for the signal context, both leading back to the
        // records of self.
        EXPECT_EQ(self->signalActions->referenceCount, ownReferences + 2);

        // Called directly, without a fork. The bookkeeping is the same, and one process can then
        // go through all the generations.
        threadManager->resetAfterFork(self);
        EXPECT_EQ(threadManager->getThreadCount(), 1u);
        EXPECT_EQ(self->signalActions->referenceCount, ownReferences)
            << "generation " << generation;
        int inUse = 0;
        for (int aid = AccessIdentifierTable::kFirst; aid <= AccessIdentifierTable::kLast; ++aid)
            inUse += accessIdentifierTable.isInUse(uint8_t(aid)) ? 1 : 0;
        // The single identifier still in use must be the one self holds; the other twenty are back
        // in the table for the next generation.
        EXPECT_EQ(inUse, 1) << "generation " << generation;
        EXPECT_TRUE(accessIdentifierTable.isInUse(self->aid));
    }
}

}  // namespace
