// The stop of every other thread and the gates that hold threads while it lasts.
#include "subjectMachineStateManager/common/ThreadStop.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/MemoryBarriers.h"
#include "utility/Utility.h"

#include <sched.h>
#include <time.h>

uint8_t threadsBeingInterrupted = 0;

namespace {

long prodWithInterruptSignal(uint32_t tid) { return Utility::signalThread(int32_t(tid), INTERP_ONLY_SIGNAL); }

} // namespace

long (*threadStopProd)(uint32_t tid) = &prodWithInterruptSignal;

namespace {

// A thread still running after this long is prodded again: its last prod may have been put off.
// Only a thread that has taken a prod since the last one was queued is prodded again: a prod to
// a thread with the signal blocked stays queued, against a limit the whole user shares, and the
// thread takes it (or reaches a gate) once it unblocks; a second one would only add to the queue.
constexpr int64_t kProdAgainNanoseconds = 2000000;
constexpr uint32_t kProdBatch = 64;
// The stopper yields this many times between looks, then sleeps between them: a thread it
// waits for may be a while in translator code with its signals blocked.
constexpr uint32_t kYieldsBeforeSleeping = 200;
constexpr long kWaitSleepNanoseconds = 200000;

// Whether the stop now in force raised the code-changed flag (every interrupt of all threads
// does). Block entries interpret while the flag stands; a partition flush lowers it when its
// partition is gone, but a stop has no partition of its own, so its release lowers it: left
// standing, every thread would interpret every block from then on.
bool stopRaisedCodeChanged = false;

bool stopInProgress() { return __atomic_load_n(&threadsBeingInterrupted, __ATOMIC_ACQUIRE) != 0; }

void waitForStopToEnd()
{
    while (stopInProgress())
        sched_yield();
    hwsync();
}

struct RunningThreads {
    uint32_t self;
    bool mayProd;
    uint32_t count;
    uint32_t due;
    uint32_t ids[kProdBatch];
};

// What the stopper knows of each thread's prods, kept apart from the thread's context by host
// thread id: how many the thread's signal entry took, and whether the stopper's last prod may
// still wait in the host's queue (sent, and nothing taken since). A thread whose record cannot
// be had (the table full of ids) is prodded at every interval, as before the table.
class ProdLedger {
public:
    void noteTaken(uint32_t tid)
    {
        if (Record* r = find(tid, true))
            __atomic_add_fetch(&r->taken, 1, __ATOMIC_ACQ_REL);
    }
    // Whether a prod to `tid` may be queued now: none of the stopper's is outstanding, or the
    // thread took one since. The prod is then marked outstanding.
    bool takeTurn(uint32_t tid)
    {
        Record* r = find(tid, true);
        if (r == nullptr)
            return true;
        const uint32_t taken = __atomic_load_n(&r->taken, __ATOMIC_ACQUIRE);
        if (r->outstanding != 0 && taken == r->takenAtProd)
            return false;
        r->takenAtProd = taken;
        r->outstanding = 1;
        return true;
    }
    // A prod the host refused (its queue full, say) is not outstanding.
    void forget(uint32_t tid)
    {
        if (Record* r = find(tid, false))
            r->outstanding = 0;
    }
    // At the start of a stop: ids of threads gone are free again, and nothing is outstanding
    // (the interrupt that opens the stop is queued uncounted).
    void clear()
    {
        for (Record& r : records_) {
            r.outstanding = 0;
            __atomic_store_n(&r.tid, uint32_t(0), __ATOMIC_RELEASE);
        }
    }

private:
    static constexpr uint32_t kSlots = 512;
    struct Record {
        uint32_t tid;
        uint32_t taken;
        uint32_t takenAtProd;
        uint32_t outstanding;
    };
    // Open addressing on the id; a slot once claimed keeps its id until the next clear. Lock
    // free: the signal entry notes its prods here.
    Record* find(uint32_t tid, bool claim)
    {
        if (tid == 0)
            return nullptr;
        const uint32_t start = (tid * 2654435761u) % kSlots;
        for (uint32_t i = 0; i < kSlots; ++i) {
            Record& r = records_[(start + i) % kSlots];
            uint32_t seen = __atomic_load_n(&r.tid, __ATOMIC_ACQUIRE);
            if (seen == tid)
                return &r;
            if (seen != 0)
                continue;
            if (!claim)
                return nullptr;
            if (__atomic_compare_exchange_n(&r.tid, &seen, tid, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE) ||
                seen == tid)
                return &r;
        }
        return nullptr;
    }

