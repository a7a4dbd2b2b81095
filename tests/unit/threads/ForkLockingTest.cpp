// The fork locking operations: every global lock taken in order and released, in the parent or
// in a forked child.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "utility/HostThreadCreationGate.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

// The code manager fills the lock hook as it is made; the tests fill it with a word of theirs.
uint32_t testCodeManagerLock = 0;
uint32_t* testCodeManagerLockWord() { return &testCodeManagerLock; }

struct CodeManagerLockHook {
    CodeManagerLockHook() { subjectCodeManagerLockHook = testCodeManagerLockWord; }
    ~CodeManagerLockHook() { subjectCodeManagerLockHook = nullptr; }
};

// The thread's shared records come last: another thread may be changing them at the fork.
std::vector<uint32_t*> forkLockWordsWithoutCodeManager(ThreadContext* t) {
    std::vector<uint32_t*> words = {exclusiveExecutionToken.tokenLockWord(),
                                    exclusiveExecutionToken.waitLockWord(),
                                    threadManager->threadCreationLockWord(),
                                    &subjectRegionLock,
                                    &t->descriptorTable->entriesLock,
                                    &interpreterLock,
                                    &translationLock,
                                    &t->descriptorTable->lockWord};
    if (t->signalActions != nullptr) {
        words.push_back(&t->signalActions->lockWord);
    }
    return words;
}

std::vector<uint32_t*> forkLockWords(ThreadContext* t) {
    std::vector<uint32_t*> words = forkLockWordsWithoutCodeManager(t);
    words.push_back(&testCodeManagerLock);
    return words;
}

bool allFree(const std::vector<uint32_t*>& words) {
    for (uint32_t* word : words) {
        if (*word != 0) {
            return false;
        }
    }
    return true;
}

// The token's words come first: the token word names the thread, the wait lock (the mutex of
// the token's condition variable) holds 1; neither counts as a held translator lock.
void expectHeldForFork(const std::vector<uint32_t*>& words, ThreadContext* t) {
    EXPECT_EQ(*words[0], t->tid);
    EXPECT_EQ(*words[1], 1u);
    for (size_t i = 2; i < words.size(); ++i) {
        EXPECT_EQ(*words[i], t->tid);
    }
    EXPECT_EQ(t->heldLockCount, int32_t(words.size() - 2));
}

bool isBlocked(int signo) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signo) == 1;
}

TEST(ForkLockingTest, EveryLockIsTakenForTheThreadAndReleasedAgain) {
    ProcessObjects objects;
    CodeManagerLockHook hook;
    ThreadContext* t = threadManager->getCurrentContext(true);
    std::vector<uint32_t*> words = forkLockWords(t);
    ASSERT_FALSE(isBlocked(SIGUSR1));

    lockTranslatorForFork(t, true);
    expectHeldForFork(words, t);
    EXPECT_EQ(subjectRegionLockOwner, t);
    EXPECT_TRUE(isBlocked(SIGUSR1));

    unlockTranslatorAfterFork(t, true);
    EXPECT_TRUE(allFree(words));
    EXPECT_EQ(subjectRegionLockOwner, nullptr);
    EXPECT_EQ(t->heldLockCount, 0);
    EXPECT_FALSE(isBlocked(SIGUSR1));
    EXPECT_EQ(threadManager->getThreadCount(), 1u);  // the map lock is free again
}

TEST(ForkLockingTest, WithoutACodeManagerTheOtherLocksAreTaken) {
    ProcessObjects objects;
    ThreadContext* t = threadManager->getCurrentContext(true);
    std::vector<uint32_t*> words = forkLockWordsWithoutCodeManager(t);
    lockTranslatorForFork(t, false);
    expectHeldForFork(words, t);
    unlockTranslatorAfterFork(t, false);
    EXPECT_TRUE(allFree(words));
    EXPECT_EQ(t->heldLockCount, 0);
}

TEST(ForkLockingTest, AForkedChildReleasesWhatItsParentTook) {
    ProcessObjects objects;
    CodeManagerLockHook hook;
    ThreadContext* t = threadManager->getCurrentContext(true);
    std::vector<uint32_t*> words = forkLockWords(t);
    lockTranslatorForFork(t, true);
    pid_t child = fork();
    if (child == 0) {
        unlockTranslatorAfterFork(t, true);
        threadManager->resetAfterFork(t);
        bool ok = allFree(words) && t->heldLockCount == 0 && threadManager->getThreadCount() == 1;
        _exit(ok ? 0 : 1);
    }
    unlockTranslatorAfterFork(t, true);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(allFree(words));
}

struct RegionHolder {
    sem_t holding;
};

void* holdRegionLock(void* raw) {
    RegionHolder* holder = static_cast<RegionHolder*>(raw);
    ThreadContext owner(false);
    owner.tid = currentTid();
    SpinLock::lock(&subjectRegionLock, &owner);
    sem_post(&holder->holding);
    usleep(50000);
    SpinLock::unlock(&subjectRegionLock, &owner);
    return nullptr;
}

