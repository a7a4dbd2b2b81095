// Thread contexts: register block placement, construction, sharing of the per-process records,
// deferred-signal replay and the alternate host signal stack.
#include "ThreadsTestSupport.h"
#include "RunLoopSeam.h"

#include "subjectMachineStateManager/common/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SubjectWindows.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>
#include <mutex>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#ifndef MAP_FIXED_NOREPLACE
// Follows a thread context from allocation to destruction. Contexts built with false hold plain
// values only, while those built with true also own a register block and reference-counted records
// that inheritFrom shares and unshareDescriptorTable splits again. Host signals queued on a
// context are replayed through the global exceptionMechanism, either by handleSignals or when the
// last lock is released, so those tests install a recorder and put the old mechanism back. The
// remaining tests jump back into the run loop through the resume point and check that an alternate
// signal stack is tied to the thread that installed it.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

TEST(ThreadContextTest, RegisterBlockIsAlignedWithRoomBeforeItWhereverTheHeapPutsIt) {
    std::vector<void*> padding;
    for (size_t shift = 0; shift < 96; ++shift) {
        // The blocks grow by eight bytes and are kept until the end, so the allocator cannot reuse
        // one and later storage lands at varying offsets.
        padding.push_back(malloc(shift * 8 + 1));  // moves where the next storage lands
        ThreadContext t(false);
        t.allocateRegisterBlock();
        uintptr_t storage = reinterpret_cast<uintptr_t>(t.registerBlockStorage);
        uintptr_t block = reinterpret_cast<uintptr_t>(t.registerBlock);
        EXPECT_EQ(block % 64, 0u);
        // The aligned block must leave 384 bytes in front of it. For storage at 0x10010 the first
        // suitable address is 0x101C0, which is 432 bytes in.
        EXPECT_GE(block - storage, 384u);
        // Rounding up pushes the block towards the end of its storage, so the last slot is checked
        // against the upper bound as well.
        EXPECT_LE(block + ThreadContext::kRegisterSlots * 4, storage + 8375);
    }
    for (void* p : padding) {
        free(p);
    }
}

TEST(ThreadContextTest, ConstructionValuesFollowTheInitialPrecision) {
    struct Case {
        uint32_t precisionType;
        uint64_t stateWord;
    } cases[] = {{0, 0}, {1, 0x80}, {2, 0}};
    for (const Case& c : cases) {
        // The constructor reads the switch, so it has to be set before the context is built.
        X87_PRECISION_TYPE = c.precisionType;
        ThreadContext t(false);
        // The resume point starts at the all-ones address, while the pending state starts at
        // address 0. The two must not be confused when looking for a context that has not recorded
        // a resume address.
        EXPECT_EQ(t.resumePoint.subjectAddress, 0xFFFFFFFFu);
        EXPECT_EQ(t.resumePoint.stateWord, c.stateWord);
        EXPECT_EQ(t.pendingState.stateWord, c.stateWord);
        EXPECT_EQ(t.pendingState.subjectAddress(), 0u);
        EXPECT_EQ(t.marker, 0xbeefbabeu);
        EXPECT_EQ(t.inTranslator, 1);
        EXPECT_EQ(t.outsideTranslatedCode, 1);
        EXPECT_EQ(t.aid, 255);
        EXPECT_EQ(t.heldLockCount, 0);
        EXPECT_EQ(t.queuedHostSignals, nullptr);
        EXPECT_EQ(t.registerBlock, nullptr);
        EXPECT_EQ(t.signalActions, nullptr);
        EXPECT_EQ(t.descriptorTable, nullptr);
    }
    X87_PRECISION_TYPE = 0;
}

// Passing true makes the context create its own records. The count of one belongs to the context
// itself, so destroying it without sharing frees them.
TEST(ThreadContextTest, InitialiseCreatesFreshRecordsWithOneReferenceEach) {
    ThreadContext t(true);
    ASSERT_NE(t.registerBlock, nullptr);
    EXPECT_EQ(t.signalActions->referenceCount, 1);
    EXPECT_EQ(t.subjectSignalStack->referenceCount, 1);
    EXPECT_EQ(t.subjectSignalStack->flags, SubjectSignalStack::kDisabled);
    EXPECT_EQ(t.descriptorTable->referenceCount, 1);
    EXPECT_EQ(t.descriptorTable->capacity, 0u);
    EXPECT_EQ(t.signalActions->actions[SIGUSR1].handler, 0u);
}

