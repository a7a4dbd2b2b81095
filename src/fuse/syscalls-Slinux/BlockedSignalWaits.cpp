// Set-aside of the signals a wait's mask blocks, and the time left of a resumed wait.
#include "fuse/syscalls-Slinux/BlockedSignalWaits.h"

#include "subjectMachineStateManager/common/BlockedPendingSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <errno.h>
#include <string.h>

namespace {

void parkedSet(ThreadContext* t, sigset_t* set)
{
    sigemptyset(set);
    t->heldSubjectSignals.addParkedTo(set);
}

bool sameSet(const sigset_t& a, const sigset_t& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

BlockedSignalWait::BlockedSignalWait(ThreadContext* t, const sigset_t& mask)
    : thread_(t), mask_(mask)
{
    parkedSet(t, &parkedBefore_);
}

BlockedSignalWait::BlockedSignalWait(ThreadContext* t, uint64_t subjectSet) : thread_(t)
{
    // i386 and PowerPC Linux number signals alike: bit b of the first word is signal b + 1.
    memset(&mask_, 0, sizeof mask_);
    unsigned long first = subjectSet;
    memcpy(&mask_, &first, sizeof first);
    parkedSet(t, &parkedBefore_);
}

bool BlockedSignalWait::goesOn(bool isError, uint64_t result)
{
    if (!isError || result != EINTR || thread_->restartSyscall != 0 || !preciseExceptionsEnabled)
        return false;
    const bool setAside = setAsideBlockedSignals(thread_, &mask_);
    if (thread_->signalPending != 0)
        return false;
    if (setAside)
        return true;
    // Set aside already by the host signal's own path, which parks a sent signal the subject
    // blocks.
    sigset_t now;
    parkedSet(thread_, &now);
    const bool grew = !sameSet(now, parkedBefore_);
    parkedBefore_ = now;
    return grew;
}

WaitDeadline::WaitDeadline(const struct timespec* relative) : has_(relative != nullptr), end_{}
{
    if (!has_)
        return;
    clock_gettime(CLOCK_MONOTONIC, &end_);
    end_.tv_sec += relative->tv_sec;
    end_.tv_nsec += relative->tv_nsec;
    while (end_.tv_nsec >= 1000000000L) {
        end_.tv_nsec -= 1000000000L;
        ++end_.tv_sec;
    }
}

struct timespec WaitDeadline::left() const
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec rest = {end_.tv_sec - now.tv_sec, end_.tv_nsec - now.tv_nsec};
    if (rest.tv_nsec < 0) {
        rest.tv_nsec += 1000000000L;
        --rest.tv_sec;
    }
    if (rest.tv_sec < 0)
        return {0, 0};
    return rest;
}

int32_t WaitDeadline::millisecondsLeft() const
{
    if (!has_)
        return -1;
    const struct timespec rest = left();
    const int64_t ms = int64_t(rest.tv_sec) * 1000 + (rest.tv_nsec + 999999) / 1000000;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}
