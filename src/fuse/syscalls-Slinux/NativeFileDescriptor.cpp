// Host operations on descriptors for the emulated kinds' tables, and the descriptor-table
// changes that dup, dup2, close and an unjailed open make.
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <fcntl.h>
#include <sys/syscall.h>

namespace {

// Turns each file operation into a host system call, with pointers and integers widened to 64-bit
// words. Operations that leave the set of open descriptors alone go straight to the host. Those
// that add, replace or close a descriptor also bring the thread's descriptor table into line,
// under entriesLock wherever this code takes the lock itself. A failed host call returns its errno
// with the error flag set, so the flag must be tested before a result is used as a descriptor.
uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// Signed values are extended to the full register: a descriptor of -1 becomes 0xFFFFFFFFFFFFFFFF,
// whose low half the kernel still reads as -1.
uint64_t word(long value) { return uint64_t(value); }

// Serves calls of up to three arguments, the rest being zero. Calls with four or five, such as
// fgetxattr and fsetxattr, use rawHostSyscall directly.
SyscallReturn host(bool* isError, uint64_t number, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0)
{
    return SyscallReturn(rawHostSyscall(isError, number, a1, a2, a3));
}

// Null for a missing thread as well as for a thread without a table; the callers then make the
// host call and skip the bookkeeping.
FileDescriptorTable* tableOf(ThreadContext* t) { return t ? t->descriptorTable : nullptr; }

// Host fcntl commands on 64-bit PowerPC.
enum HostFcntl : int {
    // The gap at 10 is deliberate in effect: a command without a name here falls to the default
    // case of doNativeFcntl64 and does not reach the host.
    kDupFd = 0, kGetFd = 1, kSetFd = 2, kGetFl = 3, kSetFl = 4, kGetLk = 5, kSetLk = 6,
    kSetLkW = 7, kSetOwn = 8, kGetOwn = 9, kGetSig = 11, kSetLease = 1024, kGetLease = 1025,
    kNotify = 1026, kDupFdCloexec = 1030,
};

} // namespace

// The host picks the new number, so the call comes first and the table entry is shared afterwards,
// under the lock.
SyscallReturn NativeFileDescriptor::doDup(ThreadContext* t, bool* isError, int fd)
{
    SyscallReturn copy = host(isError, SYS_dup, word(long(fd)));
    FileDescriptorTable* table = tableOf(t);
    // After an error the value is an errno, which must not be taken for a descriptor and given an
    // entry.
    if (*isError || table == nullptr)
        return copy;
    SpinLock::lock(&table->entriesLock, t);
    // A descriptor outside the table has no entry to share; the host's copy is still returned.
    if (descriptorEntries::isInTable(table, fd))
        descriptorEntries::shareLocked(table, fd, copy);
    SpinLock::unlock(&table->entriesLock, t);
    return copy;
}

SyscallReturn NativeFileDescriptor::doDup2(ThreadContext* t, bool* isError, int oldFd, int newFd)
{
    FileDescriptorTable* table = tableOf(t);
    // Without a table there is nothing to keep in step, and no lock to take.
    if (table == nullptr)
        return host(isError, SYS_dup2, word(long(oldFd)), word(long(newFd)));
    // Held across the host call: no other thread sees the host and the table disagree.
    SpinLock::lock(&table->entriesLock, t);
    SyscallReturn result = host(isError, SYS_dup2, word(long(oldFd)), word(long(newFd)));
    // When both numbers are equal the host changes nothing, so the entry must not be shared with
    // itself. For dup2(3, 7), entry 7 comes to share that of 3.
    if (!*isError && oldFd != newFd)
        descriptorEntries::shareLocked(table, oldFd, newFd);
    SpinLock::unlock(&table->entriesLock, t);
    return result;
}

