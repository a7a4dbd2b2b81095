// The kinds' operation tables, filled from EmulatedFileKinds.def, and their getters.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/MergedFileEngine.h"
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"

#include "fuse/proc-Slinux/ProcDescriptorOperations.h"
#include "fuse/proc-Slinux/ProcSimpleOperations.h"
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "fuse/common/UnservedRequest.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The error is a template argument, so the function needs no state and can stand in a table of
// plain pointers. Args are deduced from the slot's own signature, which lets one template serve
// slots with different parameters. The errno is returned positive, with *isError telling it from a
// result.
template <int error, typename... Args>
SyscallReturn failWith(ThreadContext*, bool* isError, Args...)
{
    *isError = true;
    return error;
}

// Pointers go to the raw host calls as 64-bit integers.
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
    // Uses the plain raw call, unlike the transfers above, which go through the interruptible
    // ones.
    static SyscallReturn doFtruncate64(ThreadContext*, bool* e, int fd, int64_t length)
    {
        return SyscallReturn(rawHostSyscall(e, SYS_ftruncate, uint64_t(fd), uint64_t(length)));
    }
    // The host's long is 64 bits wide, so the length passes on unchanged, a negative one included,
    // and the host judges it.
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
    // The two calls count their file offset in different units, which makes no difference here
    // because the mapping is refused before the offset is looked at.
    static SyscallReturn doMmap2(ThreadContext* t, bool* e, uint32_t a, uint32_t l, int p, int f,
                                 int fd, uint64_t o)
    {
        return doMmap(t, e, a, l, p, f, fd, o);
    }
    // EINVAL is what Linux gives for descriptors sendfile cannot work on, and programs commonly
    // answer it by falling back to read and write.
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

// The slot list expands to one entry per slot, each naming a do function by the slot's op. Those
// that HostCallCells does not define are found in its base class, and those it does define hide
// the base's. The table is filled in list order and indexed by enum value, so the list has to run
// in enum order. The slot is not checked: callers pass one below FILE_SYSCALL_TYPE_COUNT.
SpecialFileMethod nativeOperation(FileSyscallType slot)
{
    // A function-local static is built at the first call, so the table is ready even when another
    // static initialiser asks for a cell.
    static const SpecialFileMethod table[FILE_SYSCALL_TYPE_COUNT] = {
#define HELIART_NATIVE_SLOT(value, name, op, foundBy, args) \
    asSpecialFileMethod<name>(&HostCallCells::do##op),
        HELIART_FILE_SYSCALL_SLOTS(HELIART_NATIVE_SLOT)
#undef HELIART_NATIVE_SLOT
    };
    return table[slot];
}

// One table per errno, holding failWith for that errno in each slot's own signature. A slot has to
// get the entry made for it, since a method is later cast back to that slot's function type and
// called with its arguments.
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

// The same shape as failure(), but the entries are the base class's doNotSupported. Both the E95
// cells and the empty extended attribute slots of strict kinds are answered from here.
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
    // Covers the U cells alone; each /proc kind below adds the own() for its K cells.
    static SpecialFileMethod unjailed(FileSyscallType slot)
    {
        return procSimpleUnjailedOperation(slot);
    }
};
// The /etc kinds' unjailed cells are the host calls on the world's file.
struct WorldFileCells {
    // Derived cell sets replace own() by hiding it, with no virtual call: the choice is made at
    // compile time from the type named in KindCells.
    static SpecialFileMethod own(FileSyscallType slot) { return nativeOperation(slot); }
    static SpecialFileMethod unjailed(FileSyscallType slot) { return nativeOperation(slot); }
};
// The slot is ignored and the read method returned, so in this kind's column K may stand at
// FILE_READ alone; elsewhere it would put a read where another signature is expected.
struct InotifyCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType)
    {
        return asSpecialFileMethod<FILE_READ>(&InotifyFileDescriptor::doRead);
    }
};