TEST(ThreadContextTest, InheritFromSharesTablesCopiesRegistersAndDropsKillAndStop) {
    ThreadContext parent(true);
    parent.tid = currentTid();
    // Every slot gets a different value, so a copy that is short or shifted fails the comparison.
    for (unsigned i = 0; i < ThreadContext::kRegisterSlots; ++i) {
        parent.registerBlock[i] = 0x01000000u + i;
    }
    // The kernel never lets these two be blocked, so a mask that still named them in the child
    // would describe a state no thread can be in. SIGUSR1 shows that the rest of the mask
    // survives.
    sigaddset(&parent.subjectSignalMask, SIGKILL);
    sigaddset(&parent.subjectSignalMask, SIGSTOP);
    sigaddset(&parent.subjectSignalMask, SIGUSR1);
    parent.clearChildTid = 0x8048000;
    // Marking the byte at index 511 shows that the copy reaches that far into the area.
    parent.fpSegmentState[511] = 0x5a;
    {
        // The inner scope destroys the child before the last checks, which see the counts fall
        // from 2 back to 1.
        ThreadContext child(true);
        // The child already owns fresh records from its construction. Inheriting replaces its
        // action and descriptor tables with the parent's and adds one reference to each.
        child.inheritFrom(&parent);
        EXPECT_EQ(child.tid, parent.tid);
        EXPECT_EQ(memcmp(child.registerBlock, parent.registerBlock,
                         ThreadContext::kRegisterSlots * 4),
                  0);
        EXPECT_EQ(child.signalActions, parent.signalActions);
        EXPECT_EQ(child.descriptorTable, parent.descriptorTable);
        EXPECT_EQ(parent.signalActions->referenceCount, 2);
        EXPECT_EQ(parent.descriptorTable->referenceCount, 2);
        // The signal stack record is not shared: a stack belongs to one thread, and two threads
        // running handlers on it would overwrite each other.
        EXPECT_NE(child.subjectSignalStack, parent.subjectSignalStack);
        EXPECT_FALSE(sigismember(&child.subjectSignalMask, SIGKILL));
        EXPECT_FALSE(sigismember(&child.subjectSignalMask, SIGSTOP));
        EXPECT_TRUE(sigismember(&child.subjectSignalMask, SIGUSR1));
        EXPECT_EQ(child.clearChildTid, 0x8048000u);
        EXPECT_EQ(child.fpSegmentState[511], 0x5a);
    }
    EXPECT_EQ(parent.signalActions->referenceCount, 1);
    EXPECT_EQ(parent.descriptorTable->referenceCount, 1);
}

// Reports its own destruction through a flag outside the object, since the object cannot be
// inspected once it is gone.
class CountedRecord : public ReferenceCounted {
public:
    explicit CountedRecord(bool* deleted) : deleted_(deleted) {}
    ~CountedRecord() override { *deleted_ = true; }

private:
    // Not owned, and written by the destructor, so the flag has to outlive the record.
    bool* deleted_;
};

TEST(ThreadContextTest, OnlyTheLastReleaseDeletesASharedRecord) {
    ThreadContext owner(false);
    owner.tid = currentTid();
    bool deleted = false;
    CountedRecord* record = new CountedRecord(&deleted);
    // A new record already counts its creator. The count runs 1, 2, 3, then 2, 1, and the third
    // release takes it to 0 and deletes the record.
    record->retain(&owner);
    record->retain(&owner);
    record->release(&owner);
    record->release(&owner);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(record->referenceCount, 1);
    record->release(&owner);
    EXPECT_TRUE(deleted);
    // Whatever locking the calls do under this context must be balanced, including in the release
    // that destroys the record.
    EXPECT_EQ(owner.heldLockCount, 0);
}

