// fcntl and fcntl64: flag words, lock records and signal numbers converted between the x86 and
// the host forms; every other known command passes through to the descriptor's kind or the host.
#include "fuse/syscalls-Slinux/DescriptorControl.h"
#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/LockRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>

namespace {

constexpr uint64_t kHostFcntl = 55;

// The commands, equal on i386 and 64-bit PowerPC apart from the 64-bit lock commands, which
// the host does not have (its struct flock is the 64-bit one).
enum FcntlCommand : int {
    kDupFd = 0, kGetFd = 1, kSetFd = 2, kGetFl = 3, kSetFl = 4,
    kGetLk = 5, kSetLk = 6, kSetLkW = 7, kSetOwn = 8, kGetOwn = 9,
    kSetSig = 10, kGetSig = 11, kGetLk64 = 12, kSetLk64 = 13, kSetLkW64 = 14,
    kSetOwnEx = 15, kGetOwnEx = 16, kOfdGetLk = 36, kOfdSetLk = 37, kOfdSetLkW = 38,
    kSetLease = 1024, kGetLease = 1025, kNotify = 1026, kDupFdCloexec = 1030,
    kSetPipeSize = 1031, kGetPipeSize = 1032, kAddSeals = 1033, kGetSeals = 1034,
};

constexpr uint32_t kOwnerRecordBytes = 8;  // struct f_owner_ex: type, pid
constexpr int64_t kLargestNarrowOffset = 0x7fffffff;  // of the 16-byte lock record

uint64_t word(long value)
{
    return uint64_t(value);
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

SyscallReturn passThrough(ThreadContext* thread, bool* isError, int fd, int cmd, long arg)
{
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(thread, FILE_FCNTL64, fd))
        return asFileOperation<FILE_FCNTL64>(method)(thread, isError, fd, cmd, arg);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostFcntl, word(fd), word(cmd), word(arg));
    return passHostResult(isError, failed, result);
}

// A lock command with the host record: the kind's operation or the interruptible host call.
SyscallReturn lockThrough(ThreadContext* thread, bool* isError, int fd, int hostCmd,
                          HostLockRecord* record)
{
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(thread, FILE_FCNTL64, fd))
        return asFileOperation<FILE_FCNTL64>(method)(thread, isError, fd, hostCmd,
                                                      long(address(record)));
    uint64_t result = 0;
    interruptibleHostSyscall3(&result, isError, thread, kHostFcntl, word(fd), word(hostCmd),
                              address(record));
    return SyscallReturn(result);
}

// F_GETLK, F_SETLK, F_SETLKW with the 16-byte x86 record, or the 64-bit and open-file commands
// with the 24-byte one. As the kernel: the record is read first (EFAULT), the host judges it
// (EINVAL for a bad type or a pid on an open-file lock), and only a get command that succeeded,
// and is not to be made again, writes back, failing with EFAULT where it cannot.
SyscallReturn lockCommand(ThreadContext* thread, bool* isError, int fd, int hostCmd,
                          uint32_t record, bool wide)
{
    const bool isGet = hostCmd == kGetLk || hostCmd == kOfdGetLk;
    const uint32_t bytes = wide ? LockRecordSizes::kLock64 : LockRecordSizes::kLock;
    if (!theFuse->validateSubjectRange(thread, record, bytes, true, false))
        return failSyscall(isError, EFAULT);
    HostLockRecord host;
    if (wide)
        loadSubjectLock64(record, &host);
    else
        loadSubjectLock(record, &host);
    const SyscallReturn result = lockThrough(thread, isError, fd, hostCmd, &host);
    if (*isError || !isGet || thread->restartSyscall != 0)
        return result;
    if (!wide) {
        // The 16-byte record holds 31-bit offsets: a lock starting beyond them cannot be told,
        // one reaching beyond them is told as reaching as far as it can.
        if (host.start > kLargestNarrowOffset)
            return failSyscall(isError, EOVERFLOW);
        if (host.length > kLargestNarrowOffset)
            host.length = kLargestNarrowOffset;
    }
    if (!theFuse->validateSubjectRange(thread, record, bytes, false, true))
        return failSyscall(isError, EFAULT);
    if (wide)
        storeSubjectLock64(record, host);
    else
        storeSubjectLock(record, host);
    return result;
}

