#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>

namespace {

constexpr uint32_t kSpinsBeforeYield = 100;
constexpr uint32_t kAcquisitionsBetweenSamples = 250;
constexpr uint32_t kWaitersBeforeCountingAsBlocked = 4;
constexpr int kTimeoutsReportedAsWarnings = 10;

long prodWithInterruptSignal(uint32_t tid)
{
    return HostSignals::sendInterruptProd(int32_t(tid));
}

bool sampleActiveThreads() { return tooManyActiveThreads(); }

} // namespace

ExclusiveExecutionToken exclusiveExecutionToken;

ExclusiveExecutionToken::ExclusiveExecutionToken()
    : prodOwner(&prodWithInterruptSignal), sampleThreads(&sampleActiveThreads)
{
    reset();
}

void ExclusiveExecutionToken::reset()
{
    tokenWord_ = 0;
    owner_ = 0;
    waitLock_ = 0;
    condition_ = CondVar();
    sigfillset(&condition_.blockingMask);
    waiters_ = 0;
    interruptSent_ = 0;
    proddedOwner_ = 0;
    timeoutsSinceProd_ = 0;
    fairness_ = 0;
    timedOutWaiters_ = 0;
    spins_ = 0;
    acquisitions_ = 0;
    forkTookToken_ = false;
}

bool ExclusiveExecutionToken::isOwner(const ThreadContext* t) const
{
    return t != nullptr && t->tid != 0 && owner() == t->tid;
}

// The wait lock may be held for long (a fork holds it until the child is made, and the fork
// itself may wait for a thread that stops every other one): a thread that has to wait for it
// names no partition, so that it counts as stopped meanwhile.
void ExclusiveExecutionToken::lockWaitLockAsStopped(ThreadContext* t)
{
    if (SimpleSpinLock::tryLock(&waitLock_) != 0)
        return;
    dropPartitionForStop(t);
    SimpleSpinLock::lock(&waitLock_);
}

bool ExclusiveExecutionToken::tryTake(ThreadContext* t)
{
    if (!spinLockAttempt(&tokenWord_, t->tid))
        return false;
    __atomic_store_n(&owner_, t->tid, __ATOMIC_RELEASE);
    return true;
}

void ExclusiveExecutionToken::acquire(ThreadContext* t)
{
    if (owner() == 0 && __atomic_load_n(&timedOutWaiters_, __ATOMIC_ACQUIRE) == 0) {
        if (waiters() > 0 && __atomic_add_fetch(&spins_, 1, __ATOMIC_RELAXED) > kSpinsBeforeYield) {
            __atomic_store_n(&spins_, 0, __ATOMIC_RELAXED);
            sched_yield();
        }
        if (tryTake(t))
            return;
    }
    lockWaitLockAsStopped(t);
    // A few waiters count as blocked threads in the samples; many waiting means many threads
    // that would run.
    const bool countsAsBlocked = waiters_ <= kWaitersBeforeCountingAsBlocked;
    if (!countsAsBlocked)
        t->outsideTranslatedCode = 0;
    if (++acquisitions_ > kAcquisitionsBetweenSamples) {
        if (DYNAMIC_MEMORY_CONSISTENCY)
            __atomic_store_n(&fairness_, sampleThreads() ? 1 : 0, __ATOMIC_RELEASE);
        acquisitions_ = 0;
    }
    waitForToken(t, countsAsBlocked);
    SimpleSpinLock::unlock(&waitLock_);
    // The mark may still stand from the wait: it goes as after a host call, holding this
    // thread while the others are being stopped.
    if (countsAsBlocked)
        holdAfterHostCall(t);
}