    Record records_[kSlots] = {};
};

ProdLedger prodLedger;

// The threads other than the caller that still run; with `mayProd`, up to a batch of the ids of
// those due a prod is kept (and their prods marked outstanding).
uint32_t findRunningThreads(RunningThreads* running)
{
    running->count = 0;
    running->due = 0;
    threadManager->forEachThread(
        [](ThreadContext* t, void* arg) {
            RunningThreads* r = static_cast<RunningThreads*>(arg);
            if (t->tid == r->self || threadIsStopped(t))
                return true;
            ++r->count;
            if (r->mayProd && r->due < kProdBatch && prodLedger.takeTurn(t->tid))
                r->ids[r->due++] = t->tid;
            return true;
        },
        running);
    return running->count;
}

void pauseBetweenLooks(uint32_t* looks)
{
    if (++*looks < kYieldsBeforeSleeping) {
        sched_yield();
        return;
    }
    const struct timespec pause = {0, kWaitSleepNanoseconds};
    nanosleep(&pause, nullptr);
}

} // namespace

void dropPartitionForStop(ThreadContext* t)
{
    if (__atomic_load_n(&t->cachedPartition, __ATOMIC_ACQUIRE) == nullptr)
        return;
    t->partitionRestart = 1;
    __atomic_store_n(&t->cachedPartition, static_cast<Partition*>(nullptr), __ATOMIC_RELEASE);
}

bool threadIsStopped(const ThreadContext* t)
{
    return __atomic_load_n(&t->cachedPartition, __ATOMIC_ACQUIRE) == nullptr ||
           __atomic_load_n(&t->outsideTranslatedCode, __ATOMIC_ACQUIRE) != 0;
}

void stopAllOtherThreads(ThreadContext* self)
{
    if (threadManager == nullptr)
        return;
    prodLedger.clear();
    // Raises the flag, prods every other thread and drops the caller's cached partition.
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, nullptr);
    stopRaisedCodeChanged = true;
    RunningThreads running;
    running.self = self->tid;
    int64_t lastProd = Utility::monotonicNanoseconds();
    uint32_t looks = 0;
    for (;;) {
        const int64_t now = Utility::monotonicNanoseconds();
        running.mayProd = now - lastProd >= kProdAgainNanoseconds;
        if (findRunningThreads(&running) == 0)
            break;
        if (running.mayProd) {
            for (uint32_t i = 0; i < running.due; ++i)
                if (threadStopProd(running.ids[i]) < 0)
                    prodLedger.forget(running.ids[i]);
            lastProd = now;
        }
        pauseBetweenLooks(&looks);
    }
    hwsync();
}

void noteProdTaken(ThreadContext* t)
{
    prodLedger.noteTaken(t->tid);
}

void releaseStoppedThreads()
{
    if (stopRaisedCodeChanged) {
        stopRaisedCodeChanged = false;
        codeChangedFlag = 0;
    }
    hwsync();
    __atomic_store_n(&threadsBeingInterrupted, 0, __ATOMIC_RELEASE);
}

bool holdWhileThreadsStopped(ThreadContext* t)
{
    // This thread's cached partition and host-call mark are seen before it reads the flag.
    hwsync();
    if (!stopInProgress())
        return false;
    dropPartitionForStop(t);
    waitForStopToEnd();
    return true;
}

void holdAfterHostCall(ThreadContext* t)
{
    for (;;) {
        __atomic_store_n(&t->outsideTranslatedCode, uint8_t(0), __ATOMIC_RELEASE);
        hwsync();
        if (!stopInProgress())
            return;
        __atomic_store_n(&t->outsideTranslatedCode, uint8_t(1), __ATOMIC_RELEASE);
        // The stopper may destroy partitions, waiting for every thread that still names one:
        // a prod cannot clear the name here (in the translator it is only deferred), so the
        // thread gives it up itself and restarts from the run loop once the call is over.
        dropPartitionForStop(t);
        waitForStopToEnd();
    }
}
