// poll and ppoll (both widths): the subject's records become a host array for the wait and come
// back with the host's revents. A descriptor the program does not hold (the translator's own
// among them) is waited on as one that is not open, so the host answers POLLNVAL for it.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/BlockedSignalWaits.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/ParkedSignalfdSignals.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/WaitRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

namespace {

constexpr uint64_t kHostPoll = 167;
constexpr uint64_t kHostPpoll = 281;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t hostAddress(const void* record) { return reinterpret_cast<uint64_t>(record); }

// The host array of a wait, freed with it.
class PollArray {
public:
    PollArray() = default;
    PollArray(const PollArray&) = delete;
    PollArray& operator=(const PollArray&) = delete;
    ~PollArray()
    {
        free(records);
        free(subjectFds);
        free(keptReady);
    }

    // EFAULT when the subject's records are not all readable and writable, ENOMEM.
    int load(ThreadContext* t, uint32_t address, uint32_t count)
    {
        // No record is read at all: the kernel never looks at the address then.
        if (count != 0 &&
            !theFuse->validateSubjectRange(t, address, count * kPollRecordSize, true, true))
            return EFAULT;
        records = static_cast<struct pollfd*>(malloc(count ? count * sizeof *records : 1));
        subjectFds = static_cast<int*>(malloc(count ? count * sizeof *subjectFds : 1));
        if (records == nullptr || subjectFds == nullptr)
            return ENOMEM;
        loadPollRecords(address, count, records);
        this->count = count;
        for (uint32_t i = 0; i < count; ++i) {
            subjectFds[i] = records[i].fd;
            if (records[i].fd >= 0 && !isProgramDescriptor(t, records[i].fd))
                records[i].fd = kNeverOpen;
        }
        return 0;
    }

    // The records as the subject gave them, with the host's answers.
    void restoreDescriptors()
    {
        for (uint32_t i = 0; i < count; ++i)
            records[i].fd = subjectFds[i];
    }

    // Signalfds that read a signal the translator keeps (the host does not see it pending) are
    // ready whatever the host says; true when there is one, and the wait is then only a look.
    bool findKeptSignals(ThreadContext* t)
    {
        bool any = false;
        for (uint32_t i = 0; i < count; ++i) {
            if (records[i].fd < 0 || records[i].fd == kNeverOpen ||
                (records[i].events & POLLIN) == 0 ||
                !parkedSignalfdSignals::waiting(t, records[i].fd))
                continue;
            if (keptReady == nullptr)
                keptReady = static_cast<bool*>(calloc(count, sizeof *keptReady));
            if (keptReady == nullptr)
                return any;
            keptReady[i] = true;
            any = true;
        }
        return any;
    }

    // Adds the readiness findKeptSignals found to the host's answers; the new count of ready
    // records.
    uint64_t addKeptSignals(uint64_t ready)
    {
        for (uint32_t i = 0; keptReady != nullptr && i < count; ++i) {
            if (!keptReady[i])
                continue;
            if (records[i].revents == 0)
                ++ready;
            records[i].revents |= POLLIN;
        }
        return ready;
    }

    struct pollfd* records = nullptr;

private:
    // No process holds a descriptor this high.
    static constexpr int kNeverOpen = 0x7FFFFFFF;
    int* subjectFds = nullptr;
    bool* keptReady = nullptr;
    uint32_t count = 0;
};

// As the kernel, more records than the process may open descriptors is refused before any
// memory is taken for them.
bool tooManyRecords(uint32_t count) { return count > subjectOpenFileLimit(); }

} // namespace