TEST(ForkLockingTest, WaitingForTheRegionLockDropsTheCachedPartition) {
    ProcessObjects objects;
    ThreadContext* t = threadManager->getCurrentContext(true);
    t->cachedPartition = reinterpret_cast<Partition*>(0x1000);
    RegionHolder holder;
    sem_init(&holder.holding, 0, 0);
    pthread_t thread;
    pthread_create(&thread, nullptr, holdRegionLock, &holder);
    sem_wait(&holder.holding);

    lockTranslatorForFork(t, false);
    EXPECT_EQ(t->cachedPartition, nullptr);
    EXPECT_EQ(t->partitionRestart, 1);
    EXPECT_EQ(subjectRegionLock, t->tid);
    unlockTranslatorAfterFork(t, false);

    pthread_join(thread, nullptr);
    sem_destroy(&holder.holding);
    EXPECT_EQ(subjectRegionLock, 0u);
}

// A leaf lock of a higher floor: its hooks note what the thread held when they ran.
struct LeafLockRecord {
    ThreadContext* thread = nullptr;
    bool heldEveryLockAtHold = false;
    bool heldEveryLockAtRelease = false;
    int holds = 0;
    int releases = 0;
    std::vector<uint32_t*> words;
};
LeafLockRecord leafRecord;

bool holdsAll(const LeafLockRecord& record) {
    for (size_t i = 2; i < record.words.size(); ++i) {
        if (*record.words[i] != record.thread->tid) {
            return false;
        }
    }
    return true;
}

struct LeafLockHook {
    explicit LeafLockHook(ThreadContext* t) {
        leafRecord = LeafLockRecord();
        leafRecord.thread = t;
        leafRecord.words = forkLockWords(t);
        saved = forkLeafLocks[kForkLeafDaemonRequests];
        setForkLeafLock(
            kForkLeafDaemonRequests,
            [](ThreadContext*) {
                leafRecord.heldEveryLockAtHold = holdsAll(leafRecord);
                ++leafRecord.holds;
            },
            [](ThreadContext*) {
                leafRecord.heldEveryLockAtRelease = holdsAll(leafRecord);
                ++leafRecord.releases;
            });
    }
    ~LeafLockHook() { forkLeafLocks[kForkLeafDaemonRequests] = saved; }
    ForkLeafLockHooks saved;
};

TEST(ForkLockingTest, TheLeafLocksOfHigherFloorsAreTakenLastAndReleasedFirst) {
    ProcessObjects objects;
    CodeManagerLockHook hook;
    ThreadContext* t = threadManager->getCurrentContext(true);
    LeafLockHook leaf(t);
    lockTranslatorForFork(t, false);
    EXPECT_EQ(leafRecord.holds, 1);
    EXPECT_TRUE(leafRecord.heldEveryLockAtHold);
    unlockTranslatorAfterFork(t, false);
    EXPECT_EQ(leafRecord.releases, 1);
    EXPECT_TRUE(leafRecord.heldEveryLockAtRelease);
    EXPECT_TRUE(allFree(forkLockWords(t)));
}

// The code cache's locks (every partition's, which any thread may hold for a moment whatever
// partition it runs in): taken while the code manager's lock keeps the partitions as they are,
// before the leaves, and released after them.
struct CodeCacheRecord {
    ThreadContext* thread = nullptr;
    int holds = 0;
    int releases = 0;
    bool managerHeldAtHold = false;
    bool managerHeldAtRelease = false;
    int leafHoldsAtHold = -1;
    int leafReleasesAtRelease = -1;
};
CodeCacheRecord codeCacheRecord;

struct CodeCacheHook {
    explicit CodeCacheHook(ThreadContext* t) {
        codeCacheRecord = CodeCacheRecord();
        codeCacheRecord.thread = t;
        saved = codeCacheForkLocks;
        codeCacheForkLocks = ForkLeafLockHooks{
            [](ThreadContext* holder) {
                codeCacheRecord.managerHeldAtHold =
                    holder == codeCacheRecord.thread &&
                    SpinLock::isHeldBy(&testCodeManagerLock, codeCacheRecord.thread);
                codeCacheRecord.leafHoldsAtHold = leafRecord.holds;
                ++codeCacheRecord.holds;
            },
            [](ThreadContext* holder) {
                codeCacheRecord.managerHeldAtRelease =
                    holder == codeCacheRecord.thread &&
                    SpinLock::isHeldBy(&testCodeManagerLock, codeCacheRecord.thread);
                codeCacheRecord.leafReleasesAtRelease = leafRecord.releases;
                ++codeCacheRecord.releases;
            }};
    }
    ~CodeCacheHook() { codeCacheForkLocks = saved; }
    ForkLeafLockHooks saved;
};

