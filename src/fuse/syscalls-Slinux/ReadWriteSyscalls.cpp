// read, write, readv, writev, pread64, pwrite64, preadv and pwritev: the bytes move between
// subject memory and the descriptor unchanged, in place or through staging buffers, by the
// descriptor's kind or by an interruptible host call.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/uio.h>

namespace {

// As Linux's UIO_MAXIOV.
constexpr int32_t kMaxIovecCount = 1024;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

SyscallReturn hostCall3(ThreadContext* t, bool* isError, uint64_t number, int fd,
                        const void* buffer, uint64_t count)
{
    uint64_t result = 0;
    interruptibleHostSyscall3(&result, isError, t, number, uint64_t(int64_t(fd)), word(buffer),
                              count);
    return SyscallReturn(result);
}

// Linux looks at the descriptor before the buffer; a host that checks the buffer first (qemu
// does) would answer EFAULT for a bad descriptor too.
bool isOpenDescriptor(int fd)
{
    bool isError = false;
    rawHostSyscall(&isError, SYS_fcntl, uint64_t(int64_t(fd)), F_GETFD);
    return !isError;
}

// Linux refuses a descriptor not open for the direction (or an O_PATH one) before it looks at
// the buffer.
bool openFor(int fd, bool writing)
{
    bool isError = false;
    const uint64_t flags = rawHostSyscall(&isError, SYS_fcntl, uint64_t(int64_t(fd)), F_GETFL);
    if (isError || (flags & O_PATH) != 0)
        return false;
    const uint64_t mode = flags & O_ACCMODE;
    return mode == O_RDWR || mode == (writing ? O_WRONLY : O_RDONLY);
}

// The bytes from `address` up to the first page the call may not use, at most `count`: Linux
// copies up to that page and answers the partial count.
uint32_t usablePrefix(ThreadContext* t, uint32_t address, uint32_t count, bool writing)
{
    return theFuse->usableSubjectPrefix(t, address, count, !writing, writing);
}

// /dev/null and /dev/zero take a write without looking at the buffer: Linux answers the whole
// count whatever memory it names.
bool discardsWrites(int fd)
{
    struct stat status;
    bool failed = false;
    rawHostSyscall(&failed, SYS_fstat, uint64_t(int64_t(fd)), word(&status));
    return !failed && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
           (minor(status.st_rdev) == 3 || minor(status.st_rdev) == 5);
}

SyscallReturn badDescriptor(bool* isError)
{
    *isError = true;
    return EBADF;
}

SyscallReturn fault(bool* isError)
{
    *isError = true;
    return EFAULT;
}

SyscallReturn failWithErrno(bool* isError, int error)
{
    *isError = true;
    return error;
}

// Linux refuses a positional transfer on a descriptor that cannot seek (a pipe, a socket)
// before it looks at the buffer or the vector (ESPIPE before EFAULT or EINVAL): an empty
// positional read on the host asks, whichever way the descriptor is open.
bool refusesPositional(int fd)
{
    unsigned char unused;
    struct iovec empty = {&unused, 0};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_preadv, uint64_t(int64_t(fd)), word(&empty), 1, 0, 0);
    return failed && result == ESPIPE;
}

int64_t joinedOffset(ThreadContext* t)
{
    return int64_t((uint64_t(argument(t, 5)) << 32) | argument(t, 4));
}

