// The kinds' operation tables, filled from EmulatedFileKinds.def, and their getters.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/MergedFileEngine.h"
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"

#include "fuse/proc-Slinux/ProcDescriptorOperations.h"
#include "fuse/proc-Slinux/ProcSimpleOperations.h"
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>

namespace {

template <int error, typename... Args>
SyscallReturn failWith(ThreadContext*, bool* isError, Args...)
{
    *isError = true;
    return error;
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The native cells: the host call of the slot on the path or descriptor it is given; open makes
// a plain entry (type 0), so later calls on the descriptor go to the host.
class HostCallCells : public NativeFileDescriptor {
public:
    static SyscallReturn doOpen(ThreadContext* t, bool* e, const char* path, int flags, int mode)
    {
        return openJailedPath(t, e, AT_FDCWD, path, path, flags, mode, false);
    }
    // Transfers may wait (a pipe, a socket, an event queue): a signal cuts them short.
    static SyscallReturn doReadv(ThreadContext* t, bool* e, int fd, const struct iovec* v, int n)
    {
        uint64_t result = 0;
        interruptibleHostSyscall3(&result, e, t, SYS_readv, uint64_t(fd), word(v), uint64_t(n));
        return SyscallReturn(result);
    }
    static SyscallReturn doWritev(ThreadContext* t, bool* e, int fd, const struct iovec* v, int n)
    {
        uint64_t result = 0;
        interruptibleHostSyscall3(&result, e, t, SYS_writev, uint64_t(fd), word(v), uint64_t(n));
        return SyscallReturn(result);
    }
    static SyscallReturn doPread(ThreadContext* t, bool* e, int fd, void* b, size_t n, int64_t at)
    {
        return SyscallReturn(interruptibleHostPread64(t, e, fd, b, n, at));
    }
    static SyscallReturn doPwrite(ThreadContext* t, bool* e, int fd, const void* b, size_t n,
                                  int64_t at)
    {
        return SyscallReturn(interruptibleHostPwrite64(t, e, fd, b, n, at));
    }
    static SyscallReturn doFtruncate64(ThreadContext*, bool* e, int fd, int64_t length)
    {
        return SyscallReturn(rawHostSyscall(e, SYS_ftruncate, uint64_t(fd), uint64_t(length)));
    }
    static SyscallReturn doFtruncate(ThreadContext* t, bool* e, int fd, long length)
    {
        return doFtruncate64(t, e, fd, length);
    }
    // Mapping a kind's content needs the memory calls' help: refused like an unmappable file.
    static SyscallReturn doMmap(ThreadContext*, bool* e, uint32_t, uint32_t, int, int, int,
                                uint64_t)
    {
        *e = true;
        return ENODEV;
    }
    static SyscallReturn doMmap2(ThreadContext* t, bool* e, uint32_t a, uint32_t l, int p, int f,
                                 int fd, uint64_t o)
    {
        return doMmap(t, e, a, l, p, f, fd, o);
    }
    static SyscallReturn doSendfile64(ThreadContext*, bool* e, int, int, int64_t*, size_t)
    {
        *e = true;
        return EINVAL;
    }
    static SyscallReturn doSendfile(ThreadContext*, bool* e, int, int, long*, size_t)
    {
        *e = true;
        return EINVAL;
    }
};

SpecialFileMethod nativeOperation(FileSyscallType slot)
{
    static const SpecialFileMethod table[FILE_SYSCALL_TYPE_COUNT] = {
#define HELIART_NATIVE_SLOT(value, name, op, foundBy, args) \
    asSpecialFileMethod<name>(&HostCallCells::do##op),
        HELIART_FILE_SYSCALL_SLOTS(HELIART_NATIVE_SLOT)
#undef HELIART_NATIVE_SLOT
    };
    return table[slot];
}

template <int error>
SpecialFileMethod failure(FileSyscallType slot)
{
    static const SpecialFileMethod table[FILE_SYSCALL_TYPE_COUNT] = {
#define HELIART_FAILING_SLOT(value, name, op, foundBy, args) \
    asSpecialFileMethod<name>(&failWith<error>),
        HELIART_FILE_SYSCALL_SLOTS(HELIART_FAILING_SLOT)
#undef HELIART_FAILING_SLOT
    };
    return table[slot];
}

SpecialFileMethod notSupported(FileSyscallType slot)
{
    static const SpecialFileMethod table[FILE_SYSCALL_TYPE_COUNT] = {
#define HELIART_UNSUPPORTED_SLOT(value, name, op, foundBy, args) \
    asSpecialFileMethod<name>(&NativeFileDescriptor::doNotSupported),
        HELIART_FILE_SYSCALL_SLOTS(HELIART_UNSUPPORTED_SLOT)
#undef HELIART_UNSUPPORTED_SLOT
    };
    return table[slot];
}

// What a kind's own (K) and unjailed (U) cells hold. The unjailed path calls of the /proc
// kinds look at the host's own /proc and change nothing there.
struct ProcCells {
    static SpecialFileMethod unjailed(FileSyscallType slot)
    {
        return procSimpleUnjailedOperation(slot);
    }
};
// The /etc kinds' unjailed cells are the host calls on the world's file.
struct WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return nativeOperation(slot); }
    static SpecialFileMethod unjailed(FileSyscallType slot) { return nativeOperation(slot); }
};
struct InotifyCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType)
    {
        return asSpecialFileMethod<FILE_READ>(&InotifyFileDescriptor::doRead);
    }
};

