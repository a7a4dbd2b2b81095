// epoll: the host's own instances and interest lists. The x86 event record is packed (events,
// then the 8 data bytes at offset 4); the host's pads the data to offset 8. The data bytes are
// the subject's and travel unchanged both ways.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/BlockedSignalWaits.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/ParkedSignalfdSignals.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/WaitRecords.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint64_t kHostEpollCreate = 236;
constexpr uint64_t kHostEpollCtl = 237;
constexpr uint64_t kHostEpollWait = 238;
constexpr uint64_t kHostEpollPwait = 303;
constexpr uint64_t kHostEpollCreate1 = 315;

constexpr uint32_t kSubjectEventSize = 12;
// EPOLL_CLOEXEC: the same value on both sides.
constexpr uint32_t kEpollCloexec = 0x80000;
// The kernel's bound on maxevents for 12-byte records; the host array itself is capped, and
// ready events beyond it wait for the next call.
constexpr int32_t kMaxEvents = 0x7FFFFFFF / 12;
constexpr int32_t kHostArrayLimit = 1024;

enum : uint32_t { kDel = 2 };

struct HostEvent {
    uint32_t events;
    uint32_t padding;
    uint8_t data[8];
};
static_assert(sizeof(HostEvent) == 16, "the host's epoll_event");

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}
uint64_t wide(uint32_t value) { return uint64_t(int64_t(int32_t(value))); }

SyscallReturn registerInstance(ThreadContext* t, bool* isError, SyscallReturn fd)
{
    if (*isError)
        return fd;
    char name[BaseFuse::kPathBufferSize];
    getNameFromAnonymousDescriptor(fd, name, sizeof name);
    if (int error = recordNewDescriptor(t, fd, FD_TYPE_ANONYMOUS_INODE, name))
        return failSyscall(isError, error);
    return fd;
}

}  // namespace

SyscallReturn SyscallHandler::Linux_epoll_create(ThreadContext* t, bool* isError)
{
    const SyscallReturn fd =
        SyscallReturn(rawHostSyscall(isError, kHostEpollCreate, wide(argument(t, 1))));
    return registerInstance(t, isError, fd);
}

SyscallReturn SyscallHandler::epoll_create1(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 1);
    if (flags & ~kEpollCloexec)
        return failSyscall(isError, EINVAL);
    const SyscallReturn fd = SyscallReturn(rawHostSyscall(isError, kHostEpollCreate1, flags));
    return registerInstance(t, isError, fd);
}

SyscallReturn SyscallHandler::Linux_epoll_ctl(ThreadContext* t, bool* isError)
{
    const uint32_t epfd = argument(t, 1);
    const uint32_t op = argument(t, 2);
    const uint32_t fd = argument(t, 3);
    const uint32_t event = argument(t, 4);
    // An unknown operation goes to the host as well: the kernel judges the event, both
    // descriptors and whether the file can be watched (EPERM) before the operation (EINVAL).
    HostEvent host = {};
    if (op != kDel) {
        if (!theFuse->validateSubjectRange(t, event, kSubjectEventSize, true, false))
            return failSyscall(isError, EFAULT);
        host.events = loadSubjectU32(event);
        copySubjectToTarget(event + 4, host.data, sizeof host.data);
    }
    // The subject reaches only descriptors it holds, never the translator's own; as the
    // kernel, after the event.
    if (!isProgramDescriptor(t, int(epfd)) || !isProgramDescriptor(t, int(fd)) ||
        descriptorEntries::typeOf(t, int(fd)) == FD_TYPE_UNKNOWN)
        return failSyscall(isError, EBADF);
    return SyscallReturn(rawHostSyscall(isError, kHostEpollCtl, wide(epfd), op, wide(fd),
                                        op != kDel ? reinterpret_cast<uint64_t>(&host) : 0));
}