TEST(ForkLockingTest, TheCodeCacheLocksAreHeldUnderTheCodeManagerBeforeTheLeaves) {
    ProcessObjects objects;
    CodeManagerLockHook hook;
    ThreadContext* t = threadManager->getCurrentContext(true);
    ASSERT_NE(t->tid, 0u);
    LeafLockHook leaf(t);
    CodeCacheHook cache(t);
    lockTranslatorForFork(t, false);
    EXPECT_EQ(codeCacheRecord.holds, 1);
    EXPECT_TRUE(codeCacheRecord.managerHeldAtHold);
    EXPECT_EQ(codeCacheRecord.leafHoldsAtHold, 0);
    unlockTranslatorAfterFork(t, false);
    EXPECT_EQ(codeCacheRecord.releases, 1);
    EXPECT_TRUE(codeCacheRecord.managerHeldAtRelease);
    EXPECT_EQ(codeCacheRecord.leafReleasesAtRelease, 1);
    EXPECT_TRUE(allFree(forkLockWords(t)));
}

// The host's thread making is kept apart from the fork: a host thread being made then (the
// daemon listener's) would leave the host's own lock held in the child.
TEST(ForkLockingTest, TheForkHoldsTheHostThreadCreationGate) {
    ProcessObjects objects;
    CodeManagerLockHook hook;
    ThreadContext* t = threadManager->getCurrentContext(true);
    lockTranslatorForFork(t, false);
    EXPECT_NE(*hostThreadCreationGate::word(), 0u);
    unlockTranslatorAfterFork(t, false);
    EXPECT_EQ(*hostThreadCreationGate::word(), 0u);
}

// A thread that holds a lock the fork takes after the thread map, and takes a host signal then:
// the signal's entry looks the thread's context up in the map, which the fork holds while it
// waits for that very lock. The entry must find the context without waiting for the fork.
namespace signalUnderForkLock {

uint32_t heldWord = 0;
volatile int forkerWaits = 0;
ThreadContext* foundInHandler = nullptr;

void holdHeldWord(ThreadContext* t)
{
    __atomic_store_n(&forkerWaits, 1, __ATOMIC_RELEASE);
    SpinLock::lock(&heldWord, t);
}

void releaseHeldWord(ThreadContext* t) { SpinLock::unlock(&heldWord, t); }

void onSignal(int) { foundInHandler = threadManager->getCurrentContext(true); }

void* forkLocking(void*)
{
    ThreadContext* forker = threadManager->getCurrentContext(true);
    lockTranslatorForFork(forker, false);
    unlockTranslatorAfterFork(forker, false);
    return nullptr;
}

void* holdAndTakeSignal(void*)
{
    ThreadContext* self = threadManager->getCurrentContext(true);
    SpinLock::lock(&heldWord, self);
    pthread_t forker;
    pthread_create(&forker, nullptr, forkLocking, nullptr);
    while (__atomic_load_n(&forkerWaits, __ATOMIC_ACQUIRE) == 0)
        sched_yield();
    // Taken on this thread before the call returns.
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGUSR2);
    const bool found = foundInHandler == self;
    SpinLock::unlock(&heldWord, self);
    pthread_join(forker, nullptr);
    return reinterpret_cast<void*>(found ? 1 : 2);
}

// In a process of its own: a deadlock ends with that process, not with the test.
int run(bool codeCache)
{
    ProcessObjects objects;
    CodeManagerLockHook hook;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    if (codeCache)
        codeCacheForkLocks = ForkLeafLockHooks{holdHeldWord, releaseHeldWord};
    else
        setForkLeafLock(kForkLeafDaemonRequests, holdHeldWord, releaseHeldWord);
    pthread_t holder;
    void* result = nullptr;
    pthread_create(&holder, nullptr, holdAndTakeSignal, nullptr);
    pthread_join(holder, &result);
    return int(reinterpret_cast<intptr_t>(result));
}

} // namespace signalUnderForkLock

TEST(ForkLockingTest, ASignalToAThreadHoldingALockTheForkWaitsForFindsItsContext) {
    // A code cache lock and a leaf lock: both are taken after the map.
    for (bool codeCache : {true, false}) {
        pid_t child = fork();
        if (child == 0)
            _exit(signalUnderForkLock::run(codeCache) == 1 ? 0 : 1);
        ASSERT_GT(child, 0);
        // A hang shows as a process still running long after the moment it needs.
        int status = 0;
        pid_t ended = 0;
        for (int tenths = 0; tenths < 200 && ended == 0; ++tenths) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) {
                const struct timespec tenth = {0, 100000000};
                nanosleep(&tenth, nullptr);
            }
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << (codeCache ? "code cache" : "leaf")
                          << " lock: the fork and the signalled thread wait for each other";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (codeCache ? "code cache" : "leaf") << " lock: status " << status;
    }
}

}  // namespace
