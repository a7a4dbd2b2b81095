// The file-size limit lifted around the translator's own writes (see OwnFileWrites.h).
#include "platform/OwnFileWrites.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One owner at a time; the owner's own nested writes (a report written while the log is
// written, a signal handler on the same thread) only count up.
int32_t ownerTid;
uint32_t depth;
bool lifted;
uint64_t programSoft;

int32_t selfTid()
{
    bool failed = false;
    return int32_t(rawHostSyscall(&failed, HOST_NR_gettid));
}

bool hostLimits(struct rlimit* limits)
{
    bool failed = false;
    rawHostSyscall(&failed, SYS_ugetrlimit, RLIMIT_FSIZE, reinterpret_cast<uint64_t>(limits));
    return !failed;
}

int setHostLimits(uint64_t soft, uint64_t hard)
{
    struct rlimit limits;
    limits.rlim_cur = rlim_t(soft);
    limits.rlim_max = rlim_t(hard);
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_setrlimit, RLIMIT_FSIZE, reinterpret_cast<uint64_t>(&limits));
    return failed ? int(result) : 0;
}

// An owner that is gone (the thread of a parent that forked this process while it wrote)
// leaves its lift behind: put the program's limit back.
bool ownerGone(int32_t owner)
{
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, HOST_NR_tgkill, uint64_t(getpid()), uint64_t(owner), 0);
    return failed && result == ESRCH;
}

// True when this thread holds the lock afresh (false: it held it already).
bool acquire(int32_t self)
{
    if (__atomic_load_n(&ownerTid, __ATOMIC_ACQUIRE) == self) {
        depth++;
        return false;
    }
    for (;;) {
        int32_t expected = 0;
        if (__atomic_compare_exchange_n(&ownerTid, &expected, self, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            break;
        if (expected != 0 && ownerGone(expected) &&
            __atomic_compare_exchange_n(&ownerTid, &expected, self, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            if (lifted) {
                struct rlimit limits;
                if (hostLimits(&limits))
                    setHostLimits(programSoft, limits.rlim_max);
                lifted = false;
            }
            break;
        }
        sched_yield();
    }
    depth = 1;
    return true;
}

void release()
{
    if (--depth == 0)
        __atomic_store_n(&ownerTid, 0, __ATOMIC_RELEASE);
}

} // namespace

OwnFileWrites::OwnFileWrites()
{
    if (!acquire(selfTid()))
        return;
    struct rlimit limits;
    if (hostLimits(&limits) && limits.rlim_cur != limits.rlim_max &&
        setHostLimits(limits.rlim_max, limits.rlim_max) == 0) {
        programSoft = limits.rlim_cur;
        lifted = true;
    }
}

OwnFileWrites::~OwnFileWrites()
{
    if (depth == 1 && lifted) {
        struct rlimit limits;
        if (hostLimits(&limits))
            setHostLimits(programSoft, limits.rlim_max);
        lifted = false;
    }
    release();
}

int OwnFileWrites::setProgramSoftLimit(uint64_t soft)
{
    const bool fresh = acquire(selfTid());
    int error = 0;
    struct rlimit limits;
    if (!hostLimits(&limits)) {
        error = EINVAL;
    } else if (!fresh && lifted) {
        // Inside this thread's own write: taken when the write ends.
        programSoft = soft;
    } else if (soft > uint64_t(limits.rlim_max)) {
        // A hard limit the program raised past the host's (root): the host's follows if it may.
        error = setHostLimits(soft, soft);
        if (error != 0)
            error = setHostLimits(limits.rlim_max, limits.rlim_max);
    } else {
        error = setHostLimits(soft, limits.rlim_max);
    }
    release();
    return error;
}

void OwnFileWrites::programLimits(uint64_t* soft, uint64_t* hard)
{
    const bool fresh = acquire(selfTid());
    struct rlimit limits;
    if (!hostLimits(&limits))
        limits.rlim_cur = limits.rlim_max = RLIM_INFINITY;
    *soft = lifted ? programSoft : uint64_t(limits.rlim_cur);
    *hard = uint64_t(limits.rlim_max);
    (void)fresh;
    release();
}