// Whatever is not FILE_READ gets the write method, so K belongs to the read and write rows of this
// kind.
struct NetlinkCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot)
    {
        return slot == FILE_READ ? asSpecialFileMethod<FILE_READ>(&NetlinkFileDescriptor::doRead)
                                 : asSpecialFileMethod<FILE_WRITE>(&NetlinkFileDescriptor::doWrite);
    }
};

// A kind whose read takes whole records: its own read, and a readv that gathers the entries.
template <typename Kind>
struct RecordReadCells : WorldFileCells {
    static SyscallReturn doReadv(ThreadContext* t, bool* e, int fd, const struct iovec* v, int n)
    {
        return readRecordsAcrossEntries(t, e, fd, v, n, &Kind::doRead);
    }
    // Tells just two slots apart: FILE_READV gets the gathering readv and any other slot the
    // kind's read, so K belongs to those two rows.
    static SpecialFileMethod own(FileSyscallType slot)
    {
        return slot == FILE_READV ? asSpecialFileMethod<FILE_READV>(&doReadv)
                                  : asSpecialFileMethod<FILE_READ>(&Kind::doRead);
    }
};

// Read and readv work by records as for the other record kinds, but a write has a method of its
// own, which is also what any further slot would get.
struct EventfdCells : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot)
    {
        if (slot == FILE_READV || slot == FILE_READ)
            return RecordReadCells<EventfdFileDescriptor>::own(slot);
        return asSpecialFileMethod<FILE_WRITE>(&EventfdFileDescriptor::doWrite);
    }
};

// The general case makes K mean the host call, which serves the kinds without a specialisation
// here, InvalidFileDescriptor and DevInitctlFileDescriptor. A new specialisation has to come
// before the tables below, which use KindCells.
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
template <> struct KindCells<EventfdFileDescriptor> : EventfdCells {};
template <>
struct KindCells<SignalfdFileDescriptor> : RecordReadCells<SignalfdFileDescriptor> {};
template <> struct KindCells<TimerfdFileDescriptor> : RecordReadCells<TimerfdFileDescriptor> {};
template <> struct KindCells<UtmpFileDescriptor> : WorldFileCells {
    static SpecialFileMethod own(FileSyscallType slot) { return utmpOperation(slot); }
};
// The kinds with merged text supply their K cells themselves, through a static ownOperation.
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

// Declared ahead of the tables because the dependence runs both ways: a table may hold
// ComposedCells methods, and those look up the kind's read, write and seek in the same table. The
// lookup happens when a call runs, not while the table is being filled, so building it does not
// recurse.
template <typename Kind>
const SpecialFileMethod* tableOf();