struct NetlinkCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot)
    {
        return slot == FILE_READ ? asSpecialFileMethod<FILE_READ>(&NetlinkFileDescriptor::doRead)
                                 : asSpecialFileMethod<FILE_WRITE>(&NetlinkFileDescriptor::doWrite);
    }
};

template <typename Kind> struct KindCells : WorldFileCells {};
template <> struct KindCells<ProcKmsgFileDescriptor> : ProcCells {
    static SpecialFileMethod own(FileSyscallType slot) { return procKmsgOperation(slot); }
};
template <> struct KindCells<ProcMemFileDescriptor> : ProcCells {
    static SpecialFileMethod own(FileSyscallType slot) { return procMemOperation(slot); }
};
// The emulated /proc: synthesised entries and the own process's links.
template <> struct KindCells<ProcFileDescriptor> : ProcCells {
    static SpecialFileMethod own(FileSyscallType slot) { return procDescriptorOperation(slot); }
};
// The host's own /proc entries, read-only.
template <> struct KindCells<ProcSimpleFileDescriptor> : ProcCells {
    static SpecialFileMethod own(FileSyscallType slot) { return procSimpleOperation(slot); }
};
// The system's log socket.
template <> struct KindCells<DevLogFileDescriptor> : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return devLogOperation(slot); }
};
template <> struct KindCells<InotifyFileDescriptor> : InotifyCells {};
template <> struct KindCells<NetlinkFileDescriptor> : NetlinkCells {};
template <> struct KindCells<UtmpFileDescriptor> : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return utmpOperation(slot); }
};
template <typename Kind> struct MergedCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return Kind::ownOperation(slot); }
};
template <> struct KindCells<PasswdFileDescriptor> : MergedCells<PasswdFileDescriptor> {};
template <> struct KindCells<GroupFileDescriptor> : MergedCells<GroupFileDescriptor> {};
template <> struct KindCells<ShadowFileDescriptor> : MergedCells<ShadowFileDescriptor> {};
template <>
struct KindCells<GroupShadowFileDescriptor> : MergedCells<GroupShadowFileDescriptor> {};
template <> struct KindCells<ResolvConfFileDescriptor> : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return resolvConfOperation(slot); }
};

#define CELL(Kind, slot, code) CELL_EXPAND(Kind, slot, code)
#define CELL_EXPAND(Kind, slot, code) CELL_##code(Kind, slot)
#define CELL__(Kind, slot) nullptr
#define CELL_K(Kind, slot) KindCells<Kind>::own(slot)
#define CELL_U(Kind, slot) KindCells<Kind>::unjailed(slot)
#define CELL_N(Kind, slot) nativeOperation(slot)
#define CELL_M(Kind, slot) AbstractMergeFileDescriptor::operation(slot)
#define CELL_E1(Kind, slot) failure<EPERM>(slot)
#define CELL_E9(Kind, slot) failure<EBADF>(slot)
#define CELL_E13(Kind, slot) failure<EACCES>(slot)
#define CELL_E19(Kind, slot) failure<ENODEV>(slot)
#define CELL_E20(Kind, slot) failure<ENOTDIR>(slot)
#define CELL_E95(Kind, slot) notSupported(slot)

#define COLUMN_0(a, ...) a
#define COLUMN_1(a, ...) COLUMN_0(__VA_ARGS__)
#define COLUMN_2(a, ...) COLUMN_1(__VA_ARGS__)
#define COLUMN_3(a, ...) COLUMN_2(__VA_ARGS__)
#define COLUMN_4(a, ...) COLUMN_3(__VA_ARGS__)
#define COLUMN_5(a, ...) COLUMN_4(__VA_ARGS__)
#define COLUMN_6(a, ...) COLUMN_5(__VA_ARGS__)
#define COLUMN_7(a, ...) COLUMN_6(__VA_ARGS__)
#define COLUMN_8(a, ...) COLUMN_7(__VA_ARGS__)
#define COLUMN_9(a, ...) COLUMN_8(__VA_ARGS__)
#define COLUMN_10(a, ...) COLUMN_9(__VA_ARGS__)
#define COLUMN_11(a, ...) COLUMN_10(__VA_ARGS__)
#define COLUMN_12(a, ...) COLUMN_11(__VA_ARGS__)
#define COLUMN_13(a, ...) COLUMN_12(__VA_ARGS__)
#define COLUMN_14(a, ...) COLUMN_13(__VA_ARGS__)

#define FILE_KIND_ROW(slot, ...) CELL(KIND_CLASS, slot, KIND_COLUMN(__VA_ARGS__)),

