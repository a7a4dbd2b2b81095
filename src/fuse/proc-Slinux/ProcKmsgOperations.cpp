// /proc/kmsg: root alone may open it, and a read waits on a socket that nobody can send to,
// until a signal cuts it short. The kernel's messages are the host's and stay there.
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Serves the /proc/kmsg descriptor kind with a socket that never receives anything. doOpen makes
// the socket, records it under this type number and stores the open flags in its table entry;
// reads and refused writes later decide by those flags, and seeks change only the entry's offset.
// The entries are shared between threads, so each access to one takes the table's entriesLock.
// procKmsgOperation hands the operations out by slot.
constexpr int32_t kKmsgType = 63;

// The errno travels as the return value, and *isError tells it from a result. The direct success
// returns below do not clear the flag, so it has to be false on entry.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// One end of a socket pair whose other end is closed at once: the socket has no name, so no
// process can take it beforehand or send a line into it, and a read waits for ever.
int createUnreachableSocket()
{
    int ends[2];
    // The datagram type matters: on a stream socket a closed peer means end of file, and a read
    // would return 0 at once instead of waiting.
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0)
        return -1;
    close(ends[1]);
    return ends[0];
}

// The entry's open flags and offset under the table's lock; false without an entry.
bool entryState(ThreadContext* t, int fd, uint32_t* flags, uint64_t** offset)
{
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return false;
    bool found = false;
    SpinLock::lock(&table->entriesLock, t);
    // The range check has to come before the slot is indexed, and a slot in range may still be
    // null. On false *flags is not written, so callers set it beforehand.
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
        *flags = table->entries[fd]->openFlags;
        if (offset)
            *offset = &table->entries[fd]->offset;
        found = true;
    }
    SpinLock::unlock(&table->entriesLock, t);
    return found;
}

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char*, int flags, int)
{
    // Tested before the user, so an exclusive create reports that the file exists even to a caller
    // who may not open it.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return fail(isError, EEXIST);
    if (geteuid() != 0)
        return fail(isError, EACCES);
    int fd = createUnreachableSocket();
    // Any failure other than a full system file table is reported as the process running out of
    // descriptors, so open never returns a socket-specific error.
    if (fd < 0)
        return fail(isError, errno == ENFILE ? ENFILE : EMFILE);
    descriptorEntries::record(t, fd, kKmsgType, "/proc/kmsg", 0);
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (table) {
        // The flags live only in the entry: O_NONBLOCK is not set on the host socket, so without
        // this store doRead would block a non-blocking reader. The slot is looked up again under
        // the lock because it may be empty.
        SpinLock::lock(&table->entriesLock, t);
        if (descriptorEntries::isInTable(table, fd) && table->entries[fd])
            table->entries[fd]->openFlags = uint32_t(flags);
        SpinLock::unlock(&table->entriesLock, t);
    }
    return SyscallReturn(fd);
}

SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count)
{
    // A read of nothing must return before the system call, which would wait on the empty socket
    // even for zero bytes.
    if (count == 0)
        return SyscallReturn(0);
    uint32_t flags = 0;
    // The host socket is always blocking and never has data, so a non-blocking read can be
    // answered without a system call. Without an entry the flags count as 0 and the read waits.
    if (entryState(t, fd, &flags, nullptr) && (flags & O_NONBLOCK))
        return fail(isError, EAGAIN);
    uint64_t result = 0;
    interruptibleHostSyscall3(&result, isError, t, SYS_read, uint64_t(fd),
                              reinterpret_cast<uint64_t>(buffer), count);
    return SyscallReturn(result);
}