TEST(ThreadContextTest, UnsharedDescriptorTableHoldsTheParentsEntriesCountedTwice) {
    ThreadContext* parent = new ThreadContext(true);
    parent->tid = currentTid();
    FileDescriptorTable* table = parent->descriptorTable;
    table->capacity = 3;
    // Zeroed storage leaves entry 1 null, so the copy also has to cope with a gap in the table.
    table->entries = static_cast<FileDescriptorEntry**>(calloc(3, sizeof(FileDescriptorEntry*)));
    FileDescriptorEntry* first = FileDescriptorEntry::create(0, "/w/a", 0);
    FileDescriptorEntry* third = FileDescriptorEntry::create(0, nullptr, 0);
    table->entries[0] = first;
    table->entries[2] = third;
    // The test's own references show what the tables give back.
    first->retain();
    third->retain();

    ThreadContext* child = new ThreadContext(true);
    child->tid = currentTid();
    // The child gets a table of its own with the same entries in the same positions. Each non-null
    // entry gains a reference, because either table may now drop it independently.
    child->unshareDescriptorTable(parent);
    ASSERT_NE(child->descriptorTable, table);
    EXPECT_EQ(child->descriptorTable->referenceCount, 1);
    EXPECT_EQ(child->descriptorTable->capacity, 3u);
    EXPECT_EQ(child->descriptorTable->entries[0], first);
    EXPECT_EQ(child->descriptorTable->entries[1], nullptr);
    EXPECT_EQ(child->descriptorTable->entries[2], third);
    // Three holders: the parent's table through creation, the test, and the child's table.
    EXPECT_EQ(first->referenceCount, 3u);
    EXPECT_EQ(third->referenceCount, 3u);

    // The child closes descriptor 0: the parent still has it.
    child->descriptorTable->entries[0] = nullptr;
    // The child's entry was cleared first, so its table will not release the same reference again.
    // The count goes from 3 to 2, and false says that holders remain.
    EXPECT_FALSE(first->release());
    EXPECT_EQ(table->entries[0], first);

    // Only the third entry is still in the child's table, so its count drops to 2 while the first
    // stays at the 2 reached above.
    delete child;
    EXPECT_EQ(first->referenceCount, 2u);
    EXPECT_EQ(third->referenceCount, 2u);
    delete parent;
    EXPECT_EQ(first->referenceCount, 1u);
    EXPECT_EQ(third->referenceCount, 1u);
    // The test holds the last reference to each entry, and true reports that this release was the
    // final one.
    EXPECT_TRUE(first->release());
    EXPECT_TRUE(third->release());
}

// A mechanism that records what is dispatched to it.
class RecordingMechanism : public ExceptionMechanism {
public:
    // Replay arrives here. Besides recording the signal number and payload, it samples the
    // thread's mask while the replay is still running.
    void handleSignal(ThreadContext*, siginfo_t* info, ExceptionState*) override {
        sigset_t now;
        // With a null new set the call changes nothing and only reports the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        // The flag can go from true to false but not back, so one unblocked replay is enough to
        // fail the test. Two signals stand in for the full set.
        allBlockedDuringReplay = allBlockedDuringReplay && sigismember(&now, SIGUSR1) &&
                                 sigismember(&now, SIGTERM);
        signals.push_back(info->si_signo);
        values.push_back(info->si_value.sival_int);
    }
    // The remaining entry points do nothing, so a signal sent through one of them would be missing
    // from the recorded lists.
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}

    std::vector<int> signals;
    std::vector<int> values;
    bool allBlockedDuringReplay = true;
};

