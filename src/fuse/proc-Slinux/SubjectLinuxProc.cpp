// The own process's /proc entries that are looked at: status, contents, link texts, listings.
#include "fuse/proc-Slinux/SubjectLinuxProc.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

using namespace subjectProc;
using namespace ownProcessLinks;

namespace {

// Following the cwd, root and exe links is the owner's (or root's) to do, as the kernel has it.
bool linkRefused(const Entry& entry, uid_t uid)
{
    // The fd entry is not among these three; doReadlink and doAccess refuse it to other users by
    // checks of their own.
    return (entry.index == PROC_SELF_CWD || entry.index == PROC_SELF_ROOT ||
            entry.index == PROC_SELF_EXE) &&
           !allowed(uid);
}

// Hidden entries are not there; entries not emulated are the host's own, acted on as they are.
bool settled(const Entry& entry, SubjectProcAction action, const char* operation,
             const char* path, bool* isError, SyscallReturn* result)
{
    // Only this case settles the call. With false, *result stays unset and the caller must carry
    // on with the entry.
    if (entry.index == PROC_HIDDEN) {
        *result = fail(isError, ENOENT);
        return true;
    }
    // An error of 0 makes this a warning only: the operation then goes on with the host's entry.
    if (action == NOT_EMULATED)
        notEmulated(operation, path, 0);
    return false;
}

// The common path of stat, lstat, access, utime, utimes and statfs. The entry's table action in
// the given column decides which host path stands for the asked one, and `call` gets that path
// once it is pinned. followLast must match the host call: true for calls that follow a final link,
// false for lstat, or the two would disagree about which object is meant.
template <typename HostCall>
SyscallReturn onActingPath(pid_t pid, bool* isError, const char* path, SubjectProcColumn column,
                           const char* operation, bool followLast, uid_t uid, bool checkLinks,
                           HostCall call)
{
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(column, entry.index);
    SyscallReturn settledResult;
    if (settled(entry, action, operation, path, isError, &settledResult))
        return settledResult;
    // Only doStat64 asks for this check; doAccess makes a wider one before it comes here.
    if (checkLinks && action == THROUGH_LINK && linkRefused(entry, uid))
        return fail(isError, EACCES);
    char target[BaseFuse::kPathBufferSize];
    int error = actingPath(pid, action, entry, path, followLast, target, sizeof target);
    if (error)
        return fail(isError, error);
    // A world file behind a link is reached through descriptors (PinnedHostPath); the host's
    // own /proc entries pass unchanged.
    PinnedHostPath pin(target,
                       followLast ? PinnedHostPath::FOLLOW_LAST : PinnedHostPath::KEEP_LAST);
    // A pin that failed has no path to act on, so its errno is the answer and `call` is never run.
    if (pin.error() != 0)
        return fail(isError, pin.error());
    // The call has to finish while `pin` is in scope, since the path it gets may lead through
    // descriptors the pin holds.
    return call(pin.path());
}

} // namespace

SyscallReturn SubjectLinuxProc::doStat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         TargetStat64* out)
{
    // The lambda is handed the translated path; using `path` inside it would bypass both the
    // translation and the pin.
    return onActingPath(pid, isError, path, SUBJECT_PROC_STAT, "doStat64", true, uid, true,
                        [&](const char* target) { return hostResult(isError, stat(target, out)); });
}

SyscallReturn SubjectLinuxProc::doLstat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                          TargetStat64* out)
{
    // With followLast false, a link entry with nothing below it keeps its /proc path, so lstat
    // describes the link and not its target. That reveals no target, and so no owner check is
    // asked for.
    return onActingPath(pid, isError, path, SUBJECT_PROC_STAT, "doLstat64", false, uid, false,
                        [&](const char* target) { return hostResult(isError, lstat(target, out)); });
}