// A read into a buffer of which no byte can be written: Linux answers 0 where the read finds
// the end (nothing is copied), EFAULT where bytes are there to copy (none is consumed), and
// waits for one or the other first as the read itself would. The probe consumes nothing.
SyscallReturn readIntoNothing(ThreadContext* t, bool* isError, int fd, bool positional,
                              int64_t offset)
{
    const uint64_t descriptor = uint64_t(int64_t(fd));
    bool failed = false;
    const uint64_t position = rawHostSyscall(&failed, SYS_lseek, descriptor, 0, SEEK_CUR);
    unsigned char probe = 0;
    if (positional || !failed) {
        const uint64_t got = interruptibleHostPread64(t, isError, fd, &probe, 1,
                                                      positional ? offset : int64_t(position));
        if (*isError)
            return SyscallReturn(got);
        return got == 0 ? SyscallReturn(0) : fault(isError);
    }
    failed = false;
    const uint64_t flags = rawHostSyscall(&failed, SYS_fcntl, descriptor, F_GETFL);
    struct pollfd wanted = {fd, POLLIN, 0};
    uint64_t ready = 0;
    interruptibleHostSyscall3(&ready, isError, t, SYS_poll, word(&wanted), 1,
                              !failed && (flags & O_NONBLOCK) != 0 ? 0 : uint64_t(int64_t(-1)));
    if (*isError)
        return SyscallReturn(ready);
    if (ready == 0)
        return failWithErrno(isError, EAGAIN);
    failed = false;
    const uint64_t peeked = rawHostSyscall(&failed, SYS_recvfrom, descriptor, word(&probe), 1,
                                           MSG_PEEK | MSG_DONTWAIT, 0, 0);
    if (!failed)
        return peeked == 0 ? SyscallReturn(0) : fault(isError);
    if (peeked != ENOTSOCK)
        return failWithErrno(isError, int(peeked));
    int waiting = 0;
    failed = false;
    rawHostSyscall(&failed, SYS_ioctl, descriptor, FIONREAD, word(&waiting));
    if (!failed && waiting == 0 && (wanted.revents & (POLLHUP | POLLIN)) != 0 &&
        (wanted.revents & POLLERR) == 0)
        return SyscallReturn(0);
    return fault(isError);
}

// A pipe or a stream socket copies whole buffers of its queue (a pipe buffer, a segment), so a
// read whose buffer turns unwritable inside the queued bytes answers EFAULT and leaves them
// queued; a datagram that does not fit is dropped with EFAULT, as Linux drops it after the
// failed copy. The queue shows only its length: bytes beyond the usable part of the buffer
// count as such a fault, and nothing is consumed that the program would not get. False when
// the read goes on with the usable part.
bool queueOverrunsBuffer(ThreadContext* t, bool* isError, int fd, uint32_t usable,
                         SyscallReturn* answer)
{
    const uint64_t descriptor = uint64_t(int64_t(fd));
    struct stat status;
    bool failed = false;
    rawHostSyscall(&failed, SYS_fstat, descriptor, word(&status));
    if (failed || (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)))
        return false;
    int type = SOCK_STREAM;
    if (S_ISSOCK(status.st_mode)) {
        socklen_t size = sizeof type;
        rawHostSyscall(&failed, SYS_getsockopt, descriptor, SOL_SOCKET, SO_TYPE, word(&type),
                       word(&size));
        if (failed)
            return false;
    }
    // Wait as the read itself would, for bytes or the end.
    const uint64_t flags = rawHostSyscall(&failed, SYS_fcntl, descriptor, F_GETFL);
    struct pollfd wanted = {fd, POLLIN, 0};
    uint64_t ready = 0;
    interruptibleHostSyscall3(&ready, isError, t, SYS_poll, word(&wanted), 1,
                              !failed && (flags & O_NONBLOCK) != 0 ? 0 : uint64_t(int64_t(-1)));
    if (*isError) {
        *answer = SyscallReturn(ready);
        return true;
    }
    if (ready == 0) {
        *answer = failWithErrno(isError, EAGAIN);
        return true;
    }
    int queued = 0;
    failed = false;
    rawHostSyscall(&failed, SYS_ioctl, descriptor, FIONREAD, word(&queued));
    if (failed || queued < 0 || uint32_t(queued) <= usable)
        return false;
    if (type != SOCK_STREAM) {
        unsigned char dropped;
        rawHostSyscall(&failed, SYS_recvfrom, descriptor, word(&dropped), 1, MSG_DONTWAIT, 0, 0);
    }
    *answer = fault(isError);
    return true;
}

// An eventfd counter and a timerfd's expiry count are taken before Linux copies them out, so a
// read into a buffer it cannot fill still waits and takes the value (a count too small for it
// answers EINVAL before the buffer is looked at). Then eventfd answers EFAULT; timerfd gives
// the bytes that fit before the page and their count (EFAULT when none fit).
bool consumesBeforeCopy(ThreadContext* t, int fd)
{
    const int32_t code = descriptorEntries::typeOf(t, fd);
    return code == kEventfdDescriptorType || code == kTimerfdDescriptorType;
}

