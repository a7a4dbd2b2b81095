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

// A thread still running after this long is prodded again: its last prod may have been put off.
constexpr int64_t kProdAgainNanoseconds = 2000000;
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

// A held thread gives its partition up: it restarts before it runs generated code again.
void dropCachedPartition(ThreadContext* t)
{
    if (t->cachedPartition == nullptr)
        return;
    t->partitionRestart = 1;
    __atomic_store_n(&t->cachedPartition, static_cast<Partition*>(nullptr), __ATOMIC_RELEASE);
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
            if (t->tid == r->self || threadIsStopped(t))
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
    while (findRunningThreads(&running) != 0) {
        const int64_t now = Utility::monotonicNanoseconds();
        if (now - lastProd >= kProdAgainNanoseconds) {
            const uint32_t listed = running.count < kProdBatch ? running.count : kProdBatch;
            for (uint32_t i = 0; i < listed; ++i)
                Utility::signalThread(int32_t(running.ids[i]), INTERP_ONLY_SIGNAL);
            lastProd = now;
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
    dropCachedPartition(t);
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
        // The stopper may throw every partition away, and waits until no thread caches one:
        // held here with its partition, this thread would wait for the stopper for ever. The
        // call's return path restarts it from its subject state.
        dropCachedPartition(t);
        waitForStopToEnd();
    }
}
