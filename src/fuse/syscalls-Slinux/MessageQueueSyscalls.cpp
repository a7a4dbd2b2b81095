// POSIX message queues and I/O priorities: the host kernel's own queues, with the x86 records
// converted and every queue descriptor entered in the process's descriptor table.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/MessageQueueFlags.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr uint64_t kHostMqOpen = 262;
constexpr uint64_t kHostMqUnlink = 263;
constexpr uint64_t kHostMqTimedsend = 264;
constexpr uint64_t kHostMqTimedreceive = 265;
constexpr uint64_t kHostMqNotify = 266;
constexpr uint64_t kHostMqGetsetattr = 267;
constexpr uint64_t kHostIoprioSet = 273;
constexpr uint64_t kHostIoprioGet = 274;

constexpr int32_t kQueueDescriptorType = 2;
constexpr uint32_t kAttrSize = 32;
constexpr uint32_t kSigeventSize = 12;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}
uint64_t wide(uint32_t value) { return uint64_t(int64_t(int32_t(value))); }
uint64_t hostAddress(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A subject address where the host finds its byte: in the window of its page.
uint64_t hostAddressOf(uint32_t address)
{
    typedef MultiRangePosixMemoryMapper Mapper;
    const uint32_t range = Mapper::getPageRange(address);
    return Mapper::hostAddressIn(range == Mapper::kUnmappedRange ? 0 : range, address);
}

struct HostAttr {
    int64_t flags, maxmsg, msgsize, curmsgs;
    int64_t reserved[4];
};

// The open flags whose x86 and PowerPC numbers differ; the others keep theirs.
struct FlagPair {
    uint32_t subject;
    uint32_t host;
};
constexpr FlagPair kMovedFlags[] = {
    {0x4000, 0x20000},   // O_DIRECT
    {0x8000, 0x10000},   // O_LARGEFILE
    {0x10000, 0x4000},   // O_DIRECTORY
    {0x20000, 0x8000},   // O_NOFOLLOW
};
constexpr uint32_t kKeptFlags = 0x1 | 0x2 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 |
                                0x1000 | 0x2000 | 0x40000;

// What Linux answers about the descriptor before it touches a message: EBADF for one that is
// not a queue open for the direction, EMSGSIZE for a length that does not suit the queue's
// message size; 0 when the call may go on.
// EBADF unless the program's descriptor is a queue; its attributes into *attr.
int queueError(ThreadContext* t, uint32_t fd, HostAttr* attr)
{
    if (!subjectHoldsDescriptor(t, int(fd)))
        return EBADF;
    bool failed = false;
    const uint64_t answer =
        rawHostSyscall(&failed, kHostMqGetsetattr, wide(fd), 0, hostAddress(attr));
    return failed ? int(answer) : 0;
}

int queueRefusal(ThreadContext* t, uint32_t fd, bool sending, uint32_t length)
{
    HostAttr attr = {};
    if (int error = queueError(t, fd, &attr))
        return error;
    bool failed = false;
    const uint64_t mode = rawHostSyscall(&failed, SYS_fcntl, wide(fd), F_GETFL);
    if (failed)
        return int(mode);
    const uint64_t access = mode & O_ACCMODE;
    if (access != O_RDWR && access != uint64_t(sending ? O_WRONLY : O_RDONLY))
        return EBADF;
    const bool fits = sending ? int64_t(length) <= attr.msgsize : int64_t(length) >= attr.msgsize;
    return fits ? 0 : EMSGSIZE;
}

}  // namespace

uint32_t hostQueueFlags(uint32_t flags)
{
    uint32_t host = flags & kKeptFlags;
    for (const FlagPair& pair : kMovedFlags)
        if (flags & pair.subject)
            host |= pair.host;
    return host;
}