SyscallReturn readRecordThenFault(ThreadContext* t, bool* isError, SpecialFileMethod method,
                                  int fd, uint32_t address, uint32_t count)
{
    uint64_t record = 0;
    const SyscallReturn result =
        asFileOperation<FILE_READ>(method)(t, isError, fd, &record, count < 8 ? count : 8);
    if (*isError || t->restartSyscall != 0)
        return result;
    const uint32_t fits = descriptorEntries::typeOf(t, fd) == kTimerfdDescriptorType
                              ? usablePrefix(t, address, 8, true)
                              : 0;
    if (fits == 0)
        return fault(isError);
    copyTargetToSubject(&record, address, fits);
    return SyscallReturn(fits);
}

// The host fills the buffer: `positional` selects pread64.
SyscallReturn readInto(ThreadContext* t, bool* isError, bool positional)
{
    const int fd = int(argument(t, 1));
    const uint32_t address = argument(t, 2);
    const uint32_t count = argument(t, 3);
    const int64_t offset = positional ? joinedOffset(t) : 0;
    // As the kernel: a negative offset before the descriptor and the buffer.
    if (offset < 0)
        return failWithErrno(isError, EINVAL);
    // Not writable throughout: the host answers for the subject's own address (EFAULT, or
    // EBADF for a bad descriptor), and nothing is staged that could not be copied back.
    const FileSyscallType slot = positional ? FILE_PREAD64 : FILE_READ;
    uint32_t length = count;
    if (!theFuse->validateSubjectRange(t, address, count, false, true)) {
        if (!isOpenDescriptor(fd) || !openFor(fd, false))
            return badDescriptor(isError);
        // A kind that serves its own bytes must not have the host's read the file behind it;
        // one that serves text fills the part that can be written, as Linux's files do.
        if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd)) {
            if (!positional && consumesBeforeCopy(t, fd))
                return readRecordThenFault(t, isError, method, fd, address, count);
            length = descriptorReadsAsText(t, fd) ? usablePrefix(t, address, count, true) : 0;
            if (length == 0)
                return fault(isError);
        } else {
            if (positional && refusesPositional(fd))
                return failWithErrno(isError, ESPIPE);
            if (count == 0) {
                void* direct = subjectToHostAddress(t, address);
                if (positional)
                    return SyscallReturn(
                        interruptibleHostPread64(t, isError, fd, direct, 0, offset));
                return hostCall3(t, isError, SYS_read, fd, direct, 0);
            }
            // The host would refuse the whole buffer at once (qemu checks it up front): the
            // part that can be written is read into, as Linux fills a buffer up to its first
            // bad page.
            length = usablePrefix(t, address, count, true);
            if (length == 0)
                return readIntoNothing(t, isError, fd, positional, offset);
            SyscallReturn answer = 0;
            if (!positional && queueOverrunsBuffer(t, isError, fd, length, &answer))
                return answer;
        }
    }
    unsigned char* buffer = allocateTargetIoBuffer(t, address, length);
    if (buffer == nullptr)
        return failWithErrno(isError, ENOMEM);
    SyscallReturn result;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd)) {
        result = positional ? asFileOperation<FILE_PREAD64>(method)(t, isError, fd, buffer,
                                                                    length, offset)
                            : asFileOperation<FILE_READ>(method)(t, isError, fd, buffer, length);
    } else if (positional) {
        result = SyscallReturn(interruptibleHostPread64(t, isError, fd, buffer, length, offset));
    } else {
        result = hostCall3(t, isError, SYS_read, fd, buffer, length);
    }
    const int32_t reached =
        copyTargetIoBufferToSubject(t, buffer, address, int32_t(result), isError);
    if (*isError || reached == int32_t(result))
        return result;
    return SyscallReturn(answerPartialCopy(uint64_t(reached), uint64_t(result)));
}