// Under the wait lock. Leaves owning the token, or without it once the mode is no longer 1:
// a thread never counts as owner unless it holds the token word.
void ExclusiveExecutionToken::waitForToken(ThreadContext* t, bool countsAsBlocked)
{
    bool countedAsTimedOut = false;
    int timeouts = 0;
    for (;;) {
        const struct timespec slice = {0, kWaitSliceNanoseconds};
        // A signal already pending for this thread (a prod or a subject signal that came while
        // it was in the translator) would end every interruptible sleep at once: the waiter
        // would spin without ever timing out, so it would never prod the owner, and an owner
        // looping in generated code would keep the token for ever. The signal is taken once the
        // token is held; until then the waiter sleeps its slices and counts as stopped.
        const bool interruptible = __atomic_load_n(&t->signalPending, __ATOMIC_ACQUIRE) == 0;
        // A waiter runs no generated code, so it counts as stopped whatever its mask lets in:
        // a thread that stops every other one may hold a lock that the owner (a fork, say)
        // waits for, and would otherwise wait for this thread while it waits for the owner.
        dropPartitionForStop(t);
        __atomic_add_fetch(&waiters_, 1, __ATOMIC_ACQ_REL);
        const int woke =
            LinuxCondVar::wait(&condition_, t, &waitLock_, &slice, nullptr, interruptible, true);
        __atomic_sub_fetch(&waiters_, 1, __ATOMIC_ACQ_REL);
        // The sleep's host-call return lowered the waiting mark, but this thread still waits:
        // lowered, two threads taking turns would sample as two running threads with none
        // blocked, and the fairness rule would move the process out of mode 1 for nothing.
        if (countsAsBlocked)
            __atomic_store_n(&t->outsideTranslatedCode, uint8_t(1), __ATOMIC_RELEASE);
        if (woke == ETIMEDOUT) {
            ++timeouts;
            if (!countedAsTimedOut) {
                countedAsTimedOut = true;
                __atomic_add_fetch(&timedOutWaiters_, 1, __ATOMIC_ACQ_REL);
            } else {
                __atomic_store_n(&fairness_, sampleThreads() ? 1 : 0, __ATOMIC_RELEASE);
                if (interruptSent_ != 0) {
                    countsAsBlocked = false;
                    t->outsideTranslatedCode = 0;
                    prodOwnerAgainIfStuck();
                } else if (owner() != 0) {
                    proddedOwner_ = owner();
                    timeoutsSinceProd_ = 0;
                    const long sent = prodOwner(proddedOwner_);
                    interruptSent_ = 1;
                    if (sent < 0 && sent != -ESRCH) {
                        const bool repeated = timeouts > kTimeoutsReportedAsWarnings;
                        ErrorReporterTamber::reportError(
                            repeated ? SEVERITY_FATAL : SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                            repeated ? "Repeated failure in tkill; errno: %d, pid %d, timeouts: %d\n"
                                     : "Unexpected failure in tkill; errno: %d, pid %d, timeouts: %d\n",
                            int(-sent), int(owner()), timeouts);
                    }
                }
            }
        }
        if (owner() != 0 && memoryConsistencyMode == 1 && !fairnessRequested())
            continue;
        if (tryTake(t))
            break;
        if (memoryConsistencyMode != 1)
            break;
        dropPartitionForStop(t);
    }
    if (countedAsTimedOut)
        __atomic_sub_fetch(&timedOutWaiters_, 1, __ATOMIC_ACQ_REL);
    interruptSent_ = 0;
}

// Under the wait lock, after a time-out with the interrupt already sent.
void ExclusiveExecutionToken::prodOwnerAgainIfStuck()
{
    if (++timeoutsSinceProd_ < kTimeoutsBeforeProddingAgain)
        return;
    timeoutsSinceProd_ = 0;
    if (proddedOwner_ != 0 && owner() == proddedOwner_)
        prodOwner(proddedOwner_);
}

void ExclusiveExecutionToken::release(ThreadContext* t, bool forced)
{
    if (!isOwner(t))
        return;
    __atomic_store_n(&owner_, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&tokenWord_, 0, __ATOMIC_RELEASE);
    SimpleSpinLock::lock(&waitLock_);
    if (waiters_ > 0) {
        if (!forced && memoryConsistencyMode == 1)
            CondVar::signal(&condition_, t);
        else
            CondVar::broadcast(&condition_, t);
    }
    SimpleSpinLock::unlock(&waitLock_);
}

void ExclusiveExecutionToken::lockForFork(ThreadContext* t)
{
    forkTookToken_ = false;
    if (!isOwner(t)) {
        while (!spinLockAttempt(&tokenWord_, t->tid)) {
            // In mode 1 an owner looping in generated code lets go only when prodded: the
            // forking thread waits for the token as every waiter does, then holds just its word.
            // Otherwise it waits counted as stopped, for a thread that stops the others.
            if (memoryConsistencyMode != 1) {
                dropPartitionForStop(t);
                sched_yield();
                continue;
            }
            acquire(t);
            if (isOwner(t)) {
                __atomic_store_n(&owner_, 0, __ATOMIC_RELEASE);
                break;
            }
        }
        forkTookToken_ = true;
    }
    lockWaitLockAsStopped(t);
}

void ExclusiveExecutionToken::unlockAfterFork(ThreadContext*)
{
    SimpleSpinLock::unlock(&waitLock_);
    if (forkTookToken_) {
        forkTookToken_ = false;
        __atomic_store_n(&tokenWord_, 0, __ATOMIC_RELEASE);
    }
}