TEST(ThreadContextTest, HandleSignalsReplaysTheQueueInArrivalOrderWithAllSignalsBlocked) {
    ProcessObjects objects;
    RecordingMechanism recorder;
    // The recorder lives on this test's stack, so the global must stop pointing at it before the
    // test returns.
    ExceptionMechanism* installed = exceptionMechanism;
    exceptionMechanism = &recorder;

    ThreadContext* t = threadManager->getCurrentContext(true);
    const int queued[] = {SIGUSR1, SIGUSR2, SIGALRM};
    for (int i = 0; i < 3; ++i) {
        // Both structures go out of scope on each turn, so the queue has to hold copies. Kept
        // pointers could not give back the payloads 0, 1 and 2.
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = queued[i];
        info.si_value.sival_int = i;
        ExceptionState state;
        memset(&state, 0, sizeof state);
        t->queueHostSignal(&info, &state);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    t->handleSignals();
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);

    EXPECT_EQ(recorder.signals, (std::vector<int>{SIGUSR1, SIGUSR2, SIGALRM}));
    EXPECT_EQ(recorder.values, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(recorder.allBlockedDuringReplay);
    EXPECT_EQ(t->queuedHostSignals, nullptr);
    // Blocking lasts only for the replay: the thread leaves with the mask it came in with.
    EXPECT_EQ(sigismember(&after, SIGUSR1), sigismember(&before, SIGUSR1));
    exceptionMechanism = installed;
}

TEST(ThreadContextTest, LocksReachRealContextsThroughHooksFilledAtStart) {
    // No test installs the lock hooks here: the thread layer fills them as the program starts.
    ProcessObjects objects;
    RecordingMechanism recorder;
    ExceptionMechanism* installed = exceptionMechanism;
    exceptionMechanism = &recorder;

    ThreadContext* t = threadManager->getCurrentContext(true);
    ASSERT_EQ(t->heldLockCount, 0);
    uint32_t word = 0;
    SpinLock::lock(&word, t);
    // The lock word holds the owner's thread id, which is how isHeldBy can tell one owner from
    // another. Zero means free.
    EXPECT_EQ(word, t->tid);
    EXPECT_TRUE(SpinLock::isHeldBy(&word, t));
    EXPECT_EQ(t->heldLockCount, 1);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    ExceptionState state;
    memset(&state, 0, sizeof state);
    // Queued while the held count is 1, so the signal has to wait. Unlocking brings the count to
    // 0, and that triggers the replay without a call to handleSignals.
    t->queueHostSignal(&info, &state);
    SpinLock::unlock(&word, t);

    EXPECT_EQ(word, 0u);
    EXPECT_EQ(t->heldLockCount, 0);
    // The last release replays what waited behind the lock.
    EXPECT_EQ(recorder.signals, (std::vector<int>{SIGUSR1}));
    EXPECT_EQ(t->queuedHostSignals, nullptr);
    exceptionMechanism = installed;
}

// A global, because the run loop body is a plain function and has no argument through which to
// pass a counter.
int restartBodyRuns = 0;

// On the first run the call does not return but jumps back into the run loop, which starts this
// body again. On the second it returns, and the loop ends.
void restartingBody(RunLoopResumePoint*, ThreadContext* t) {
    ++restartBodyRuns;
    uint64_t stateWord = 0x1180;
    t->restartIfInterrupted(0x8049000, &stateWord);
}

TEST(ThreadContextTest, RestartIfInterruptedJumpsIntoTheRunLoopOnlyWhenTheFlagIsSet) {
    ThreadContext t(false);
    uint64_t stateWord = 0;
    // With the flag clear no jump is attempted, so the call works without a surrounding run loop
    // and leaves the resume point alone.
    t.restartIfInterrupted(0x1000, &stateWord);  // flag clear: returns
    EXPECT_EQ(t.resumePoint.subjectAddress, 0xFFFFFFFFu);

    restartBodyRuns = 0;
    t.partitionRestart = 1;
    runLoopStandInBody = restartingBody;
    runLoop(&t.resumePoint, &t);
    runLoopStandInBody = nullptr;
    // The first run jumped back with the new resume values; the second found the flag clear.
    EXPECT_EQ(restartBodyRuns, 2);
    // The flag has to be cleared before the jump. If it stayed set, every new run would restart
    // again and the loop would not end.
    EXPECT_EQ(t.partitionRestart, 0);
    EXPECT_EQ(t.resumePoint.subjectAddress, 0x8049000u);
    EXPECT_EQ(t.resumePoint.stateWord, 0x1180u);
}

// Results are gathered here and judged by the test thread after the checking thread has been
// joined.
struct StackCheck {
    bool aboveWindows = false;
    bool installed = false;
    bool guardsInaccessible = false;
    bool disabledAfterDestruction = false;
};

// One thread at a time: /proc/self/maps read while another thread maps and protects its own
// stack can come out torn under qemu, so the checks would see a guard page that is not there.
std::mutex alternateStackCheckLock;

void checkAlternateStack(void* raw) {
    std::lock_guard<std::mutex> serialised(alternateStackCheckLock);
    StackCheck* check = static_cast<StackCheck*>(raw);
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    ThreadContext* t = new ThreadContext(false);
    t->tid = currentTid();
    t->allocateAndUseAlternateTargetSignalStack();
    char* base = static_cast<char*>(t->alternateTargetStack.ss_sp);
    // The guard page lies one page below the base, so it is that lower address that must clear the
    // windows.
    check->aboveWindows =
        reinterpret_cast<uint64_t>(base) - page >= SubjectWindows::kTopOfWindows &&
        t->alternateTargetStack.ss_size == 0x80000;
    stack_t current;
    sigaltstack(nullptr, &current);
    check->installed = current.ss_sp == base && current.ss_size == 0x80000;
    // The pages directly below and above the 0x80000 bytes must fault, so running off either end
    // is caught. The base itself must be accessible, which shows that the guards do not eat into
    // the stack.
    check->guardsInaccessible = isInaccessiblePage(base - page) &&
                                isInaccessiblePage(base + 0x80000) && !isInaccessiblePage(base);
    // On the owning thread the destructor has to switch the stack off as well as unmap it.
    // Otherwise the kernel would go on delivering signals onto an address that is gone.
    delete t;
    sigaltstack(nullptr, &current);
    check->disabledAfterDestruction = (current.ss_flags & SS_DISABLE) != 0;
}

TEST(ThreadContextTest, EveryThreadGetsAGuardedAlternateStackAboveTheSubjectWindows) {
    StackCheck onThisThread;
    checkAlternateStack(&onThisThread);
    EXPECT_TRUE(onThisThread.aboveWindows);
    EXPECT_TRUE(onThisThread.installed);
    EXPECT_TRUE(onThisThread.guardsInaccessible);
    EXPECT_TRUE(onThisThread.disabledAfterDestruction);

    StackCheck checks[3];
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i) {
        pthread_create(
            &threads[i], nullptr,
            [](void* arg) -> void* {
                checkAlternateStack(arg);
                return nullptr;
            },
            &checks[i]);
    }
    for (int i = 0; i < 3; ++i) {
        // Joining first guarantees that the thread has finished writing its results.
        pthread_join(threads[i], nullptr);
        EXPECT_TRUE(checks[i].aboveWindows) << i;
        EXPECT_TRUE(checks[i].installed) << i;
        EXPECT_TRUE(checks[i].guardsInaccessible) << i;
        EXPECT_TRUE(checks[i].disabledAfterDestruction) << i;
    }
}