SyscallReturn SubjectLinuxProc::doAccess(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         int mode, int flags)
{
    const bool linksOfOwner = !allowed(uid);
    Entry entry = classify(path);
    // Hidden entries are left out so that they still answer ENOENT from onActingPath; an EACCES
    // here would give away that they exist. isLinkEntry is wider than linkRefused, which is why
    // onActingPath is told not to check again.
    if (linksOfOwner && isLinkEntry(entry.index) && entry.index != PROC_HIDDEN &&
        subjectProcAction(SUBJECT_PROC_ACCESS, entry.index) == THROUGH_LINK)
        return fail(isError, EACCES);
    return onActingPath(
        pid, isError, path, SUBJECT_PROC_ACCESS,
        "static SyscallReturn SubjectLinuxProc::doAccess(pid_t, bool*, uid_t, const char*, int, "
        "int)",
        true, uid, false, [&](const char* target) {
            // The host tests the permissions of this process, not of `uid`, which serves only for
            // the link checks above. Plain access has no flags argument, so a call with flags goes
            // to faccessat; AT_FDCWD matters only for a relative target.
            return hostResult(isError, flags == 0 ? access(target, mode)
                                                  : faccessat(AT_FDCWD, target, mode, flags));
        });
}

SyscallReturn SubjectLinuxProc::doUtime(pid_t pid, bool* isError, uid_t uid, const char* path,
                                        const struct utimbuf* times)
{
    // A null `times` means the current time to utime, as it does to utimes below; both operations
    // share one table column.
    return onActingPath(pid, isError, path, SUBJECT_PROC_UTIME, "doUtime", true, uid, false,
                        [&](const char* target) { return hostResult(isError, utime(target, times)); });
}

SyscallReturn SubjectLinuxProc::doUtimes(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         const struct timeval* times)
{
    return onActingPath(pid, isError, path, SUBJECT_PROC_UTIME, "doUtimes", true, uid, false,
                        [&](const char* target) { return hostResult(isError, utimes(target, times)); });
}

SyscallReturn SubjectLinuxProc::doStatfs64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                           size_t size, void* record)
{
    return onActingPath(pid, isError, path, SUBJECT_PROC_STATFS, "doStatfs64", true, uid, false,
                        [&](const char* target) {
                            // hostStatfs64 is given isError itself, so its result is passed on
                            // without hostResult, which would read errno a second time.
                            return SyscallReturn(hostStatfs64(isError, target, size, record));
                        });
}

SyscallReturn SubjectLinuxProc::doReadlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                           char* buffer, size_t size)
{
    // Tested before the entry is looked up, so a zero size answers EINVAL even for a hidden entry.
    if (size == 0)
        return fail(isError, EINVAL);
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(SUBJECT_PROC_READLINK, entry.index);
    SyscallReturn settledResult;
    if (settled(entry, action,
                "static SyscallReturn SubjectLinuxProc::doReadlink(pid_t, bool*, uid_t, const "
                "char*, char*, size_t)",
                path, isError, &settledResult))
        return settledResult;
    if (action == NOT_A_LINK)
        return fail(isError, EINVAL);
    if (action == THROUGH_LINK) {
        // For cwd, root and exe linkRefused has tested the uid already; the outer test is there
        // for the descriptors. Another user reading fd/3 gets EACCES, while the bare fd directory
        // has no rest and goes on to readLinkText.
        if ((linkRefused(entry, uid) || (entry.index == PROC_SELF_FD && hasRest(entry.rest))) &&
            !allowed(uid))
            return fail(isError, EACCES);
        // A negative length is an errno with its sign turned: -2 becomes the error 2, ENOENT. The
        // text is made for the thread that owns the descriptor table, which need not be the
        // calling one.
        long length = readLinkText(processThread(pid), entry.index, path, entry.rest, buffer, size);
        return length < 0 ? fail(isError, int(-length)) : SyscallReturn(length);
    }
    // Entries without an action of their own here, the not emulated ones included, are read from
    // the host. When `failed` is set, the returned int is the errno and not a length.
    bool failed = false;
    int length = ProcEmulation::readHostLink(&failed, path, buffer, size);
    return failed ? fail(isError, length) : SyscallReturn(length);
}

