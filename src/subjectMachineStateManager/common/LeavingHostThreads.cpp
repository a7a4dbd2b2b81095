// Host threads that are ending, awaited by a fork.
#include "subjectMachineStateManager/common/LeavingHostThreads.h"

#include "utility/Utility.h"

#include <errno.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

LeavingHostThreads leavingHostThreads;

bool LeavingHostThreads::threadOfThisProcessExists(uint32_t tid)
{
    // Signal 0 to the thread in this thread group only: a reused id elsewhere answers ESRCH.
    return syscall(SYS_tgkill, getpid(), pid_t(tid), 0) == 0 || errno != ESRCH;
}

void LeavingHostThreads::forgetGone()
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        if (threadExists(tids_[i]))
            tids_[kept++] = tids_[i];
    }
    count_ = kept;
}

void LeavingHostThreads::note(uint32_t tid)
{
    if (count_ == kSlots)
        forgetGone();
    if (count_ == kSlots) {
        // Every slot names a thread still ending: the oldest goes first.
        awaitAll();
    }
    tids_[count_++] = tid;
}

namespace {

void awaitWhileExists(bool (*exists)(uint32_t), uint32_t tid)
{
    const int64_t giveUp =
        Utility::monotonicNanoseconds() + LeavingHostThreads::kLongestWaitNanoseconds;
    while (exists(tid) && Utility::monotonicNanoseconds() < giveUp)
        sched_yield();
}

} // namespace

void LeavingHostThreads::awaitAll()
{
    for (uint32_t i = 0; i < count_; ++i)
        awaitWhileExists(threadExists, tids_[i]);
    count_ = 0;
}

void LeavingHostThreads::awaitGone(uint32_t tid)
{
    if (tid != 0)
        awaitWhileExists(&threadOfThisProcessExists, tid);
}