namespace {

constexpr size_t kKeptLimit = 16;
constexpr uint32_t kEpollIn = 1;

// Adds readiness for reading to the host's events for those kept signals make ready; the new
// count.
uint64_t addKeptEvents(HostEvent* host, uint64_t ready, int32_t room, const uint64_t* data,
                       size_t kept)
{
    for (size_t k = 0; k < kept; ++k) {
        uint8_t bytes[sizeof host->data];
        memcpy(bytes, &data[k], sizeof bytes);
        uint64_t i = 0;
        while (i < ready && memcmp(host[i].data, bytes, sizeof bytes) != 0)
            ++i;
        if (i == ready) {
            if (ready == uint64_t(room))
                continue;
            memset(&host[ready], 0, sizeof host[ready]);
            memcpy(host[ready].data, bytes, sizeof bytes);
            ++ready;
        }
        host[i].events |= kEpollIn;
    }
    return ready;
}

// epoll_wait and epoll_pwait: a wait that may last, through the interruptible wrapper, never
// restarted after a handler. The kernel's order of checks: the mask, the count, the array,
// then the descriptor. With a mask, the thread waits under it as under ppoll's.
SyscallReturn waitForEvents(ThreadContext* t, bool* isError, uint32_t epfd, uint32_t events,
                            int32_t maxevents, int32_t timeout, uint32_t sigmask,
                            uint32_t sigsetsize)
{
    uint64_t subjectSet = 0;
    sigset_t hostSet;
    if (sigmask != 0) {
        if (sigsetsize != kSubjectSignalSetSize)
            return failSyscall(isError, EINVAL);
        if (!theFuse->validateSubjectRange(t, sigmask, kSubjectSignalSetSize, true, false))
            return failSyscall(isError, EFAULT);
        subjectSet = loadSubjectSignalSet(sigmask);
        hostWaitMask(t, subjectSet, &hostSet);
    }
    if (maxevents <= 0 || maxevents > kMaxEvents)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, events, uint32_t(maxevents) * kSubjectEventSize, false,
                                       true))
        return failSyscall(isError, EFAULT);
    if (!isProgramDescriptor(t, int(epfd)))
        return failSyscall(isError, EBADF);
    if (sigmask != 0 && keptSignalEndsWait(t, subjectSet))
        return failSyscall(isError, EINTR);
    const int32_t count = maxevents < kHostArrayLimit ? maxevents : kHostArrayLimit;
    HostEvent* host = static_cast<HostEvent*>(calloc(size_t(count), sizeof(HostEvent)));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    // Signalfds that read a kept signal (the host does not see it pending) are ready whatever
    // the host says, and the wait is then only a look.
    uint64_t keptData[kKeptLimit];
    const size_t kept =
        parkedSignalfdSignals::readyInEpoll(t, int(epfd), keptData, size_t(count) < kKeptLimit
                                                                        ? size_t(count)
                                                                        : kKeptLimit);
    if (kept != 0)
        timeout = 0;
    uint64_t result = 0;
    if (sigmask != 0) {
        BlockedSignalWait blocked(t, subjectSet);
        const struct timespec relative = {timeout / 1000, (timeout % 1000) * 1000000L};
        const WaitDeadline deadline(timeout >= 0 ? &relative : nullptr);
        do {
            *isError = false;
            interruptibleHostSyscall6(&result, isError, t, kHostEpollPwait, wide(epfd),
                                      reinterpret_cast<uint64_t>(host), uint64_t(count),
                                      uint64_t(int64_t(timeout)),
                                      reinterpret_cast<uint64_t>(&hostSet), kSubjectSignalSetSize);
            timeout = deadline.millisecondsLeft();
        } while (blocked.goesOn(*isError, result));
    } else
        interruptibleHostSyscall4(&result, isError, t, kHostEpollWait, wide(epfd),
                                  reinterpret_cast<uint64_t>(host), uint64_t(count),
                                  uint64_t(int64_t(timeout)));
    if (!*isError && !t->restartSyscall) {
        result = addKeptEvents(host, result, count, keptData, kept);
        for (uint32_t i = 0; i < uint32_t(result); ++i) {
            storeSubjectU32(events + kSubjectEventSize * i, host[i].events);
            copyTargetToSubject(host[i].data, events + kSubjectEventSize * i + 4,
                                sizeof host[i].data);
        }
    }
    free(host);
    // Also when a pending signal stopped the call before it was made.
    if (*isError && result == EINTR && sigmask != 0)
        recordInterruptedWaitMask(t, subjectSet);
    return SyscallReturn(result);
}

}  // namespace

SyscallReturn SyscallHandler::Linux_epoll_wait(ThreadContext* t, bool* isError)
{
    return waitForEvents(t, isError, argument(t, 1), argument(t, 2), int32_t(argument(t, 3)),
                         int32_t(argument(t, 4)), 0, 0);
}

SyscallReturn SyscallHandler::epoll_pwait(ThreadContext* t, bool* isError)
{
    return waitForEvents(t, isError, argument(t, 1), argument(t, 2), int32_t(argument(t, 3)),
                         int32_t(argument(t, 4)), argument(t, 5), argument(t, 6));
}