// The vector and positional calls of a kind with its own read, write and seek, made of those,
// so that what the kind does to its bytes (utmp records, merged text, /proc entries) applies to
// them too. A positional call leaves the descriptor's offset where it was.
template <typename Kind>
struct ComposedCells {
    // The pointer is called without a null check. A kind that takes a composed call therefore
    // needs the cells it is made of: read or write for the vector calls, and the seek too for the
    // positional ones.
    template <FileSyscallType slot>
    static typename FileOperation<slot>::Pointer own()
    {
        return asFileOperation<slot>(tableOf<Kind>()[slot]);
    }
    static SyscallReturn fail(bool* e, int error)
    {
        *e = true;
        return error;
    }
    // Runs one transfer per entry and adds up the bytes, giving the result a single vector call
    // would give.
    template <typename Step>
    static SyscallReturn eachSegment(bool* e, const struct iovec* v, int n, Step step)
    {
        // 1024 is the most entries Linux takes in one call. A count of 0 passes and returns 0
        // without any transfer.
        if (n < 0 || n > 1024)
            return fail(e, EINVAL);
        int64_t total = 0;
        for (int i = 0; i < n; ++i) {
            if (v[i].iov_len == 0)
                continue;
            bool failed = false;
            const SyscallReturn done = step(&failed, v[i].iov_base, v[i].iov_len);
            // An error counts only if nothing was moved before it. With entries of 100 and 50
            // bytes where the second fails, the call returns 100 and *e stays untouched, because
            // the step reports into the local flag.
            if (failed)
                return total > 0 ? SyscallReturn(total) : fail(e, done);
            total += done;
            // A short transfer ends the call, since going on would leave a gap: if a 100-byte
            // entry receives 60, the next bytes must not land in the entry after it. No further
            // entry is started either once the total has reached 0x7ffff000.
            if (size_t(done) < v[i].iov_len || total >= 0x7ffff000)
                break;
        }
        return SyscallReturn(total);
    }
    static SyscallReturn doReadv(ThreadContext* t, bool* e, int fd, const struct iovec* v, int n)
    {
        // Looked up once for the whole vector; each entry then goes through the kind's own read,
        // starting where the previous one left the descriptor.
        auto read = own<FILE_READ>();
        return eachSegment(e, v, n, [&](bool* failed, void* base, size_t length) {
            return read(t, failed, fd, base, length);
        });
    }
    static SyscallReturn doWritev(ThreadContext* t, bool* e, int fd, const struct iovec* v, int n)
    {
        auto write = own<FILE_WRITE>();
        return eachSegment(e, v, n, [&](bool* failed, void* base, size_t length) {
            return write(t, failed, fd, base, length);
        });
    }
    // Moves to `at`, runs the transfer and goes back to where the descriptor was.
    template <typename Transfer>
    static SyscallReturn atOffset(ThreadContext* t, bool* e, int fd, int64_t at, Transfer transfer)
    {
        // Refused before any seek, so a negative offset leaves the descriptor where it was.
        if (at < 0)
            return fail(e, EINVAL);
        auto seek = own<FILE_LSEEK>();
        bool failed = false;
        // Seeking by 0 from the current position reads the offset without moving it. A descriptor
        // that cannot seek fails here, and its error is returned before any byte is transferred.
        const SyscallReturn saved = seek(t, &failed, fd, 0, SEEK_CUR);
        if (failed)
            return fail(e, saved);
        const SyscallReturn moved = seek(t, &failed, fd, long(at), SEEK_SET);
        if (failed)
            return fail(e, moved);
        const SyscallReturn result = transfer();
        // Done after a failed transfer as well. The outcome goes into the local flag, so a failure
        // to go back does not replace the transfer's result or set the caller's error.
        seek(t, &failed, fd, long(saved), SEEK_SET);
        return result;
    }
    static SyscallReturn doPread(ThreadContext* t, bool* e, int fd, void* b, size_t n, int64_t at)
    {
        auto read = own<FILE_READ>();
        // The read gets the caller's own error flag, so its failure is reported directly and
        // atOffset only passes the value on.
        return atOffset(t, e, fd, at, [&] { return read(t, e, fd, b, n); });
    }
    static SyscallReturn doPwrite(ThreadContext* t, bool* e, int fd, const void* b, size_t n,
                                  int64_t at)
    {
        auto write = own<FILE_WRITE>();
        return atOffset(t, e, fd, at, [&] { return write(t, e, fd, b, n); });
    }
    // Composes these four slots and no others. A C code in any other row gives null, which is an
    // empty slot.
    static SpecialFileMethod cell(FileSyscallType slot)
    {
        switch (slot) {
        case FILE_READV: return asSpecialFileMethod<FILE_READV>(&doReadv);
        case FILE_WRITEV: return asSpecialFileMethod<FILE_WRITEV>(&doWritev);
        case FILE_PREAD64: return asSpecialFileMethod<FILE_PREAD64>(&doPread);
        case FILE_PWRITE64: return asSpecialFileMethod<FILE_PWRITE64>(&doPwrite);
        default: return nullptr;
        }
    }
};