SyscallReturn doReadv(ThreadContext* t, bool* isError, int fd, const struct iovec* vector,
                      int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vector[i].iov_len;
    if (count <= 0 || total == 0)
        return SyscallReturn(0);
    uint32_t flags = 0;
    if (entryState(t, fd, &flags, nullptr) && (flags & O_NONBLOCK))
        return fail(isError, EAGAIN);
    // The vector is served by a single read into one buffer of the summed length, then spread over
    // the parts in order.
    char* scratch = static_cast<char*>(malloc(total));
    if (!scratch)
        return fail(isError, ENOMEM);
    uint64_t got = 0;
    interruptibleHostSyscall3(&got, isError, t, SYS_read, uint64_t(fd),
                              reinterpret_cast<uint64_t>(scratch), total);
    if (!*isError) {
        size_t placed = 0;
        for (int i = 0; i < count && placed < got; ++i) {
            // The smaller of the part's room and what is left: with parts of 4 and 8 bytes and 6
            // bytes read, the first takes 4 and the second 2.
            size_t part = vector[i].iov_len < got - placed ? vector[i].iov_len : got - placed;
            memcpy(vector[i].iov_base, scratch + placed, part);
            placed += part;
        }
    }
    free(scratch);
    return SyscallReturn(got);
}

// Nothing is written to the kernel's log through the subject's /proc.
SyscallReturn refuseWrite(ThreadContext* t, bool* isError, int fd)
{
    uint32_t flags = 0;
    entryState(t, fd, &flags, nullptr);
    // A descriptor opened for reading only gives EBADF, as a write to any such file does; one
    // opened for writing gives EINVAL. Without an entry the flags stay 0, which equals O_RDONLY,
    // so that is EBADF too.
    return fail(isError, (flags & O_ACCMODE) != O_RDONLY ? EINVAL : EBADF);
}

SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void*, size_t)
{
    return refuseWrite(t, isError, fd);
}

SyscallReturn doWritev(ThreadContext* t, bool* isError, int fd, const struct iovec*, int)
{
    return refuseWrite(t, isError, fd);
}

// The offset is the entry's alone: SEEK_END counts from 0, as the kernel's log has no end.
int64_t seek(ThreadContext* t, int fd, int64_t offset, unsigned int whence, int* error)
{
    // Checked before the table, so a bad whence gives EINVAL even for a bad descriptor.
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        *error = EINVAL;
        return -1;
    }
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table) {
        *error = EBADF;
        return -1;
    }
    int64_t now = -1;
    *error = EBADF;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
        FileDescriptorEntry* entry = table->entries[fd];
        // From offset 100, SEEK_CUR with -30 gives 70. With -130 the sum is -30: the error is
        // EINVAL and the entry keeps 100. EBADF, set before the lock, stays only when no entry is
        // found.
        now = whence == SEEK_CUR ? int64_t(entry->offset) + offset : offset;
        *error = now < 0 ? EINVAL : 0;
        if (now >= 0)
            entry->offset = uint64_t(now);
    }
    SpinLock::unlock(&table->entriesLock, t);
    return now;
}

SyscallReturn doLseek(ThreadContext* t, bool* isError, int fd, long offset, int whence)
{
    int error = 0;
    // A negative whence turns into a large unsigned value here and fails the whence check in seek.
    int64_t now = seek(t, fd, offset, unsigned(whence), &error);
    return error ? fail(isError, error) : SyscallReturn(now);
}

SyscallReturn doLlseek(ThreadContext* t, bool* isError, int fd, uint64_t offset,
                       uint64_t* result, unsigned int whence)
{
    int error = 0;
    // The cast restores the sign, so a backward move passed as a large unsigned value works.
    // *result is written only on success, and the call itself returns 0.
    int64_t now = seek(t, fd, int64_t(offset), whence, &error);
    if (error)
        return fail(isError, error);
    *result = uint64_t(now);
    return SyscallReturn(0);
}

// The descriptor shows the real file's attributes.
SyscallReturn doFstat64(ThreadContext*, bool* isError, int, TargetStat64* out)
{
    // Goes by path and ignores the descriptor, because fstat on it would describe a socket.
    if (stat("/proc/kmsg", out) != 0)
        return fail(isError, errno);
    return SyscallReturn(0);
}

} // namespace

// Slots without an operation here give null, so the result has to be tested before it is called.
// The template argument must name the same slot as its case, since it ties the function to that
// slot's signature.
SpecialFileMethod procKmsgOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&doRead);
    case FILE_READV: return asSpecialFileMethod<FILE_READV>(&doReadv);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&doWrite);
    case FILE_WRITEV: return asSpecialFileMethod<FILE_WRITEV>(&doWritev);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&doLlseek);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&doFstat64);
    default: return nullptr;
    }
}