namespace {

// A queue name as the host takes it: the host copy follows a '/', because an emulated host may
// read the name from the byte before the pointer (the C library's name + 1).
class QueueName {
public:
    int read(ThreadContext* t, uint32_t address)
    {
        int error = argument_.read(t, address);
        if (error != 0)
            return error;
        buffer_[0] = '/';
        strcpy(buffer_ + 1, argument_.text());
        return 0;
    }
    const char* text() const { return buffer_ + 1; }

private:
    SubjectPathArgument argument_;
    char buffer_[SubjectPathArgument::kCopyLimit + 1];
};

void loadAttr(uint32_t address, HostAttr* host)
{
    *host = HostAttr();
    host->flags = loadSubjectU32(address);
    host->maxmsg = int32_t(loadSubjectU32(address + 4));
    host->msgsize = int32_t(loadSubjectU32(address + 8));
    host->curmsgs = int32_t(loadSubjectU32(address + 12));
}

void storeAttr(uint32_t address, const HostAttr& host)
{
    storeSubjectU32(address, uint32_t(host.flags));
    storeSubjectU32(address + 4, uint32_t(host.maxmsg));
    storeSubjectU32(address + 8, uint32_t(host.msgsize));
    storeSubjectU32(address + 12, uint32_t(host.curmsgs));
    for (uint32_t i = 0; i < 4; ++i)
        storeSubjectU32(address + 16 + 4 * i, 0);
}

// 0 with the timeout converted (or none), or EFAULT.
int loadTimeout(ThreadContext* t, uint32_t address, TimeWidth width, struct timespec* host)
{
    return address != 0 ? readSubjectTimespec(t, address, width, host) : 0;
}

// A send may wait for room: it is made through the interruptible wrapper.
SyscallReturn sendInWidth(ThreadContext* t, bool* isError, TimeWidth width)
{
    const uint32_t fd = argument(t, 1);
    const uint32_t message = argument(t, 2);
    const uint32_t length = argument(t, 3);
    const uint32_t priority = argument(t, 4);
    const uint32_t timeout = argument(t, 5);
    constexpr uint32_t kPriorities = 32768;
    // As the kernel: the time limit, the priority, the queue, then the message.
    struct timespec limit = {};
    if (int error = loadTimeout(t, timeout, width, &limit))
        return failSyscall(isError, error);
    if (priority >= kPriorities)
        return failSyscall(isError, EINVAL);
    if (int error = queueRefusal(t, fd, true, length))
        return failSyscall(isError, error);
    if (length != 0 && !theFuse->validateSubjectRange(t, message, length, true, false))
        return failSyscall(isError, EFAULT);
    // A copy: the pages of the message need not lie in one host window.
    uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (copy == nullptr)
        return failSyscall(isError, ENOMEM);
    copySubjectToTarget(message, copy, length);
    uint64_t result = 0;
    interruptibleHostSyscall5(&result, isError, t, kHostMqTimedsend, wide(fd), hostAddress(copy),
                              length, priority, timeout != 0 ? hostAddress(&limit) : 0);
    free(copy);
    return SyscallReturn(result);
}

SyscallReturn receiveInWidth(ThreadContext* t, bool* isError, TimeWidth width)
{
    const uint32_t fd = argument(t, 1);
    const uint32_t message = argument(t, 2);
    const uint32_t length = argument(t, 3);
    const uint32_t priorityAddress = argument(t, 4);
    const uint32_t timeout = argument(t, 5);
    // As the kernel: the time limit, then the queue, then the buffers.
    struct timespec limit = {};
    if (int error = loadTimeout(t, timeout, width, &limit))
        return failSyscall(isError, error);
    if (int error = queueRefusal(t, fd, false, length))
        return failSyscall(isError, error);
    if (!theFuse->validateSubjectRange(t, message, length, false, true))
        return failSyscall(isError, EFAULT);
    if (priorityAddress != 0 && !theFuse->validateSubjectRange(t, priorityAddress, 4, false, true))
        return failSyscall(isError, EFAULT);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (buffer == nullptr)
        return failSyscall(isError, ENOMEM);
    uint32_t priority = 0;
    uint64_t result = 0;
    interruptibleHostSyscall5(&result, isError, t, kHostMqTimedreceive, wide(fd),
                              hostAddress(buffer), length,
                              priorityAddress != 0 ? hostAddress(&priority) : 0,
                              timeout != 0 ? hostAddress(&limit) : 0);
    if (!*isError && !t->restartSyscall) {
        copyTargetToSubject(buffer, message, uint32_t(result));
        if (priorityAddress != 0)
            storeSubjectU32(priorityAddress, priority);
    }
    free(buffer);
    return SyscallReturn(result);
}

}  // namespace

SyscallReturn SyscallHandler::mq_open(ThreadContext* t, bool* isError)
{
    const uint32_t name = argument(t, 1);
    const uint32_t flags = argument(t, 2);
    const uint32_t mode = argument(t, 3);
    const uint32_t attr = argument(t, 4);
    HostAttr hostAttr;
    if (attr != 0) {
        if (!theFuse->validateSubjectRange(t, attr, kAttrSize, true, false))
            return failSyscall(isError, EFAULT);
        loadAttr(attr, &hostAttr);
    }
    QueueName queue;
    if (int error = queue.read(t, name))
        return failSyscall(isError, error);
    const SyscallReturn fd = SyscallReturn(
        rawHostSyscall(isError, kHostMqOpen, hostAddress(queue.text()), hostQueueFlags(flags),
                       mode, attr != 0 ? hostAddress(&hostAttr) : 0));
    if (*isError)
        return fd;
    if (int error = recordNewDescriptor(t, fd, kQueueDescriptorType, queue.text()))
        return failSyscall(isError, error);
    return fd;
}