template <typename Kind>
const SpecialFileMethod* tableOf();

} // namespace

#define KIND_CLASS ProcKmsgFileDescriptor
#define KIND_COLUMN COLUMN_0
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS DevLogFileDescriptor
#define KIND_COLUMN COLUMN_1
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS ProcMemFileDescriptor
#define KIND_COLUMN COLUMN_2
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS ProcFileDescriptor
#define KIND_COLUMN COLUMN_3
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS ProcSimpleFileDescriptor
#define KIND_COLUMN COLUMN_4
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS UtmpFileDescriptor
#define KIND_COLUMN COLUMN_5
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS InvalidFileDescriptor
#define KIND_COLUMN COLUMN_6
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS InotifyFileDescriptor
#define KIND_COLUMN COLUMN_7
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS PasswdFileDescriptor
#define KIND_COLUMN COLUMN_8
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS GroupFileDescriptor
#define KIND_COLUMN COLUMN_9
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS ShadowFileDescriptor
#define KIND_COLUMN COLUMN_10
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS GroupShadowFileDescriptor
#define KIND_COLUMN COLUMN_11
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS ResolvConfFileDescriptor
#define KIND_COLUMN COLUMN_12
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS DevInitctlFileDescriptor
#define KIND_COLUMN COLUMN_13
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS NetlinkFileDescriptor
#define KIND_COLUMN COLUMN_14
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"

namespace {

// An empty slot of a strict kind: the process ends, naming the slot and the kind's getter.
SpecialFileMethod strictMethod(const SpecialFileMethod* table, FileSyscallType type,
                               const char* header, const char* signature)
{
    SpecialFileMethod method = type < FILE_SYSCALL_TYPE_COUNT ? table[type] : nullptr;
    if (method == nullptr)
        reportUnimplementedCommand(ReportState{header, signature, 0}, int(type));
    return method;
}

SpecialFileMethod lenientMethod(const SpecialFileMethod* table, FileSyscallType type)
{
    return type < FILE_SYSCALL_TYPE_COUNT ? table[type] : nullptr;
}

void noAdoption(ThreadContext*, unsigned int) {}

} // namespace

#define STRICT_KIND(Kind, folder)                                                          \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return strictMethod(tableOf<Kind>(), type, "src/fuse/" folder "/" #Kind,           \
                            "static SyscallReturn (* " #Kind                               \
                            "::getMethod(FileSyscallType))(ThreadContext*, ...)");         \
    }                                                                                      \
    void Kind::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd) { noAdoption(t, fd); }
// A strict kind whose adoption hook is its own.
#define STRICT_KIND_ADOPTING(Kind, folder)                                                 \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return strictMethod(tableOf<Kind>(), type, "src/fuse/" folder "/" #Kind,           \
                            "static SyscallReturn (* " #Kind                               \
                            "::getMethod(FileSyscallType))(ThreadContext*, ...)");         \
    }
#define LENIENT_KIND(Kind)                                                                 \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return lenientMethod(tableOf<Kind>(), type);                                       \
    }                                                                                      \
    void Kind::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd) { noAdoption(t, fd); }

// The other /proc kinds and /dev/log take nothing over: the entry made at start-up serves the
// descriptor. The /etc kinds read their text again
// (MergedAccountFiles.cpp, ResolvConfFileDescriptor.cpp).
STRICT_KIND(ProcKmsgFileDescriptor, "syscalls-Slinux")
STRICT_KIND(DevLogFileDescriptor, "syscalls-Slinux")
STRICT_KIND(ProcMemFileDescriptor, "Slinux")
#define STRICT_ADOPTING_KIND(Kind, folder, adopt)                                         \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return strictMethod(tableOf<Kind>(), type, "src/fuse/" folder "/" #Kind,           \
                            "static SyscallReturn (* " #Kind                               \
                            "::getMethod(FileSyscallType))(ThreadContext*, ...)");         \
    }                                                                                      \
    void Kind::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd) { adopt(t, fd); }
STRICT_ADOPTING_KIND(ProcFileDescriptor, "Slinux", adoptProcDescriptor)
STRICT_KIND(ProcSimpleFileDescriptor, "Slinux")
STRICT_KIND(UtmpFileDescriptor, "Slinux")
LENIENT_KIND(InvalidFileDescriptor)
LENIENT_KIND(InotifyFileDescriptor)
STRICT_KIND_ADOPTING(PasswdFileDescriptor, "syscalls-Slinux")
STRICT_KIND_ADOPTING(GroupFileDescriptor, "syscalls-Slinux")
STRICT_KIND_ADOPTING(ShadowFileDescriptor, "syscalls-Slinux")
STRICT_KIND_ADOPTING(GroupShadowFileDescriptor, "syscalls-Slinux")
STRICT_KIND_ADOPTING(ResolvConfFileDescriptor, "syscalls-Slinux")
LENIENT_KIND(DevInitctlFileDescriptor)
LENIENT_KIND(NetlinkFileDescriptor)