SyscallReturn SubjectLinuxProc::doPread(pid_t pid, bool* isError, uid_t uid, const char* path,
                                        void* buffer, size_t count, off_t offset)
{
    // Refusing negative offsets first is what makes the unsigned comparison and the pointer sum
    // further down valid.
    if (offset < 0)
        return fail(isError, EINVAL);
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(SUBJECT_PROC_PREAD, entry.index);
    SyscallReturn settledResult;
    if (settled(entry, action, "doPread", path, isError, &settledResult))
        return settledResult;
    if (action == IS_DIRECTORY)
        return fail(isError, EISDIR);
    uint64_t host = reinterpret_cast<uint64_t>(buffer);
    bool failed = false;
    int64_t got;
    // The whole content is made anew for each call and the asked part cut out of it, so two reads
    // in a row may see different states of the process.
    if (action == SYNTHESISED) {
        int length = 0;
        char pathCopy[BaseFuse::kPathBufferSize];
        snprintf(pathCopy, sizeof pathCopy, "%s", path);
        char* content = ProcEmulation::getProcData(pid, true, pathCopy, entry.index, &length);
        // `length` counts bytes only when a block came back; with a null block it is handed on as
        // the error code.
        if (!content)
            return fail(isError, length);
        uint64_t size = uint32_t(length);
        got = 0;
        // An offset at or past the end leaves `got` at 0, the usual end of file, and keeps the
        // subtraction from wrapping. With 500 bytes of content, offset 450 and count 100, the 50
        // bytes left are copied; with count 20, only 20.
        if (uint64_t(offset) < size) {
            got = int64_t(size - uint64_t(offset) < count ? size - uint64_t(offset) : count);
            memcpy(buffer, content + offset, size_t(got));
        }
        // The block belongs to this function, so it is released after the copy, also when nothing
        // was copied.
        delete[] content;
        return SyscallReturn(got);
    }
    // Reading through a link means the executable here: the resolve below names PROC_SELF_EXE
    // whatever the entry is.
    if (action == THROUGH_LINK) {
        // The program file itself.
        if (!allowed(uid))
            return fail(isError, EACCES);
        char target[BaseFuse::kPathBufferSize];
        int error = resolve(processThread(pid), PROC_SELF_EXE, nullptr, true, target, sizeof target);
        if (error)
            return fail(isError, error);
        got = ProcEmulation::readHostFile(&failed, target, host, count, offset);
    } else {
        got = ProcEmulation::readHostFile(&failed, path, host, count, offset);
    }
    // Both reads put the errno in `got` when they set `failed`, so the flag must be looked at
    // before the number is used.
    return failed ? fail(isError, int(got)) : SyscallReturn(got);
}

SyscallReturn SubjectLinuxProc::doPwrite(pid_t, bool* isError, uid_t uid, const char* path,
                                         const void* data, size_t count, off_t offset)
{
    if (offset < 0)
        return fail(isError, EINVAL);
    Entry entry = classify(path);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, ENOENT);
    // Writing has no column in the action table, so the writable entries are listed here. The
    // others warn and answer EACCES, whoever asks, because this comes before the uid check.
    if (entry.index != PROC_SELF_ATTR_EXEC && entry.index != PROC_SELF_ATTR_FSCREATE &&
        entry.index != PROC_SELF_MAPPED_BASE)
        return fail(isError, notEmulated("doPwrite", path, EACCES));
    // Even for the writable entries only root or the subject's effective user gets through to the
    // host file.
    if (!allowed(uid))
        return fail(isError, EACCES);
    bool failed = false;
    int64_t put = ProcEmulation::writeHostFile(&failed, path, data, count, offset);
    return failed ? fail(isError, int(put)) : SyscallReturn(put);
}

SyscallReturn SubjectLinuxProc::doGenericGetdents(pid_t pid, bool* isError, uid_t,
                                                  const char* path, int fd, void* buffer,
                                                  int size, bool is64)
{
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(SUBJECT_PROC_GETDENTS, entry.index);
    SyscallReturn settledResult;
    if (settled(entry, action, "doGenericGetdents", path, isError, &settledResult))
        return settledResult;
    // `path` only chooses between the made-up listing and the real one; the directory itself is
    // the one open as `fd`.
    if (action == FAKE_LISTING)
        return fakeDirectoryListing(pid, isError, entry.index, fd, buffer, size, is64);
    // The two record layouts differ, so the system call must be the one the subject asked for. The
    // raw calls return the bytes filled in, 0 at the end of the directory.
    return hostResult(isError, syscall(is64 ? SYS_getdents64 : SYS_getdents, fd, buffer, size));
}