SyscallReturn SyscallHandler::mq_unlink(ThreadContext* t, bool* isError)
{
    QueueName queue;
    if (int error = queue.read(t, argument(t, 1)))
        return failSyscall(isError, error);
    return SyscallReturn(rawHostSyscall(isError, kHostMqUnlink, hostAddress(queue.text())));
}

SyscallReturn SyscallHandler::mq_timedsend(ThreadContext* t, bool* isError)
{
    return sendInWidth(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::mq_timedsend_time64(ThreadContext* t, bool* isError)
{
    return sendInWidth(t, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::mq_timedreceive(ThreadContext* t, bool* isError)
{
    return receiveInWidth(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::mq_timedreceive_time64(ThreadContext* t, bool* isError)
{
    return receiveInWidth(t, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::mq_notify(ThreadContext* t, bool* isError)
{
    const uint32_t fd = argument(t, 1);
    const uint32_t event = argument(t, 2);
    // The host's sigevent: value, signal number, notify kind, then the kind's own fields.
    struct HostSigevent {
        uint64_t value;
        int32_t signal;
        int32_t notify;
        uint8_t rest[48];
    } host = {};
    if (event != 0) {
        if (!theFuse->validateSubjectRange(t, event, kSigeventSize, true, false))
            return failSyscall(isError, EFAULT);
        const uint32_t value = loadSubjectU32(event);
        const int32_t signal = int32_t(loadSubjectU32(event + 4));
        host.notify = int32_t(loadSubjectU32(event + 8));
        switch (host.notify) {
        case 0:  // SIGEV_SIGNAL
            host.value = uint64_t(value) << 32;  // the int in the union's first four bytes
            host.signal = signal;
            break;
        case 1:  // SIGEV_NONE
            break;
        case 2:  // SIGEV_THREAD: the signal field carries the notification socket
            if (descriptorEntries::typeOf(t, signal) == -1)
                return failSyscall(isError, EBADF);
            host.value = hostAddressOf(value);
            host.signal = signal;
            break;
        default:
            return failSyscall(isError, EINVAL);
        }
    }
    HostAttr attr = {};
    if (int error = queueError(t, fd, &attr))
        return failSyscall(isError, error);
    return SyscallReturn(rawHostSyscall(isError, kHostMqNotify, wide(fd),
                                        event != 0 ? hostAddress(&host) : 0));
}

SyscallReturn SyscallHandler::mq_getsetattr(ThreadContext* t, bool* isError)
{
    const uint32_t fd = argument(t, 1);
    const uint32_t newAttr = argument(t, 2);
    const uint32_t oldAttr = argument(t, 3);
    HostAttr hostNew;
    HostAttr hostOld = {};
    // As the kernel: the new record is read, its flags judged, the queue found and changed;
    // only then is the old record stored.
    if (newAttr != 0) {
        if (!theFuse->validateSubjectRange(t, newAttr, kAttrSize, true, false))
            return failSyscall(isError, EFAULT);
        loadAttr(newAttr, &hostNew);
        if ((hostNew.flags & ~int64_t(O_NONBLOCK)) != 0)
            return failSyscall(isError, EINVAL);
    }
    if (!subjectHoldsDescriptor(t, int(fd)))
        return failSyscall(isError, EBADF);
    const SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, kHostMqGetsetattr, wide(fd), newAttr ? hostAddress(&hostNew) : 0,
                       hostAddress(&hostOld)));
    if (*isError || oldAttr == 0)
        return result;
    if (!theFuse->validateSubjectRange(t, oldAttr, kAttrSize, false, true))
        return failSyscall(isError, EFAULT);
    storeAttr(oldAttr, hostOld);
    return result;
}

namespace {

// IOPRIO_WHO_PROCESS names a thread.
bool namesTranslatorThread(ThreadContext* t)
{
    return argument(t, 1) == 1 && isTranslatorOwnThread(int32_t(argument(t, 2)));
}

}  // namespace

SyscallReturn SyscallHandler::ioprio_set(ThreadContext* t, bool* isError)
{
    if (namesTranslatorThread(t))
        return failSyscall(isError, ESRCH);
    return SyscallReturn(rawHostSyscall(isError, kHostIoprioSet, wide(argument(t, 1)),
                                        wide(argument(t, 2)), wide(argument(t, 3))));
}

SyscallReturn SyscallHandler::ioprio_get(ThreadContext* t, bool* isError)
{
    if (namesTranslatorThread(t))
        return failSyscall(isError, ESRCH);
    return SyscallReturn(
        rawHostSyscall(isError, kHostIoprioGet, wide(argument(t, 1)), wide(argument(t, 2))));
}