// Two steps are needed because ## pastes its operands unexpanded. CELL first lets the column macro
// reduce to a code, and CELL_EXPAND then pastes it: a K becomes CELL_K(Kind, slot).
#define CELL(Kind, slot, code) CELL_EXPAND(Kind, slot, code)
#define CELL_EXPAND(Kind, slot, code) CELL_##code(Kind, slot)
// The code for an empty slot is a single underscore, which pastes to this name. What an empty slot
// means is decided later by strictMethod or lenientMethod.
#define CELL__(Kind, slot) nullptr
#define CELL_K(Kind, slot) KindCells<Kind>::own(slot)
#define CELL_U(Kind, slot) KindCells<Kind>::unjailed(slot)
#define CELL_N(Kind, slot) nativeOperation(slot)
#define CELL_C(Kind, slot) ComposedCells<Kind>::cell(slot)
// The E codes carry Linux's errno number, 22 for EINVAL and 29 for ESPIPE, so a new one needs its
// own line here with the matching constant.
#define CELL_E22(Kind, slot) failure<EINVAL>(slot)
#define CELL_E29(Kind, slot) failure<ESPIPE>(slot)
// M cells come from the engine shared by the merged kinds, whereas K cells come from the single
// kind.
#define CELL_M(Kind, slot) AbstractMergeFileDescriptor::operation(slot)
#define CELL_E1(Kind, slot) failure<EPERM>(slot)
#define CELL_E5(Kind, slot) failure<EIO>(slot)
#define CELL_E9(Kind, slot) failure<EBADF>(slot)
#define CELL_E13(Kind, slot) failure<EACCES>(slot)
#define CELL_E19(Kind, slot) failure<ENODEV>(slot)
#define CELL_E20(Kind, slot) failure<ENOTDIR>(slot)
#define CELL_E95(Kind, slot) notSupported(slot)

// COLUMN_n drops n leading arguments and yields the next one. COLUMN_2(a, b, c, d) becomes
// COLUMN_1(b, c, d), then COLUMN_0(c, d), then c. The numbers count from 0.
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
#define COLUMN_15(a, ...) COLUMN_14(__VA_ARGS__)
#define COLUMN_16(a, ...) COLUMN_15(__VA_ARGS__)
#define COLUMN_17(a, ...) COLUMN_16(__VA_ARGS__)

// One table row turned into one initialiser: the slot and a code for each kind go in, and the
// current kind's cell comes out. KIND_CLASS and KIND_COLUMN are expanded where the row is used,
// not here, so this definition serves every inclusion below.
#define FILE_KIND_ROW(slot, ...) CELL(KIND_CLASS, slot, KIND_COLUMN(__VA_ARGS__)),

} // namespace

// Each block names a kind and its column and then includes the same table again. Both macros are
// defined anew in the next block with no #undef in between, so the included table has to undefine
// them. The number must match the kind's place in the rows; a wrong one would silently give it
// another kind's cells.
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
#define KIND_CLASS EventfdFileDescriptor
#define KIND_COLUMN COLUMN_15
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
#define KIND_CLASS SignalfdFileDescriptor
#define KIND_COLUMN COLUMN_16
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"
// Column 17 is the last with a COLUMN macro, so a further kind needs the next macro as well as a
// code in each row.
#define KIND_CLASS TimerfdFileDescriptor
#define KIND_COLUMN COLUMN_17
#include "fuse/syscalls-Slinux/EmulatedFileKindTable.inc"