// The owner record is two 32-bit words on both sides; only the byte order differs.
SyscallReturn ownerCommand(ThreadContext* thread, bool* isError, int fd, int cmd,
                           uint32_t record)
{
    const bool isGet = cmd == kGetOwnEx;
    if (!theFuse->validateSubjectRange(thread, record, kOwnerRecordBytes, !isGet, isGet))
        return failSyscall(isError, EFAULT);
    int32_t owner[2] = {0, 0};
    if (!isGet) {
        owner[0] = int32_t(loadSubjectU32(record));
        owner[1] = int32_t(loadSubjectU32(record + 4));
        // A translator thread is no thread, process or group of the program's.
        if (namesTranslatorOwnThread(owner[1]))
            return failSyscall(isError, ESRCH);
    }
    const SyscallReturn result = passThrough(thread, isError, fd, cmd, long(address(owner)));
    if (!*isError && isGet) {
        storeSubjectU32(record, uint32_t(owner[0]));
        storeSubjectU32(record + 4, uint32_t(owner[1]));
    }
    return result;
}

// As the kernel: any signal number up to 64 (0 restores SIGIO). The numbers are the same on
// both sides, and a notification arrives through the signal's chain like any other signal.
SyscallReturn setSignal(ThreadContext* thread, bool* isError, int fd, long signal)
{
    if (signal < 0 || signal > 64)
        return failSyscall(isError, EINVAL);
    return passThrough(thread, isError, fd, kSetSig, signal);
}

uint32_t subjectArg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

} // namespace

SyscallReturn performFcntl(ThreadContext* thread, bool* isError, int fd, int cmd, long arg)
{
    switch (cmd) {
    case kDupFd:
    case kDupFdCloexec:
        if (getSpecialFileMethodForDescriptor(thread, FILE_FCNTL64, fd) != nullptr)
            return passThrough(thread, isError, fd, cmd, arg);
        return dupDescriptorAtLeast(thread, isError, fd, cmd, int(arg));
    case kGetFl: {
        const SyscallReturn flags = passThrough(thread, isError, fd, cmd, arg);
        if (*isError || flags <= 0)
            return flags;
        return SyscallReturn(subjectOpenFlags(uint32_t(flags)));
    }
    case kSetFl:
        return passThrough(thread, isError, fd, cmd, hostOpenFlags(uint32_t(arg)));
    case kGetLk:
    case kSetLk:
    case kSetLkW:
        return lockCommand(thread, isError, fd, cmd, uint32_t(arg), false);
    case kGetLk64:
    case kSetLk64:
    case kSetLkW64:
        return lockCommand(thread, isError, fd, cmd - (kGetLk64 - kGetLk), uint32_t(arg), true);
    case kOfdGetLk:
    case kOfdSetLk:
    case kOfdSetLkW:
        return lockCommand(thread, isError, fd, cmd, uint32_t(arg), true);
    case kSetSig:
        return setSignal(thread, isError, fd, arg);
    case kGetOwnEx:
    case kSetOwnEx:
        return ownerCommand(thread, isError, fd, cmd, uint32_t(arg));
    case kSetOwn:
        if (namesTranslatorOwnThread(int32_t(arg)))
            return failSyscall(isError, ESRCH);
        return passThrough(thread, isError, fd, cmd, arg);
    case kGetFd: case kSetFd: case kGetOwn: case kGetSig:
    case kSetLease: case kGetLease: case kNotify: case kAddSeals: case kGetSeals:
        return passThrough(thread, isError, fd, cmd, arg);
    case kSetPipeSize:
    case kGetPipeSize:
        // The size is an unsigned int (a negative one is too large, not sign-extended); the
        // answer is the pipe's size in bytes.
        return passThrough(thread, isError, fd, cmd, long(uint32_t(arg)));
    default: {
        // The host's own refusal of a command it does not have; the kind is not asked.
        bool failed = false;
        const uint64_t result = rawHostSyscall(&failed, kHostFcntl, word(fd), word(-1), 0);
        return passHostResult(isError, failed, result);
    }
    }
}

// An x86-64 kernel serves the i386 fcntl as fcntl64: both know the 64-bit lock commands.
SyscallReturn SyscallHandler::fcntl(ThreadContext* thread, bool* isError)
{
    return performFcntl(thread, isError, int(subjectArg(thread, 1)), int(subjectArg(thread, 2)),
                        long(int32_t(subjectArg(thread, 3))));
}

SyscallReturn SyscallHandler::fcntl64(ThreadContext* thread, bool* isError)
{
    return fcntl(thread, isError);
}