SyscallReturn writeFrom(ThreadContext* t, bool* isError, bool positional)
{
    const int fd = int(argument(t, 1));
    const uint32_t address = argument(t, 2);
    const uint32_t count = argument(t, 3);
    const int64_t offset = positional ? joinedOffset(t) : 0;
    if (offset < 0)
        return failWithErrno(isError, EINVAL);
    const FileSyscallType slot = positional ? FILE_PWRITE64 : FILE_WRITE;
    uint32_t wanted = count;
    if (!theFuse->validateSubjectRange(t, address, count, true, false)) {
        if (!isOpenDescriptor(fd) || !openFor(fd, true))
            return badDescriptor(isError);
        // A partial host write would reach the file behind a kind that keeps its own text.
        if (getSpecialFileMethodForDescriptor(t, slot, fd) != nullptr)
            return fault(isError);
        if (positional && refusesPositional(fd))
            return failWithErrno(isError, ESPIPE);
        if (discardsWrites(fd))
            return SyscallReturn(count > 0x7ffff000u ? 0x7ffff000u : count);
        if (count == 0) {
            const void* direct = subjectToHostAddress(t, address);
            if (positional)
                return SyscallReturn(interruptibleHostPwrite64(t, isError, fd, direct, 0, offset));
            return hostCall3(t, isError, SYS_write, fd, direct, 0);
        }
        // Linux writes the bytes before the first page it cannot read and answers their count;
        // a pipe or socket takes whole pages of the buffer only.
        wanted = usablePrefix(t, address, count, false);
        bool unseekable = false;
        rawHostSyscall(&unseekable, SYS_lseek, uint64_t(int64_t(fd)), 0, SEEK_CUR);
        if (unseekable && !positional)
            wanted &= ~uint32_t(0xfff);
        if (wanted == 0)
            return fault(isError);
    }
    u32int readable = wanted;
    unsigned char* buffer = allocateTargetIoBufferFromSubject(t, address, wanted, &readable);
    if (buffer == nullptr)
        return failWithErrno(isError, ENOMEM);
    if (readable != wanted) {
        // The buffer went away meanwhile: what was read before it is written, as Linux writes
        // a partial buffer; nothing at all is the call's EFAULT.
        if (readable == 0) {
            freeTargetIoBufferFromSubject(t, buffer);
            return fault(isError);
        }
        answerPartialCopy(readable, wanted);
    }
    const uint32_t length = readable;
    SyscallReturn result;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd)) {
        result = positional ? asFileOperation<FILE_PWRITE64>(method)(t, isError, fd, buffer,
                                                                     length, offset)
                            : asFileOperation<FILE_WRITE>(method)(t, isError, fd, buffer, length);
    } else if (positional) {
        result = SyscallReturn(interruptibleHostPwrite64(t, isError, fd, buffer, length, offset));
    } else {
        result = hostCall3(t, isError, SYS_write, fd, buffer, length);
    }
    freeTargetIoBufferFromSubject(t, buffer);
    return result;
}

// The array itself must be readable throughout and hold at most kMaxIovecCount entries.
int checkIovecArray(ThreadContext* t, uint32_t iov, int32_t count)
{
    if (count < 0 || count > kMaxIovecCount)
        return EINVAL;
    if (!theFuse->validateSubjectRange(t, iov, uint32_t(count) * 8, true, false))
        return EFAULT;
    return 0;
}

// Stages the subject's vector for the host (the buffers of a write copied in), runs `transfer`
// on the host-side entries, and copies what a read filled back: the one path of readv, writev,
// preadv and pwritev. `byKind`: the translator's own code fills a read's entries.
template <typename Transfer>
SyscallReturn throughStagedVector(ThreadContext* t, bool* isError, bool reading, bool byKind,
                                  uint32_t iov, int32_t count, Transfer transfer)
{
    uint64_t result = 0;
    TargetIovecArray* array =
        reading ? allocateTargetIovecArray(t, isError, &result, iov, uint32_t(count), byKind,
                                           true)
                : allocateTargetIovecArrayFromSubject(t, isError, &result, iov, uint32_t(count),
                                                      true);
    if (!*isError)
        result = transfer(array->entries);
    if (reading) {
        const uint64_t reached =
            copyTargetIovecArrayToSubject(t, array, isError, *isError ? 0 : result);
        if (!*isError)
            result = answerPartialCopy(reached, result);
    } else {
        freeTargetIovecArrayFromSubject(t, array);
    }
    return SyscallReturn(result);
}

SyscallReturn vectorTransfer(ThreadContext* t, bool* isError, bool reading)
{
    const int fd = int(argument(t, 1));
    const uint32_t iov = argument(t, 2);
    const int32_t count = int32_t(argument(t, 3));
    if (!subjectHoldsDescriptor(t, fd))
        return badDescriptor(isError);
    if (int error = checkIovecArray(t, iov, count))
        return failWithErrno(isError, error);
    const FileSyscallType slot = reading ? FILE_READV : FILE_WRITEV;
    const SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd);
    return throughStagedVector(t, isError, reading, method != nullptr, iov, count,
                               [&](const struct iovec* entries) -> uint64_t {
        if (method != nullptr) {
            return uint64_t(int64_t(
                reading ? asFileOperation<FILE_READV>(method)(t, isError, fd, entries, count)
                        : asFileOperation<FILE_WRITEV>(method)(t, isError, fd, entries, count)));
        }
        uint64_t result = 0;
        interruptibleHostSyscall3(&result, isError, t, reading ? SYS_readv : SYS_writev,
                                  uint64_t(int64_t(fd)), word(entries), uint64_t(count));
        return result;
    });
}

