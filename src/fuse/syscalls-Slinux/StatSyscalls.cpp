// The nine stat calls: the host record of a path or descriptor, written in one of the three x86
// layouts. The whole record must be writable before anything is looked up.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/StatRecords.h"
#include "fuse/syscalls-Slinux/StatTargets.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// Serves the nine calls through two shared routines, one for paths and one for descriptors, with
// the layout choosing both the buffer size to check and the writer. The host record is first
// collected in a local variable and converted only if the lookup succeeded, so a failed lookup
// leaves the subject's buffer untouched. Errors travel as positive errno values with *isError set,
// and callers test that flag rather than the returned number.
enum class Layout { Stat, OldStat, Stat64 };

uint32_t recordSize(Layout layout)
{
    // The size must agree with the writer that `store` picks for the same layout, because the
    // writers do not check the buffer themselves.
    switch (layout) {
    case Layout::Stat: return StatRecordSizes::kStat;
    case Layout::OldStat: return StatRecordSizes::kOldStat;
    default: return StatRecordSizes::kStat64;
    }
}

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

SyscallReturn store(bool* isError, Layout layout, uint32_t address, const TargetStat64* st)
{
    switch (layout) {
    case Layout::Stat: return putStat(isError, address, st);
    case Layout::OldStat: return putOldStat(isError, address, st);
    // This writer cannot fail, so success is reported here; the other two may still answer
    // EOVERFLOW.
    default: putStat64(address, st); return 0;
    }
}

SyscallReturn statPath(ThreadContext* t, bool* isError, Layout layout, bool followLastLink)
{
    const uint32_t pathAddress = subjectConventions->getSyscallArg(t, 1);
    const uint32_t buffer = subjectConventions->getSyscallArg(t, 2);
    // The path must be readable and the whole record writable. The length depends on the layout:
    // 40 writable bytes are enough for oldstat's 32 but not for stat's 64.
    if (!theFuse->validateSubjectAddress(t, pathAddress, true, false) ||
        !theFuse->validateSubjectRange(t, buffer, recordSize(layout), false, true))
        return fail(isError, EFAULT);
    SubjectPathArgument path;
    // A nonzero result is already a positive errno and is passed on as it is.
    if (int error = path.read(t, pathAddress))
        return fail(isError, error);
    TargetStat64 st;
    SyscallReturn result = followLastLink ? statTarget(t, isError, path.text(), &st)
                                          : lstatTarget(t, isError, path.text(), &st);
    // After a good lookup its result is dropped, and the call's answer is what `store` returns: 0,
    // or EOVERFLOW for a value too large for the layout.
    return *isError ? result : store(isError, layout, buffer, &st);
}

SyscallReturn statDescriptor(ThreadContext* t, bool* isError, Layout layout)
{
    // The cast restores the sign: an argument of 0xFFFFFFFF becomes descriptor -1.
    const int fd = int(subjectConventions->getSyscallArg(t, 1));
    const uint32_t buffer = subjectConventions->getSyscallArg(t, 2);
    TargetStat64 st;
    if (!theFuse->validateSubjectRange(t, buffer, recordSize(layout), false, true)) {
        // A bad descriptor is reported before a bad buffer, as the host would: its answer for
        // a host record decides, and a good descriptor then meets EFAULT.
        SyscallReturn answer =
            SyscallReturn(rawHostSyscall(isError, SYS_fstat, uint64_t(int64_t(fd)),
                                         reinterpret_cast<uint64_t>(&st)));
        // The record fetched here is discarded; only the success or failure of the host call
        // matters.
        return *isError ? answer : fail(isError, EFAULT);
    }
    SyscallReturn result = fstatTarget(t, isError, fd, &st);
    return *isError ? result : store(isError, layout, buffer, &st);
}

} // namespace

// The last argument decides whether a final symlink is followed: true leads to statTarget, false
// to lstatTarget.
SyscallReturn SyscallHandler::stat(ThreadContext* t, bool* e) { return statPath(t, e, Layout::Stat, true); }
SyscallReturn SyscallHandler::lstat(ThreadContext* t, bool* e) { return statPath(t, e, Layout::Stat, false); }
SyscallReturn SyscallHandler::fstat(ThreadContext* t, bool* e) { return statDescriptor(t, e, Layout::Stat); }
SyscallReturn SyscallHandler::oldstat(ThreadContext* t, bool* e) { return statPath(t, e, Layout::OldStat, true); }
SyscallReturn SyscallHandler::oldlstat(ThreadContext* t, bool* e) { return statPath(t, e, Layout::OldStat, false); }
SyscallReturn SyscallHandler::oldfstat(ThreadContext* t, bool* e) { return statDescriptor(t, e, Layout::OldStat); }
SyscallReturn SyscallHandler::stat64(ThreadContext* t, bool* e) { return statPath(t, e, Layout::Stat64, true); }
SyscallReturn SyscallHandler::lstat64(ThreadContext* t, bool* e) { return statPath(t, e, Layout::Stat64, false); }
SyscallReturn SyscallHandler::fstat64(ThreadContext* t, bool* e) { return statDescriptor(t, e, Layout::Stat64); }