SyscallReturn NativeFileDescriptor::doClose(ThreadContext* t, bool* isError, int fd)
{
    FileDescriptorTable* table = tableOf(t);
    if (table == nullptr)
        return host(isError, SYS_close, word(long(fd)));
    // The host may hand out the number again as soon as close returns. Taking the lock first keeps
    // other holders of it from finding the old entry under a reused number.
    SpinLock::lock(&table->entriesLock, t);
    SyscallReturn result = host(isError, SYS_close, word(long(fd)));
    if (!*isError)
        descriptorEntries::releaseLocked(table, fd);
    SpinLock::unlock(&table->entriesLock, t);
    return result;
}

SyscallReturn NativeFileDescriptor::doOpenUnjailed(ThreadContext* t, bool* isError,
                                                   const char* path, int flags, int mode)
{
    const size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    // The path must begin with the world root, which is skipped by length. With a root of "/w"
    // (length 2), "/w/etc/hosts" is opened as "/etc/hosts".
    SyscallReturn fd = host(isError, SYS_open, word(path + rootLength), word(long(flags)),
                            word(long(mode)));
    // Only a successful result is a descriptor; an errno recorded here would create an entry for
    // an unrelated number.
    if (!*isError)
        descriptorEntries::record(t, fd, 0, path, 0);
    return fd;
}

SyscallReturn NativeFileDescriptor::doRead(ThreadContext*, bool* isError, int fd, void* buffer,
                                           size_t count)
{
    // The buffer is a host address that the kernel fills directly. A short count is returned as it
    // is, without a second read.
    return host(isError, SYS_read, word(long(fd)), word(buffer), count);
}

SyscallReturn NativeFileDescriptor::doWrite(ThreadContext*, bool* isError, int fd,
                                            const void* buffer, size_t count)
{
    return host(isError, SYS_write, word(long(fd)), word(buffer), count);
}

SyscallReturn NativeFileDescriptor::doLseek(ThreadContext*, bool* isError, int fd, long offset,
                                            int whence)
{
    // The new position is the return value itself; doLlseek delivers it through a pointer instead.
    return host(isError, SYS_lseek, word(long(fd)), word(offset), word(long(whence)));
}

SyscallReturn NativeFileDescriptor::doLlseek(ThreadContext*, bool* isError, int fd,
                                             uint64_t offset, uint64_t* result,
                                             unsigned int whence)
{
    int64_t position = 0;
    // The unsigned offset is taken as signed, so 0xFFFFFFFFFFFFFFF0 moves 16 bytes back when
    // whence is relative.
    SyscallReturn answer = SyscallReturn(hostLseek(isError, fd, int64_t(offset), &position,
                                                   int(whence)));
    // On failure the caller's result keeps its former value.
    if (!*isError)
        *result = uint64_t(position);
    return answer;
}

SyscallReturn NativeFileDescriptor::doFstat64(ThreadContext*, bool* isError, int fd,
                                              TargetStat64* st)
{
    // The kernel writes its own stat record into st, so TargetStat64 has to match the host's
    // layout.
    return host(isError, SYS_fstat, word(long(fd)), word(st));
}

SyscallReturn NativeFileDescriptor::doFcntl64(ThreadContext* t, bool* isError, int fd, int cmd,
                                              long arg)
{
    return doNativeFcntl64(t, isError, fd, cmd, arg);
}

SyscallReturn NativeFileDescriptor::doFcntl(ThreadContext* t, bool* isError, int fd, int cmd,
                                            long arg)
{
    // Same as doFcntl64: a 64-bit host has a single fcntl, whose lock records already carry 64-bit
    // offsets.
    return doNativeFcntl64(t, isError, fd, cmd, arg);
}

SyscallReturn NativeFileDescriptor::doGetdents64(ThreadContext*, bool* isError, int fd,
                                                 void* buffer, unsigned int count)
{
    return host(isError, SYS_getdents64, word(long(fd)), word(buffer), count);
}

SyscallReturn NativeFileDescriptor::doGetdents(ThreadContext*, bool* isError, int fd,
                                               void* buffer, unsigned int count)
{
    return host(isError, SYS_getdents, word(long(fd)), word(buffer), count);
}