// preadv and pwritev: the vector at an offset given as two words (low, high), the descriptor's
// own offset left alone. A kind with its own positional call serves each entry in turn at the
// offset the entries before it reached, as the host would.
SyscallReturn kindAtOffset(ThreadContext* t, bool* isError, SpecialFileMethod method, bool reading,
                           int fd, const struct iovec* entries, int32_t count, int64_t offset)
{
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].iov_len == 0)
            continue;
        bool failed = false;
        const int64_t at = offset + total;
        const SyscallReturn done =
            reading ? asFileOperation<FILE_PREAD64>(method)(t, &failed, fd, entries[i].iov_base,
                                                            entries[i].iov_len, at)
                    : asFileOperation<FILE_PWRITE64>(method)(t, &failed, fd, entries[i].iov_base,
                                                             entries[i].iov_len, at);
        if (failed) {
            if (total > 0)
                return SyscallReturn(total);
            *isError = true;
            return done;
        }
        total += done;
        if (size_t(done) < entries[i].iov_len || total >= 0x7ffff000)
            break;
    }
    return SyscallReturn(total);
}

SyscallReturn vectorAtOffset(ThreadContext* t, bool* isError, bool reading)
{
    const int fd = int(argument(t, 1));
    const uint32_t iov = argument(t, 2);
    const int32_t count = int32_t(argument(t, 3));
    const int64_t offset = joinedOffset(t);
    // As the kernel: the offset before the descriptor, the descriptor and whether it can seek
    // before the array.
    if (offset < 0)
        return failWithErrno(isError, EINVAL);
    if (!subjectHoldsDescriptor(t, fd))
        return badDescriptor(isError);
    const SpecialFileMethod method =
        getSpecialFileMethodForDescriptor(t, reading ? FILE_PREAD64 : FILE_PWRITE64, fd);
    if (method == nullptr && refusesPositional(fd))
        return failWithErrno(isError, ESPIPE);
    if (int error = checkIovecArray(t, iov, count))
        return failWithErrno(isError, error);
    return throughStagedVector(t, isError, reading, method != nullptr, iov, count,
                               [&](const struct iovec* entries) -> uint64_t {
        if (method != nullptr)
            return uint64_t(int64_t(
                kindAtOffset(t, isError, method, reading, fd, entries, count, offset)));
        // The host's 64-bit form takes the whole offset in its first offset word.
        uint64_t result = 0;
        interruptibleHostSyscall5(&result, isError, t, reading ? SYS_preadv : SYS_pwritev,
                                  uint64_t(int64_t(fd)), word(entries), uint64_t(count),
                                  uint64_t(offset), 0);
        return result;
    });
}

} // namespace

SyscallReturn SyscallHandler::read(ThreadContext* t, bool* isError)
{
    return readInto(t, isError, false);
}

SyscallReturn SyscallHandler::pread64(ThreadContext* t, bool* isError)
{
    return readInto(t, isError, true);
}

SyscallReturn SyscallHandler::write(ThreadContext* t, bool* isError)
{
    return writeFrom(t, isError, false);
}

SyscallReturn SyscallHandler::pwrite64(ThreadContext* t, bool* isError)
{
    return writeFrom(t, isError, true);
}

SyscallReturn SyscallHandler::readv(ThreadContext* t, bool* isError)
{
    return vectorTransfer(t, isError, true);
}

SyscallReturn SyscallHandler::writev(ThreadContext* t, bool* isError)
{
    return vectorTransfer(t, isError, false);
}

SyscallReturn SyscallHandler::preadv(ThreadContext* t, bool* isError)
{
    return vectorAtOffset(t, isError, true);
}

SyscallReturn SyscallHandler::pwritev(ThreadContext* t, bool* isError)
{
    return vectorAtOffset(t, isError, false);
}