namespace {

// What Linux answers for an operation the file's type does not have: a descriptor that cannot
// seek, list or map, a name that cannot be made or changed.
int emptySlotError(FileSyscallType type)
{
    switch (type) {
    // Positional transfers are grouped with the seeks because Linux refuses both with ESPIPE on a
    // pipe or socket.
    case FILE_LSEEK: case FILE_LLSEEK: case FILE_PREAD64: case FILE_PWRITE64: return ESPIPE;
    case FILE_GETDENTS: case FILE_GETDENTS64: case FILE_READDIR: case FILE_FCHDIR:
    case FILE_CHDIR: return ENOTDIR;
    case FILE_MMAP: case FILE_MMAP2: return ENODEV;
    // Linux's answer to opening the path of a socket.
    case FILE_OPEN: return ENXIO;
    // These calls create a name, and the name of an existing file is already taken.
    case FILE_MKDIR: case FILE_MKNOD: case FILE_SYMLINK: return EEXIST;
    case FILE_LINK: case FILE_RENAME: case FILE_UNLINK: case FILE_RMDIR: case FILE_CHOWN:
    case FILE_LCHOWN: case FILE_FCHOWN: case FILE_CHMOD: case FILE_FCHMOD: return EPERM;
    case FILE_GETXATTR: case FILE_LGETXATTR: case FILE_FGETXATTR: case FILE_SETXATTR:
    case FILE_LSETXATTR: case FILE_FSETXATTR: case FILE_LISTXATTR: case FILE_LLISTXATTR:
    case FILE_FLISTXATTR: case FILE_REMOVEXATTR: case FILE_LREMOVEXATTR:
    case FILE_FREMOVEXATTR: return EOPNOTSUPP;
    // Slots without a case of their own, FILE_READ and FILE_WRITE among them, get the general
    // refusal.
    default: return EINVAL;
    }
}

// Turns the errno chosen at run time into the template argument that failure() needs. Each value
// emptySlotError can return needs a case here; a new one without it would come out as EINVAL,
// while the warning in strictMethod would still show the intended number.
SpecialFileMethod emptySlotAnswer(FileSyscallType type)
{
    switch (emptySlotError(type)) {
    case ESPIPE: return failure<ESPIPE>(type);
    case ENOTDIR: return failure<ENOTDIR>(type);
    case ENODEV: return failure<ENODEV>(type);
    case ENXIO: return failure<ENXIO>(type);
    case EEXIST: return failure<EEXIST>(type);
    case EPERM: return failure<EPERM>(type);
    case EOPNOTSUPP: return notSupported(type);
    default: return failure<EINVAL>(type);
    }
}

// An empty slot of a strict kind: Linux's answer for a file of that type, with one warning.
SpecialFileMethod strictMethod(const SpecialFileMethod* table, FileSyscallType type,
                               const char* kind)
{
    // The bound is checked before the table is indexed. A slot outside it gets null even from a
    // strict kind, as there is no signature to answer with.
    if (type >= FILE_SYSCALL_TYPE_COUNT)
        return nullptr;
    if (table[type] != nullptr)
        return table[type];
    // The report is made when the method is looked up, not when it runs. The caller then receives
    // a callable method that fails with the same errno, so for a slot in range a strict kind does
    // not return null.
    refuseUnserved(emptySlotError(type), "file operation %d on a %s", int(type), kind);
    return emptySlotAnswer(type);
}

// An empty slot stays null and causes no report, which leaves the caller to decide what a missing
// method means.
SpecialFileMethod lenientMethod(const SpecialFileMethod* table, FileSyscallType type)
{
    return type < FILE_SYSCALL_TYPE_COUNT ? table[type] : nullptr;
}

// Stands in for the adoption hook of kinds that keep no state about a descriptor opened earlier.
void noAdoption(ThreadContext*, unsigned int) {}

} // namespace

// Defines a kind's three members from its class name; the stringised name serves both getName and
// the warning for an empty slot. The macro has to be used after the kind's table block above,
// since getMethod reads that table.
#define STRICT_KIND(Kind, folder)                                                          \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return strictMethod(tableOf<Kind>(), type, #Kind);                                 \
    }                                                                                      \
    void Kind::handlePreviouslyOpenedFile(ThreadContext* t, unsigned int fd) { noAdoption(t, fd); }
// A strict kind whose adoption hook is its own.
#define STRICT_KIND_ADOPTING(Kind, folder)                                                 \
    const char* Kind::getName() { return #Kind; }                                          \
    SpecialFileMethod Kind::getMethod(FileSyscallType type)                                \
    {                                                                                      \
        return strictMethod(tableOf<Kind>(), type, #Kind);                                 \
    }
// Differs from the strict form in getMethod alone: an empty slot comes back as null instead of a
// failing method.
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
        return strictMethod(tableOf<Kind>(), type, #Kind);                                 \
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
LENIENT_KIND(EventfdFileDescriptor)
LENIENT_KIND(SignalfdFileDescriptor)
LENIENT_KIND(TimerfdFileDescriptor)