SyscallReturn NativeFileDescriptor::doFchown(ThreadContext*, bool* isError, int fd, uint32_t uid,
                                             uint32_t gid)
{
    // The ids are widened without a sign. An id of 0xFFFFFFFF still means "leave unchanged", since
    // the kernel looks at its low 32 bits.
    return host(isError, SYS_fchown, word(long(fd)), uid, gid);
}

SyscallReturn NativeFileDescriptor::doFchmod(ThreadContext*, bool* isError, int fd, int mode)
{
    return host(isError, SYS_fchmod, word(long(fd)), word(long(mode)));
}

SyscallReturn NativeFileDescriptor::doReaddir(ThreadContext*, bool* isError, int fd,
                                              void* dirent, unsigned int count)
{
    // The old readdir call delivers at most one entry and ignores count.
    return host(isError, SYS_readdir, word(long(fd)), word(dirent), count);
}

SyscallReturn NativeFileDescriptor::doFgetxattr(ThreadContext*, bool* isError, int fd,
                                                const char* name, void* value, size_t size)
{
    return SyscallReturn(rawHostSyscall(isError, SYS_fgetxattr, word(long(fd)), word(name),
                                        word(value), size));
}

SyscallReturn NativeFileDescriptor::doFsetxattr(ThreadContext*, bool* isError, int fd,
                                                const char* name, const void* value,
                                                size_t size, int flags)
{
    return SyscallReturn(rawHostSyscall(isError, SYS_fsetxattr, word(long(fd)), word(name),
                                        word(value), size, word(long(flags))));
}

SyscallReturn NativeFileDescriptor::doFlistxattr(ThreadContext*, bool* isError, int fd,
                                                 char* list, size_t size)
{
    // A size of 0 asks only for the length the list needs; nothing is then written.
    return host(isError, SYS_flistxattr, word(long(fd)), word(list), size);
}

SyscallReturn NativeFileDescriptor::doFremovexattr(ThreadContext*, bool* isError, int fd,
                                                   const char* name)
{
    return host(isError, SYS_fremovexattr, word(long(fd)), word(name));
}

SyscallReturn NativeFileDescriptor::doFchdir(ThreadContext*, bool* isError, int fd)
{
    return host(isError, SYS_fchdir, word(long(fd)));
}

SyscallReturn NativeFileDescriptor::doFstatfs64(ThreadContext*, bool* isError, int fd,
                                                size_t size, void* record)
{
    return SyscallReturn(hostFstatfs64(isError, fd, size, record));
}

SyscallReturn doNativeFcntl64(ThreadContext* t, bool* isError, int fd, int cmd, long arg)
{
    // Sorts commands by what they need besides the host call: a table entry, a wait that can be
    // interrupted, or nothing.
    switch (cmd) {
    case kDupFd:
    case kDupFdCloexec:
        // Here arg is the lowest number the copy may get. The command is passed along because it
        // also decides whether the copy closes on exec.
        return dupDescriptorAtLeast(t, isError, fd, cmd, int(arg));
    case kGetLk:
    case kSetLk:
    case kSetLkW: {
        // The wrapper reports through a pointer, unlike host(). A waiting lock command can block
        // for as long as another process holds the range, hence the interruptible path.
        uint64_t result = 0;
        interruptibleHostSyscall3(&result, isError, t, SYS_fcntl, word(long(fd)),
                                  word(long(cmd)), word(arg));
        return SyscallReturn(result);
    }
    case kGetFd: case kSetFd: case kGetFl: case kSetFl: case kSetOwn: case kGetOwn:
    case kGetSig: case kSetLease: case kGetLease: case kNotify:
        // The accepted commands are listed one by one, so that a new one reaches the host only
        // once it is added here.
        return host(isError, SYS_fcntl, word(long(fd)), word(long(cmd)), word(arg));
    default:
        // F_SETSIG among them: the subject learns the command is not supported, as from a
        // kernel without it, instead of the process ending.
        *isError = true;
        // The errno is positive, so only the flag set above tells it from an ordinary result of
        // 22.
        return EINVAL;
    }
}