SyscallReturn SyscallHandler::Linux_poll(ThreadContext* t, bool* isError)
{
    const uint32_t ufds = argument(t, 1);
    const uint32_t nfds = argument(t, 2);
    const uint64_t timeout = uint64_t(int64_t(int32_t(argument(t, 3))));
    if (tooManyRecords(nfds))
        return failSyscall(isError, EINVAL);
    uint64_t result = 0;
    if (ufds == 0 || nfds == 0) {
        interruptibleHostSyscall3(&result, isError, t, kHostPoll, 0, nfds, timeout);
        return SyscallReturn(result);
    }
    PollArray array;
    if (int error = array.load(t, ufds, nfds))
        return failSyscall(isError, error);
    const bool kept = array.findKeptSignals(t);
    interruptibleHostSyscall3(&result, isError, t, kHostPoll, hostAddress(array.records), nfds,
                              kept ? 0 : timeout);
    if (!*isError && !t->restartSyscall) {
        if (kept)
            result = array.addKeptSignals(result);
        array.restoreDescriptors();
        storePollRecords(ufds, nfds, array.records);
    }
    return SyscallReturn(result);
}

namespace {

SyscallReturn ppollInWidth(ThreadContext* t, bool* isError, TimeWidth width)
{
    const uint32_t ufds = argument(t, 1);
    const uint32_t nfds = argument(t, 2);
    const uint32_t tsp = argument(t, 3);
    const uint32_t sigmask = argument(t, 4);
    const uint32_t sigsetsize = argument(t, 5);
    if (tooManyRecords(nfds))
        return failSyscall(isError, EINVAL);
    int remembered = 0;
    PollArray array;
    if (ufds != 0) {
        int error = array.load(t, ufds, nfds);
        if (error == ENOMEM)
            return failSyscall(isError, error);
        remembered = error;
    }
    struct timespec timeout = {};
    if (tsp != 0) {
        if (theFuse->validateSubjectRange(t, tsp, timespecBytes(width), true, true))
            loadSubjectTimespec(tsp, width, &timeout);
        else
            remembered = EFAULT;
    }
    uint64_t subjectSet = 0;
    sigset_t hostSet;
    if (sigmask != 0) {
        if (!theFuse->validateSubjectRange(t, sigmask, kSubjectSignalSetSize, true, false))
            return failSyscall(isError, EFAULT);
        if (sigsetsize != kSubjectSignalSetSize)
            return failSyscall(isError, EINVAL);
        subjectSet = loadSubjectSignalSet(sigmask);
        hostWaitMask(t, subjectSet, &hostSet);
    }
    if (remembered != 0)
        return failSyscall(isError, remembered);
    if (sigmask != 0 && keptSignalEndsWait(t, subjectSet))
        return failSyscall(isError, EINTR);
    uint64_t result = 0;
    const bool kept = ufds != 0 && array.findKeptSignals(t);
    struct timespec look = {};
    BlockedSignalWait blocked(t, subjectSet);
    const WaitDeadline deadline(tsp != 0 ? &timeout : nullptr);
    for (;;) {
        *isError = false;
        interruptibleHostSyscall5(&result, isError, t, kHostPpoll,
                                  ufds ? hostAddress(array.records) : 0, nfds,
                                  kept ? hostAddress(&look) : tsp ? hostAddress(&timeout) : 0,
                                  sigmask ? hostAddress(&hostSet) : 0, kSubjectSignalSetSize);
        if (sigmask == 0 || !blocked.goesOn(*isError, result))
            break;
        if (tsp != 0)
            timeout = deadline.left();
    }
    if (!t->restartSyscall) {
        if (*isError && result != EINTR)
            return SyscallReturn(result);
        if (!*isError && ufds != 0 && nfds > 0) {
            if (kept)
                result = array.addKeptSignals(result);
            array.restoreDescriptors();
            storePollRecords(ufds, nfds, array.records);
        }
        if (tsp != 0)
            storeSubjectTimespec(tsp, width, timeout);
    }
    // Also when a pending signal stopped the call before it was made.
    if (*isError && result == EINTR && sigmask != 0)
        recordInterruptedWaitMask(t, subjectSet);
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::Linux_ppoll(ThreadContext* t, bool* isError)
{
    return ppollInWidth(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::Linux_ppoll_time64(ThreadContext* t, bool* isError)
{
    return ppollInWidth(t, isError, TimeWidth::kTime64);
}
