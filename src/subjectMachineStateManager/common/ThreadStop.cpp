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

long prodWithInterruptSignal(uint32_t tid) { return HostSignals::sendInterruptProd(int32_t(tid)); }

} // namespace

long (*threadStopProd)(uint32_t tid) = &prodWithInterruptSignal;

namespace {

// A thread still running after this long is prodded again: its last prod may have been put off.
// Each prod to a thread that has its signals blocked is one more queued real-time signal, and the
// queue limit is the user's, shared with every other process: the interval doubles with each
// round, up to the longest one, so that a thread that stays blocked is not sent hundreds a second.
constexpr int64_t kProdAgainNanoseconds = 2000000;
constexpr int64_t kProdAgainLongestNanoseconds = 64000000;
constexpr uint32_t kProdBatch = 64;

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
    uint32_t count;
    uint32_t ids[kProdBatch];
};

// The threads other than the caller that still run; up to a batch of their ids is kept.
uint32_t findRunningThreads(RunningThreads* running)
{
    running->count = 0;
    threadManager->forEachThread(
        [](ThreadContext* t, void* arg) {
            RunningThreads* r = static_cast<RunningThreads*>(arg);
            if (t->tid == r->self || threadIsStopped(t) || !threadManager->runsHere(t))
                return true;
            if (r->count < kProdBatch)
                r->ids[r->count] = t->tid;
            ++r->count;
            return true;
        },
        running);
    return running->count;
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
    // Raises the flag, prods every other thread and drops the caller's cached partition.
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, nullptr);
    stopRaisedCodeChanged = true;
    RunningThreads running;
    running.self = self->tid;
    int64_t lastProd = Utility::monotonicNanoseconds();
    int64_t interval = kProdAgainNanoseconds;
    while (findRunningThreads(&running) != 0) {
        const int64_t now = Utility::monotonicNanoseconds();
        if (now - lastProd >= interval) {
            const uint32_t listed = running.count < kProdBatch ? running.count : kProdBatch;
            for (uint32_t i = 0; i < listed; ++i)
                threadStopProd(running.ids[i]);
            lastProd = now;
            interval = interval * 2 < kProdAgainLongestNanoseconds ? interval * 2
                                                                     : kProdAgainLongestNanoseconds;
        }
        sched_yield();
    }
    hwsync();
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