// An alternate stack is a per-thread kernel setting, and sigaltstack acts on its caller only.
// Destroying a context from a different thread must therefore leave the caller's own setting
// alone.
TEST(ThreadContextTest, DestroyingAnotherThreadsContextOnlyUnmapsItsStack) {
    ThreadContext* other = nullptr;
    runOnThread(
        [](void* arg) {
            ThreadContext* t = new ThreadContext(false);
            t->tid = currentTid();
            t->allocateAndUseAlternateTargetSignalStack();
            *static_cast<ThreadContext**>(arg) = t;
        },
        &other);
    ASSERT_NE(other, nullptr);
    // The address is taken now because the context holding it is about to be deleted.
    char* base = static_cast<char*>(other->alternateTargetStack.ss_sp);
    stack_t before;
    sigaltstack(nullptr, &before);
    delete other;
    stack_t after;
    sigaltstack(nullptr, &after);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
    // The memory is gone: mapping it again at its own address succeeds.
    void* again = mmap(base, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    // The no-replace flag makes mmap fail if anything is still mapped there, so getting the same
    // address back proves that the stack was unmapped.
    EXPECT_EQ(again, static_cast<void*>(base));
    if (again != MAP_FAILED) {
        munmap(again, 4096);
    }
}

}  // namespace
