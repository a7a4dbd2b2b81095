// The emulated /proc descriptor kind for the subject's own process: synthesised files and
// listings, the host's own entries, and the root, cwd, exe and fd links acted on through the
// host paths inside the world that they name.
#include "fuse/proc-Slinux/ProcDescriptorOperations.h"
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"
#include "fuse/proc-Slinux/OtherProcessOperations.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcPathRequest.h"
#include "fuse/proc-Slinux/ProcRequestMessages.h"
#include "fuse/proc-Slinux/ProcTextSnapshot.h"
#include "fuse/proc-Slinux/SubjectLinuxProc.h"
#include "fuse/proc-Slinux/TargetLinuxProc.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/ProcPathRedirection.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RunningImageFiles.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace ownProcessLinks;

// Implements the descriptor kind of the emulated /proc. Path calls parse the path into a
// ProcPathRequest, whose owner relation decides who answers: 0 this process, 1 another translated
// process, 2 pid 1. Calls that act on what a link leads to get a host path first, pin it with
// PinnedHostPath and make the host call on the pinned name. Descriptor calls start from a copy of
// the table entry taken under entriesLock; a file's offset lives in the host's open file, while
// kept texts, listings and listing offsets live in the entry.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// errno must still be that of the host call. In the pinned calls this runs before the pin is
// destroyed, so the cleanup there cannot disturb the value.
SyscallReturn hostResult(bool* isError, long result)
{
    if (result < 0)
        return fail(isError, errno);
    return SyscallReturn(result);
}

// The entries whose listing is made by the emulation; doGenericGetdents reads other directories
// from the host descriptor. PROC_SELF_FD can stand here because an open descriptor of that index
// being listed is the fd directory itself.
bool isSynthesisedDirectory(int index)
{
    return index == PROC_ROOT || index == PROC_NET || index == PROC_SELF ||
           index == PROC_SELF_ATTR || index == PROC_SELF_TASK || index == PROC_SELF_TASK_TID ||
           index == PROC_SELF_FD;
}

// The request for a path operation: parsed, and the caller's own entry.
int prepare(ThreadContext* t, const char* path, ProcPathRequest* request)
{
    int error = 0;
    if (!request->parse(t, path, &error))
        return error;
    return request->ownEntryError(t);
}

// ---- entries of open descriptors ----

struct OpenEntry {
    // False when there is no table, no entry, no recorded path, or a path too long for the buffer
    // below. Callers then either pass the call to the host or answer EBADF.
    bool found;
    char path[BaseFuse::kPathBufferSize];
    int32_t ownerPid;
    // For a directory the byte position in its cached listing; for a file a copy of the last known
    // position, used when the host cannot seek.
    uint64_t offset;
};

// Takes a copy so that the callers can make host calls and ask other processes without holding the
// lock. The entry may change or be closed meanwhile, so whoever writes back looks it up again.
OpenEntry entryOf(ThreadContext* t, int fd)
{
    OpenEntry out = {};
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return out;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] &&
        table->entries[fd]->hostPath) {
        FileDescriptorEntry* entry = table->entries[fd];
        // The length is tested before strcpy. With a path that is too long, owner and offset are
        // still filled but found stays false.
        out.found = strlen(entry->hostPath) < sizeof out.path;
        if (out.found)
            strcpy(out.path, entry->hostPath);
        out.ownerPid = entry->ownerPid;
        out.offset = entry->offset;
    }
    SpinLock::unlock(&table->entriesLock, t);
    return out;
}

// The entry is looked up again under the lock, since the descriptor may have been closed after the
// caller took its copy; then nothing is written. Unlike entryOf this needs a thread with a table.
void setOffset(ThreadContext* t, int fd, uint64_t offset)
{
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd])
        table->entries[fd]->offset = offset;
    SpinLock::unlock(&table->entriesLock, t);
}

// A file's offset lives in the host's open file, which dup and fork share as Linux shares the
// subject's; the entry's copy stands in where the host cannot seek (a gone process's file).
uint64_t filePosition(int fd, const OpenEntry& entry)
{
    // Moving by 0 from the current place changes nothing and returns the shared position.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? entry.offset : uint64_t(at);
}

void moveFilePosition(ThreadContext* t, int fd, uint64_t offset)
{
    // Both places are set. A failing lseek is not reported, because filePosition then falls back
    // on the entry's copy written next.
    lseek(fd, off_t(offset), SEEK_SET);
    setOffset(t, fd, offset);
}

// The entry's kept text goes: the next read makes it afresh.
void dropKeptText(ThreadContext* t, int fd)
{
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
        FileDescriptorEntry* entry = table->entries[fd];
        // The bytes belong to the entry, so they are freed and the pointer cleared in one locked
        // step. The resume mark goes back to 0 with them, since it describes how far the dropped
        // text had come.
        free(entry->cached[0].bytes);
        entry->cached[0] = CachedFileContent{nullptr, 0};
        entry->recordResume = 0;
    }
    SpinLock::unlock(&table->entriesLock, t);
}

// Records first, because the owner and the fixed path can only be set on an entry that exists.
void recordProcEntry(ThreadContext* t, int fd, const char* procPath, pid_t owner)
{
    descriptorEntries::record(t, fd, FD_TYPE_PROCFS, procPath, 0x9fa0);
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
        // The owner is kept as a number because the path may say "self": after a fork, the child's
        // reads must still go to the process that opened the entry.
        table->entries[fd]->ownerPid = owner;
        // Keeps the recorded proc path from being replaced by what the host's link to the
        // descriptor says; descriptorPath refreshes only entries that are not fixed.
        table->entries[fd]->pathFixed = 1;
    }
    SpinLock::unlock(&table->entriesLock, t);
}

// ---- path operations ----

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(t, path, &error))
        return fail(isError, error);
    // A link of a thread that is not there (task/<tid>) leads nowhere, as its other entries.
    if ((error = request.ownEntryError(t)) != 0)
        return fail(isError, error);
    // Tried before the link routes below, the last of which opens the host's link and records a
    // plain native descriptor. Only fd/<n> with nothing behind the number qualifies;
    // reopenMemoryFile returns false when the descriptor holds no mem file, and the open goes on.
    if (request.owner.relation == 0 && request.index == PROC_SELF_FD && hasRest(request.rest)) {
        const char* below = nullptr;
        const int held = descriptorNumber(request.rest, &below);
        SyscallReturn reopened = 0;
        if (held >= 0 && !hasRest(below) && reopenMemoryFile(t, isError, held, flags, mode, &reopened))
            return reopened;
    }
    char target[BaseFuse::kPathBufferSize];
    uint64_t result = 0;
    bool failed = false;
    // True means that the call was answered: result is then the new descriptor, or the errno when
    // failed is set. The descriptor is recorded as native under target, because what was opened is
    // the file behind the link and not an entry of /proc.
    if (ProcEmulation::openThroughProcLink(t, &result, &failed, &request.owner, request.procPath,
                                           flags, mode, target, sizeof target)) {
        if (failed)
            return fail(isError, int(result));
        descriptorEntries::record(t, int(result), FD_TYPE_NATIVE, target, 0);
        return SyscallReturn(result);
    }
    if (request.index == PROC_SELF_FD && hasRest(request.rest)) {
        // A descriptor's own object, opened afresh through the host's link to it.
        const char* below = nullptr;
        int number = descriptorNumber(request.rest, &below);
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", number);
        // Must come before the open: with O_TRUNC the open itself would already change the file.
        if (int busy = runningImageFiles::busyErrorForReopen(number, flags))
            return fail(isError, busy);
        int fd = open(link, flags, mode);
        if (fd < 0)
            return fail(isError, errno);
        char recorded[BaseFuse::kPathBufferSize];
        descriptorEntries::record(t, fd, FD_TYPE_NATIVE,
                                  descriptorPath(t, number, recorded, sizeof recorded) ? recorded
                                                                                       : nullptr,
                                  0);
        return SyscallReturn(fd);
    }
    // What is left is an entry of /proc. The host's file is opened to get a real descriptor number
    // and an offset that dup and fork share; doRead decides by the recorded path and owner where
    // its content comes from.
    int fd = open(request.procPath, flags, mode);
    if (fd < 0)
        return fail(isError, errno);
    recordProcEntry(t, fd, request.procPath, request.owner.pid);
    return SyscallReturn(fd);
}

// The entry's answer, asked with the caller's rights: from this process for its own entries,
// from the host's view for pid 1's, and from its own translator (or the fake view of it) for
// another process's.
template <typename Operation, typename Other>
SyscallReturn ownEntry(ThreadContext* t, bool* isError, const char* path, Operation operation,
                       Other other)
{
    // The request lives on this stack, so the path and owner handed to the two callables hold only
    // during the call.
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    if (error)
        return fail(isError, error);
    if (request.owner.relation == 1)
        return other(&request.owner, request.procPath);
    // The last argument tells pid 1 (relation 2) from the own process, so one callable can serve
    // both and choose between TargetLinuxProc and SubjectLinuxProc.
    return operation(request.owner.pid, geteuid(), request.procPath, request.owner.relation == 2);
}

SyscallReturn doStat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    // The lambdas capture by reference, which works because ownEntry runs the chosen one before it
    // returns.
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return (init ? TargetLinuxProc::doStat64 : SubjectLinuxProc::doStat64)(pid, isError, uid,
                                                                              procPath, out);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::stat(t, owner, isError, false, procPath, out);
    });
}

SyscallReturn doLstat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return (init ? TargetLinuxProc::doLstat64 : SubjectLinuxProc::doLstat64)(pid, isError, uid,
                                                                                procPath, out);
    }, [&](ProcessInformation* owner, const char* procPath) {
        // The true asks for the link itself; doStat64 passes false here and shares the rest of the
        // route.
        return otherProcess::stat(t, owner, isError, true, procPath, out);
    });
}

SyscallReturn doAccess(ThreadContext* t, bool* isError, const char* path, int mode, int flags)
{
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return (init ? TargetLinuxProc::doAccess : SubjectLinuxProc::doAccess)(
            pid, isError, uid, procPath, mode, flags);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::access(t, owner, isError, procPath, mode, flags);
    });
}

SyscallReturn doReadlink(ThreadContext* t, bool* isError, const char* path, char* buffer,
                         size_t size)
{
    // Tested before the path is parsed, so a size of 0 gives EINVAL even for a path that does not
    // exist.
    if (size == 0)
        return fail(isError, EINVAL);
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return (init ? TargetLinuxProc::doReadlink : SubjectLinuxProc::doReadlink)(
            pid, isError, uid, procPath, buffer, size);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::readlink(t, owner, isError, procPath, buffer, size);
    });
}

// pid 1's times are not the subject's to change.
SyscallReturn doUtime(ThreadContext* t, bool* isError, const char* path,
                      const struct utimbuf* times)
{
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return init ? fail(isError, EACCES)
                    : SubjectLinuxProc::doUtime(pid, isError, uid, procPath, times);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::utime(t, owner, isError, procPath, times);
    });
}

SyscallReturn doUtimes(ThreadContext* t, bool* isError, const char* path,
                       const struct timeval* times)
{
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return init ? fail(isError, EACCES)
                    : SubjectLinuxProc::doUtimes(pid, isError, uid, procPath, times);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::utimes(t, owner, isError, procPath, times);
    });
}

SyscallReturn doStatfs64(ThreadContext* t, bool* isError, const char* path, size_t size,
                         void* buffer)
{
    return ownEntry(t, isError, path, [&](pid_t pid, uid_t uid, const char* procPath, bool init) {
        return (init ? TargetLinuxProc::doStatfs64 : SubjectLinuxProc::doStatfs64)(
            pid, isError, uid, procPath, size, buffer);
    }, [&](ProcessInformation* owner, const char* procPath) {
        return otherProcess::statfs(t, owner, isError, procPath, size, buffer);
    });
}

// Fills the buffer with a host path, or sets the flag and returns the errno. It makes no change
// itself; the caller does that with its own host call.
typedef SyscallReturn (*Translation)(pid_t, bool*, uid_t, const char*, char*, size_t);

// The own process's translation, pid 1's, and the request that asks another process's.
struct Translations {
    Translation own;
    Translation init;
    uint32_t remoteKind;
};

// pid 1's old path of a rename: nothing of it moves.
SyscallReturn refuseInitRename(pid_t, bool* isError, uid_t, const char*, char*, size_t)
{
    return fail(isError, EACCES);
}

// Each row joins the three routes of one call, so a new row must name the same operation in all of
// them. translated picks the column by the owner's relation.
const Translations kChdir = {&SubjectLinuxProc::doChdir, &TargetLinuxProc::doChdir, PROC_REQ_CHDIR};
const Translations kMkdir = {&SubjectLinuxProc::doMkdir, &TargetLinuxProc::doMkdir, PROC_REQ_MKDIR};
const Translations kMknod = {&SubjectLinuxProc::doMknod, &TargetLinuxProc::doMknod, PROC_REQ_MKNOD};
const Translations kRmdir = {&SubjectLinuxProc::doRmdir, &TargetLinuxProc::doRmdir, PROC_REQ_RMDIR};
const Translations kUnlink = {&SubjectLinuxProc::doUnlink, &TargetLinuxProc::doUnlink,
                              PROC_REQ_UNLINK};
const Translations kSymlink = {&SubjectLinuxProc::doNewpathSymlink,
                               &TargetLinuxProc::doNewpathSymlink, PROC_REQ_SYMLINK};
const Translations kOldLink = {&SubjectLinuxProc::doOldpathLink, &TargetLinuxProc::doOldpathLink,
                               PROC_REQ_LINK_OLD};
const Translations kNewLink = {&SubjectLinuxProc::doNewpathLink, &TargetLinuxProc::doNewpathLink,
                               PROC_REQ_LINK_NEW};
const Translations kOldRename = {&SubjectLinuxProc::doOldpathRename, &refuseInitRename,
                                 PROC_REQ_RENAME_OLD};
const Translations kNewRename = {&SubjectLinuxProc::doNewpathRename,
                                 &TargetLinuxProc::doNewpathRename, PROC_REQ_RENAME_NEW};

// The host path inside the world that a translating operation gives; 0 or the errno.
int translated(ThreadContext* t, const char* path, const Translations& translation, char* out,
               size_t size)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    if (error)
        return error;
    // Another process's links can only be resolved by that process, so the request kind is sent to
    // it. The host path comes back, and the call on it is still made here.
    if (request.owner.relation == 1)
        return otherProcess::translate(t, &request.owner, translation.remoteKind, request.procPath,
                                       out, size);
    // A local flag, because failure leaves this function as a positive return value; the caller's
    // own flag is raised by whoever turns that into an answer.
    bool failed = false;
    Translation chosen = request.owner.relation == 2 ? translation.init : translation.own;
    SyscallReturn result = chosen(request.owner.pid, &failed, geteuid(), request.procPath, out,
                                  size);
    return failed ? int(result) : 0;
}

template <typename HostCall>
SyscallReturn onTranslated(ThreadContext* t, bool* isError, const char* path,
                           const Translations& translation, HostCall call)
{
    // The buffer lasts only as long as this call, so the callable must finish its work on target
    // before returning.
    char target[BaseFuse::kPathBufferSize];
    int error = translated(t, path, translation, target, sizeof target);
    if (error)
        return fail(isError, error);
    return call(target);
}

SyscallReturn doChdir(ThreadContext* t, bool* isError, const char* path)
{
    return onTranslated(t, isError, path, kChdir, [&](const char* target) {
        // chdir enters the directory that a last link names, hence FOLLOW_LAST. Creating and
        // removing calls use KEEP_LAST, because they act on the last name itself.
        PinnedHostPath pin(target, PinnedHostPath::FOLLOW_LAST);
        if (pin.error() != 0)
            return fail(isError, pin.error());
        // pin.path() is used while the pin is still in scope; it must not outlive it.
        return hostResult(isError, chdir(pin.path()));
    });
}

SyscallReturn doMkdir(ThreadContext* t, bool* isError, const char* path, int mode)
{
    return onTranslated(t, isError, path, kMkdir, [&](const char* target) {
        // The last name is the one to create. Left unfollowed, an existing link there makes mkdir
        // fail with EEXIST instead of leading it elsewhere.
        PinnedHostPath pin(target, PinnedHostPath::KEEP_LAST);
        if (pin.error() != 0)
            return fail(isError, pin.error());
        return hostResult(isError, mkdir(pin.path(), mode_t(mode)));
    });
}

SyscallReturn doMknod(ThreadContext* t, bool* isError, const char* path, int mode,
                      uint32_t device)
{
    return onTranslated(t, isError, path, kMknod, [&](const char* target) {
        // As in doMkdir, the name to create is kept unfollowed in its pinned parent.
        PinnedHostPath pin(target, PinnedHostPath::KEEP_LAST);
        if (pin.error() != 0)
            return fail(isError, pin.error());
        return hostResult(isError, mknod(pin.path(), mode_t(mode), dev_t(device)));
    });
}

// A link of the world that leads out of it stands for its target: removing the directory it
// names removes the link.
SyscallReturn doRmdir(ThreadContext* t, bool* isError, const char* path)
{
    return onTranslated(t, isError, path, kRmdir, [&](const char* target) {
        char text[BaseFuse::kPathBufferSize];
        struct stat outside;
        // A positive answer means that target is a link leading out of the world, and outside then
        // describes what it leads to.
        int escape = readEscapeSymlink(t, target, text, sizeof text, &outside);
        if (escape > 0) {
            // The subject sees the link as its target, so a link to a file must fail as rmdir of a
            // file does. Only a link to a directory goes on to be removed, and the outside
            // directory itself stays.
            if (!S_ISDIR(outside.st_mode))
                return fail(isError, ENOTDIR);
            return SyscallReturn(unlinkEscapeSymlink(target, isError));
        }
        PinnedHostPath pin(target, PinnedHostPath::KEEP_LAST);
        if (pin.error() != 0)
            return fail(isError, pin.error());
        return hostResult(isError, rmdir(pin.path()));
    });
}

SyscallReturn doUnlink(ThreadContext* t, bool* isError, const char* path)
{
    return onTranslated(t, isError, path, kUnlink, [&](const char* target) {
        char text[BaseFuse::kPathBufferSize];
        struct stat outside;
        // Only the link is removed, never what it leads to. Unlike doRmdir, the kind of the target
        // is not looked at.
        if (readEscapeSymlink(t, target, text, sizeof text, &outside) > 0)
            return SyscallReturn(unlinkEscapeSymlink(target, isError));
        PinnedHostPath pin(target, PinnedHostPath::KEEP_LAST);
        if (pin.error() != 0)
            return fail(isError, pin.error());
        return hostResult(isError, unlink(pin.path()));
    });
}

// A file behind a link of a process (root, cwd, fd/N and what lies below them) is truncated
// in the world; the entries of /proc themselves cannot be.
template <typename Length>
SyscallReturn doTruncate(ThreadContext*, bool* isError, const char* path, Length length)
{
    char target[BaseFuse::kPathBufferSize];
    int status = 3;
    int error = ProcFileDescriptor::translatePath(path, target, sizeof target, &status);
    // EPERM marks an entry that cannot be translated; the subject is told EACCES, the same answer
    // as for an entry that comes back unchanged.
    if (error != 0)
        return fail(isError, error == EPERM ? EACCES : error);
    // A path that comes back as it went in was not led anywhere: it names an entry of /proc
    // itself.
    if (strcmp(target, path) == 0)
        return fail(isError, EACCES);
    // truncate works on the file a last link names, so the pin follows it.
    PinnedHostPath pin(target, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    // Asked on the pinned name, so the file that is checked is the one that truncate then changes.
    if (int busy = runningImageFiles::busyError(AT_FDCWD, pin.path(), true))
        return fail(isError, busy);
    return hostResult(isError, truncate(pin.path(), off_t(length)));
}

// The world file behind a link of a process (root, cwd, exe, fd/N and what lies below them)
// in `out`: 0, the errno, or -1 when the path names an entry of /proc itself. `followLast`
// follows a link at the end of the rest, as the kernel's walk through the link would.
int linkedWorldFile(ThreadContext* t, const char* path, bool followLast, char* out, size_t size)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    if (error)
        return error;
    // For a call that keeps the last name, lchown of /proc/self/cwd gives -1 because the link is
    // the object, while /proc/self/cwd/x resolves to x in the working directory and leaves x
    // unfollowed if it is a link.
    if (!followLast && request.owner.relation == 0 && isLinkEntry(request.index)) {
        // The link itself is an entry; a name below it is the world's, kept unfollowed.
        if (!hasRest(request.rest))
            return -1;
        return resolve(t, request.index, request.rest, false, out, size);
    }
    int status = 3;
    error = ProcFileDescriptor::translatePath(path, out, size, &status);
    // Both outcomes mean that no world file lies behind the path. The answer -1 cannot be mistaken
    // for an errno, which is positive here.
    if (error == EPERM || (error == 0 && strcmp(out, path) == 0))
        return -1;
    return error;
}

// Modes, owners and extended attributes change on the world file a link leads to. Of the
// entries themselves only the /proc directory has an owner and a mode to change (rootActs);
// the synthesised ones have neither, nor extended attributes: EOPNOTSUPP.
template <typename HostCall>
SyscallReturn onLinkedFile(ThreadContext* t, bool* isError, const char* path, bool followLast,
                           bool rootActs, HostCall call)
{
    char target[BaseFuse::kPathBufferSize];
    int found = linkedWorldFile(t, path, followLast, target, sizeof target);
    // Three outcomes: a positive value is an errno to report, 0 means target is filled, and a
    // negative one means an entry of /proc itself, sorted out below.
    if (found > 0)
        return fail(isError, found);
    if (found < 0) {
        ProcPathRequest request;
        int error = 0;
        if (!request.parse(t, path, &error))
            return fail(isError, error);
        // The extended attribute calls pass rootActs as false, so even /proc itself gives
        // EOPNOTSUPP for them. The length test guards the strcpy that follows.
        if (!rootActs || request.index != PROC_ROOT || strlen(path) >= sizeof target)
            return fail(isError, EOPNOTSUPP);
        strcpy(target, path);
    }
    // The pin follows the last name exactly when the caller's host call does.
    PinnedHostPath pin(target,
                       followLast ? PinnedHostPath::FOLLOW_LAST : PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    return hostResult(isError, call(pin.path()));
}

SyscallReturn doChmod(ThreadContext* t, bool* isError, const char* path, int mode)
{
    // chmod has no unfollowed form here, so it always acts on the link's target. The second true
    // lets /proc itself through.
    return onLinkedFile(t, isError, path, true, true,
                        [&](const char* target) { return chmod(target, mode_t(mode)); });
}

SyscallReturn doChown(ThreadContext* t, bool* isError, const char* path, uint32_t owner,
                      uint32_t group)
{
    return onLinkedFile(t, isError, path, true, true, [&](const char* target) {
        // An id of 0xffffffff becomes uid_t(-1) or gid_t(-1), which chown takes as "leave this one
        // unchanged".
        return chown(target, uid_t(owner), gid_t(group));
    });
}

SyscallReturn doLchown(ThreadContext* t, bool* isError, const char* path, uint32_t owner,
                       uint32_t group)
{
    // Followed false makes this act on a link found below cwd, root or fd/<n>, where doChown would
    // act on its target.
    return onLinkedFile(t, isError, path, false, true, [&](const char* target) {
        return lchown(target, uid_t(owner), gid_t(group));
    });
}

// Extended attributes: the l forms keep the last name unfollowed.
template <bool follow>
SyscallReturn doGetxattr(ThreadContext* t, bool* isError, const char* path, const char* name,
                         void* value, size_t size)
{
    // follow is used twice, for finding and pinning the file and for choosing the host call. Both
    // must agree, or the l form would end at the link's target.
    return onLinkedFile(t, isError, path, follow, false, [&](const char* target) {
        // The casts give the callables a long result, whether the host call returns a length or
        // just 0 or -1. A size of 0 reaches the host unchanged and asks for the length needed.
        return long(follow ? getxattr(target, name, value, size)
                           : lgetxattr(target, name, value, size));
    });
}

template <bool follow>
SyscallReturn doSetxattr(ThreadContext* t, bool* isError, const char* path, const char* name,
                         const void* value, size_t size, int flags)
{
    return onLinkedFile(t, isError, path, follow, false, [&](const char* target) {
        // XATTR_CREATE and XATTR_REPLACE in flags are left to the host to judge.
        return long(follow ? setxattr(target, name, value, size, flags)
                           : lsetxattr(target, name, value, size, flags));
    });
}

template <bool follow>
SyscallReturn doListxattr(ThreadContext* t, bool* isError, const char* path, char* list,
                          size_t size)
{
    return onLinkedFile(t, isError, path, follow, false, [&](const char* target) {
        // The host's list is returned unfiltered, names separated by null bytes.
        return long(follow ? listxattr(target, list, size) : llistxattr(target, list, size));
    });
}

template <bool follow>
SyscallReturn doRemovexattr(ThreadContext* t, bool* isError, const char* path, const char* name)
{
    return onLinkedFile(t, isError, path, follow, false, [&](const char* target) {
        return long(follow ? removexattr(target, name) : lremovexattr(target, name));
    });
}

// Whether a jailed path is an entry of the emulated /proc.
bool isEmulatedEntry(ThreadContext* t, const char* path)
{
    ProcPathRequest request;
    int error = 0;
    // A path that does not parse counts as no entry and its error is dropped; the caller then
    // treats it as a plain path.
    return request.parse(t, path, &error) && request.index != PROC_HOST;
}

// A side of link or rename that is no /proc entry is used as it is: it must exist (the old
// path) and fit.
int plainSide(const char* path, char* out, size_t size, bool mustExist)
{
    if (strlen(path) >= size)
        return ENAMETOOLONG;
    struct stat st;
    // lstat, so a link whose target is missing still counts as existing: link and rename work on
    // the link itself. Any failure is reported as ENOENT.
    if (mustExist && lstat(path, &st) != 0)
        return ENOENT;
    strcpy(out, path);
    return 0;
}

// link and rename: the old path first, then the new one, each translated when it is a /proc
// entry; then the host call on the two host paths.
SyscallReturn twoPathCall(ThreadContext* t, bool* isError, const char* from, const char* to,
                          const Translations& oldSide, const Translations& newSide,
                          int (*hostCall)(const char*, const char*))
{
    char oldPath[BaseFuse::kPathBufferSize], newPath[BaseFuse::kPathBufferSize];
    // The old side is settled first and the new one only if that succeeded, so when both are bad
    // the subject sees the old path's error.
    int error = isEmulatedEntry(t, from) ? translated(t, from, oldSide, oldPath, sizeof oldPath)
                                         : plainSide(from, oldPath, sizeof oldPath, true);
    if (error == 0)
        error = isEmulatedEntry(t, to) ? translated(t, to, newSide, newPath, sizeof newPath)
                                       : plainSide(to, newPath, sizeof newPath, false);
    if (error)
        return fail(isError, error);
    // Neither name is followed: each is named in its pinned parent.
    PinnedHostPath oldPin(oldPath, PinnedHostPath::KEEP_LAST);
    PinnedHostPath newPin(newPath, PinnedHostPath::KEEP_LAST);
    // Keeps the same order: the old side's error wins.
    if (oldPin.error() != 0 || newPin.error() != 0)
        return fail(isError, oldPin.error() != 0 ? oldPin.error() : newPin.error());
    // Both pins must be alive here, since the call uses a name from each.
    return hostResult(isError, hostCall(oldPin.path(), newPin.path()));
}

SyscallReturn doLink(ThreadContext* t, bool* isError, const char* from, const char* to)
{
    return twoPathCall(t, isError, from, to, kOldLink, kNewLink, link);
}

SyscallReturn doRename(ThreadContext* t, bool* isError, const char* from, const char* to)
{
    return twoPathCall(t, isError, from, to, kOldRename, kNewRename, rename);
}

// The link text is written as it is; only where the link goes is translated.
SyscallReturn doSymlink(ThreadContext* t, bool* isError, const char* text, const char* where)
{
    char linkPath[BaseFuse::kPathBufferSize];
    // Only the place of the link may be an entry of /proc. It need not exist yet, so plainSide is
    // told not to check.
    int error = isEmulatedEntry(t, where)
                    ? translated(t, where, kSymlink, linkPath, sizeof linkPath)
                    : plainSide(where, linkPath, sizeof linkPath, false);
    if (error)
        return fail(isError, error);
    // A link already standing at the name is not followed, so symlink fails with EEXIST there.
    PinnedHostPath pin(linkPath, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    return hostResult(isError, symlink(text, pin.path()));
}

// ---- descriptor operations ----

// The entry's path as another process reads it: "self" in a descriptor inherited across a
// fork still names the process that opened it.
const char* pathForOwner(const OpenEntry& entry, char* out, size_t size)
{
    // 11 is the length of "/proc/self/". For an owner of 412, "/proc/self/maps" becomes
    // "/proc/412/maps"; a path that names a number already is returned as it is.
    if (strncmp(entry.path, "/proc/self/", 11) != 0)
        return entry.path;
    const int length = snprintf(out, size, "/proc/%d/%s", int(entry.ownerPid), entry.path + 11);
    // If the new text does not fit, the recorded path is used. The result points into out or
    // entry, so both must outlive it.
    return length > 0 && size_t(length) < size ? out : entry.path;
}

// The entry's text from its start, as the process it names gives it: this process's own, pid
// 1's, or another translator's (or the view of a process that cannot answer).
class EntrySource final : public ProcTextSource {
public:
    // Keeps the pointers it is given and owns none of them: owner and path must live as long as
    // the source. doRead declares them before it for that reason.
    EntrySource(ThreadContext* t, ProcessInformation* owner, int fd, const char* path)
        : t_(t), owner_(owner), fd_(fd), path_(path)
    {
    }
    int64_t readFromStart(void* buffer, size_t size, int* error) override
    {
        bool failed = false;
        SyscallReturn result;
        // Asks another translator, or the view of a process known to be gone. An owner with
        // relation -1 in any other state is read from the host's descriptor in the last branch.
        if (owner_->relation == 1 || (owner_->relation == -1 && owner_->hostState == 5)) {
            result = otherProcess::read(t_, owner_, &failed, fd_, path_, buffer, size, 0);
        } else if (owner_->relation == 0 || owner_->relation == 2) {
            result = (owner_->relation == 2 ? TargetLinuxProc::doPread : SubjectLinuxProc::doPread)(
                owner_->pid, &failed, geteuid(), path_, buffer, size, 0);
        } else {
            // pread at 0 leaves the shared position alone; moving it is the reader's task once
            // bytes have been handed out.
            const ssize_t got = pread(fd_, buffer, size, 0);
            failed = got < 0;
            result = SyscallReturn(failed ? errno : got);
        }
        if (failed) {
            *error = int(result);
            return -1;
        }
        return int64_t(result);
    }

private:
    ThreadContext* t_;
    ProcessInformation* owner_;
    int fd_;
    const char* path_;
};

// Linux's seq_file: a read at offset 0, or the first, makes the text; later reads continue in
// it (a record-wise text takes the records that lie past the last one read when a read reaches
// its end), and a read at its end answers 0 however the process changed. A forked process
// keeps a copy of the text as it was at the fork, the offset is shared.
SyscallReturn readKeptText(ThreadContext* t, bool* isError, int fd, const OpenEntry& entry,
                           int index, ProcTextSource* source, void* buffer, size_t count)
{
    const uint64_t at = filePosition(fd, entry);
    const bool records = procTextSnapshot::recordWise(index);
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    FileDescriptorEntry* kept = descriptorEntries::isInTable(table, fd) ? table->entries[fd] : nullptr;
    // Past the end of what this process made: another process that shares the open file read
    // on (a record-wise text is then walked afresh to the offset).
    const bool afresh = kept == nullptr || kept->cached[0].bytes == nullptr || at == 0 ||
                        (records && at > kept->cached[0].size);
    // The text is used up to its end but may have further records. With 300 bytes kept and a
    // position of 300 it is made again to append what follows; once the resume mark says done, the
    // read falls through and answers 0.
    const bool more = !afresh && records && at == kept->cached[0].size &&
                      kept->recordResume != procTextSnapshot::kRecordsDone;
    // The lock is given up before the text is made, because making it may mean asking another
    // process and waiting.
    SpinLock::unlock(&table->entriesLock, t);
    if (afresh || more) {
        CachedFileContent made = {nullptr, 0};
        int error = 0;
        if (!procTextSnapshot::make(source, &made, &error))
            return fail(isError, error);
        SpinLock::lock(&table->entriesLock, t);
        // Looked up again: the descriptor may have been closed or reused while the lock was free,
        // so the earlier pointer must not be used.
        kept = descriptorEntries::isInTable(table, fd) ? table->entries[fd] : nullptr;
        if (kept != nullptr && !records) {
            free(kept->cached[0].bytes);
            // The entry takes over the bytes. Clearing made.bytes turns the free further down into
            // a no-op; without it the entry would hold freed memory.
            kept->cached[0] = made;
            made.bytes = nullptr;
        } else if (kept != nullptr) {
            if (afresh) {
                free(kept->cached[0].bytes);
                // One byte is allocated for an empty text, because a null pointer means that no
                // text is kept.
                kept->cached[0] = CachedFileContent{static_cast<uint8_t*>(malloc(1)), 0};
                kept->recordResume = 0;
            }
            // Records are added until the text reaches the end of this read, at + count. The mark
            // in recordResume is carried from call to call, so records already taken are not taken
            // twice.
            if (kept->cached[0].bytes == nullptr ||
                !procTextSnapshot::appendRecords(reinterpret_cast<const char*>(made.bytes),
                                                 made.size, &kept->recordResume,
                                                 &kept->cached[0], at + count)) {
                // After a failure the kept text is dropped as a whole, so the next read starts it
                // afresh instead of going on from a half-made one.
                free(kept->cached[0].bytes);
                kept->cached[0] = CachedFileContent{nullptr, 0};
                SpinLock::unlock(&table->entriesLock, t);
                free(made.bytes);
                return fail(isError, ENOMEM);
            }
        }
        SpinLock::unlock(&table->entriesLock, t);
        // Frees the raw text of a record-wise entry, whose records were copied, or a text whose
        // entry has vanished.
        free(made.bytes);
    }
    size_t got = 0;
    SpinLock::lock(&table->entriesLock, t);
    kept = descriptorEntries::isInTable(table, fd) ? table->entries[fd] : nullptr;
    // With 300 bytes kept, a position of 250 and a count of 100, 50 bytes are copied. At or past
    // the end got stays 0, which the subject reads as end of file.
    if (kept != nullptr && kept->cached[0].bytes != nullptr && at < kept->cached[0].size) {
        got = size_t(kept->cached[0].size - at) < count ? size_t(kept->cached[0].size - at)
                                                         : count;
        memcpy(buffer, kept->cached[0].bytes + at, got);
    }
    SpinLock::unlock(&table->entriesLock, t);
    // Done after unlocking, since moveFilePosition takes the lock itself. Nothing moves at the end
    // of the text.
    if (got > 0)
        moveFilePosition(t, fd, at + got);
    return SyscallReturn(got);
}

SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count)
{
    OpenEntry entry = entryOf(t, fd);
    // Without a usable entry there is nothing to emulate, and the host's own read answers.
    if (!entry.found)
        return hostResult(isError, read(fd, buffer, count));
    // Another process's entry (a descriptor inherited from elsewhere) is read as the host has it.
    ProcessInformation owner = {entry.ownerPid, -1, -1, -1, int32_t(t->cloneKind)};
    // The fields set to -1 are not known yet; this works out the relation from the pid, and the
    // route is chosen by it.
    ProcessInformation::resolveRelation(&owner);
    char ownerPath[BaseFuse::kPathBufferSize];
    const char* path = owner.relation == 1 || owner.relation == -1
                           ? pathForOwner(entry, ownerPath, sizeof ownerPath)
                           : entry.path;
    EntrySource source(t, &owner, fd, path);
    char* rest = nullptr;
    const int index = ProcEmulation::classifyPath(entry.path, &rest);
    // Texts that must stay the same across several reads go through the kept copy. Other entries
    // are asked for just the wanted piece at the current offset.
    if (procTextSnapshot::keepsText(index))
        return readKeptText(t, isError, fd, entry, index, &source, buffer, count);
    const uint64_t at = filePosition(fd, entry);
    long got;
    // The same choice of source as in EntrySource::readFromStart, but at the offset and without a
    // kept text. The two must be changed together.
    if (owner.relation == 1 || (owner.relation == -1 && owner.hostState == 5)) {
        SyscallReturn result = otherProcess::read(t, &owner, isError, fd, path, buffer, count,
                                                  at);
        if (*isError)
            return result;
        got = long(result);
    } else if (owner.relation == 0 || owner.relation == 2) {
        SyscallReturn result = (owner.relation == 2 ? TargetLinuxProc::doPread
                                                    : SubjectLinuxProc::doPread)(
            entry.ownerPid, isError, geteuid(), entry.path, buffer, count, off_t(at));
        if (*isError)
            return result;
        got = long(result);
    } else {
        // Reads at an explicit offset without moving the position; moveFilePosition below does
        // that for all three routes alike.
        got = pread(fd, buffer, count, off_t(at));
        if (got < 0)
            return fail(isError, errno);
    }
    // A read that gives nothing leaves the position alone, so the next one tries the same place.
    if (got > 0)
        moveFilePosition(t, fd, at + uint64_t(got));
    return SyscallReturn(got);
}

SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer, size_t count)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return hostResult(isError, write(fd, buffer, count));
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(entry.path, &rest);
    ProcessInformation owner = {entry.ownerPid, -1, -1, -1, int32_t(t->cloneKind)};
    ProcessInformation::resolveRelation(&owner);
    const uint64_t at = filePosition(fd, entry);
    // Another process's entry is written by its own translator, under the owner's pid instead of
    // "self". Whether the entry takes writes is judged there, not by the index test below.
    if (owner.relation == 1) {
        char ownerPath[BaseFuse::kPathBufferSize];
        SyscallReturn put = otherProcess::write(
            t, &owner, isError, pathForOwner(entry, ownerPath, sizeof ownerPath), buffer, count, at);
        // The offset moves by what was taken, not by count, so a short write can be continued by
        // the subject.
        if (!*isError && put > 0)
            moveFilePosition(t, fd, at + uint64_t(put));
        return put;
    }
    // Only the own process's writable entries take writes; pid 1's are nobody's here.
    if (owner.relation != 0 ||
        (index != PROC_SELF_ATTR_EXEC && index != PROC_SELF_ATTR_FSCREATE &&
         index != PROC_SELF_MAPPED_BASE))
        return fail(isError, EACCES);
    SyscallReturn put = SubjectLinuxProc::doPwrite(entry.ownerPid, isError, geteuid(), entry.path,
                                                   buffer, count, off_t(at));
    if (*isError)
        return put;
    // Reached only without an error. As with a read, the host's position and the entry's copy both
    // advance.
    moveFilePosition(t, fd, at + uint64_t(put));
    return SyscallReturn(put);
}

SyscallReturn doFstat64(ThreadContext*, bool* isError, int fd, TargetStat64* out)
{
    return hostResult(isError, fstat(fd, out));
}

// A directory's offset counts the entry's listing records; a file's lives in the host's open
// file. Moving a file elsewhere than where it stands drops its kept text, as Linux walks the
// text afresh to the new offset.
int64_t seekTarget(ThreadContext* t, int fd, int64_t offset, unsigned int whence, int* error)
{
    OpenEntry entry = entryOf(t, fd);
    struct stat st;
    // Also catches a descriptor that is not open, with the host's errno, before anything is moved.
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return -1;
    }
    const bool directory = S_ISDIR(st.st_mode);
    // A directory's position is the one in the cached listing; the host's own position says
    // nothing about it.
    const int64_t current = int64_t(directory ? entry.offset : filePosition(fd, entry));
    int64_t base;
    if (whence == SEEK_SET) {
        base = 0;
    } else if (whence == SEEK_CUR) {
        base = current;
    } else if (whence == SEEK_END) {
        // The end is the size the host reports for the entry, not the length of a kept text.
        base = st.st_size;
    } else {
        *error = EINVAL;
        return -1;
    }
    int64_t target = base + offset;
    // A position of 10 moved by -20 gives -10 and EINVAL; offset and kept text stay as they were.
    if (target < 0) {
        *error = EINVAL;
        return -1;
    }
    if (directory) {
        // Only the entry's offset is set. The cached listing stays, so going back to 0 lists the
        // same names again.
        setOffset(t, fd, uint64_t(target));
        return target;
    }
    // lseek(fd, 0, SEEK_CUR) just asks for the position; target equals current there, and the text
    // is kept.
    if (target != current)
        dropKeptText(t, fd);
    moveFilePosition(t, fd, uint64_t(target));
    return target;
}

SyscallReturn doLseek(ThreadContext* t, bool* isError, int fd, long offset, int whence)
{
    int error = 0;
    int64_t target = seekTarget(t, fd, offset, unsigned(whence), &error);
    // Success is judged by error and not by the value, which is the new position.
    return error ? fail(isError, error) : SyscallReturn(target);
}

SyscallReturn doLlseek(ThreadContext* t, bool* isError, int fd, uint64_t offset,
                       uint64_t* result, unsigned int whence)
{
    int error = 0;
    int64_t target = seekTarget(t, fd, int64_t(offset), whence, &error);
    // *result is written only on success; the return value is then 0, since the position goes out
    // through the pointer.
    if (error)
        return fail(isError, error);
    *result = uint64_t(target);
    return SyscallReturn(0);
}

// The listing of a directory descriptor, made once and served from the entry's cache.
constexpr int kLargestListing = 1 << 20;

SyscallReturn doGenericGetdents(ThreadContext* t, bool* isError, int fd, void* buffer,
                                unsigned int count, bool is64)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return fail(isError, EBADF);
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(entry.path, &rest);
    ProcessInformation owner = {entry.ownerPid, -1, -1, -1, int32_t(t->cloneKind)};
    ProcessInformation::resolveRelation(&owner);
    const int relation = owner.relation;
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    // Slot 1 holds the getdents64 form and slot 0 the getdents form. The two record layouts
    // differ, so one cannot be served from the other's bytes.
    CachedFileContent cached = table->entries[fd] ? table->entries[fd]->cached[is64 ? 1 : 0]
                                                  : CachedFileContent{nullptr, 0};
    SpinLock::unlock(&table->entriesLock, t);
    // Null means not made yet. An empty listing has a block and a size of 0, so it is not made
    // again.
    if (!cached.bytes) {
        // Starts at 4096 bytes and doubles on each EINVAL, which stands for a block that is too
        // small, up to kLargestListing: 4096, 8192 and so on to 1048576. EINVAL at that size is
        // returned to the subject.
        int size = 4096;
        for (;;) {
            uint8_t* block = static_cast<uint8_t*>(malloc(size_t(size)));
            bool failed = false;
            int result;
            if (relation == 1 || (relation == -1 && owner.hostState == 5)) {
                result = int(otherProcess::getdents(t, &owner, &failed, entry.path, fd, block,
                                                    size, is64));
            } else if (isSynthesisedDirectory(index)) {
                result = int((relation == 2 ? TargetLinuxProc::doGenericGetdents
                                            : SubjectLinuxProc::doGenericGetdents)(
                    entry.ownerPid, &failed, geteuid(), entry.path, fd, block, size, is64));
            } else {
                // A directory that the emulation does not synthesise is listed from the host's
                // descriptor, in the record form the subject asked for.
                long got = syscall(is64 ? SYS_getdents64 : SYS_getdents, fd, block, size);
                failed = got < 0;
                result = failed ? errno : int(got);
                if (!failed && got > 0) {
                    // The host's own directory: read it to its end.
                    uint8_t* whole = block;
                    int used = result;
                    while ((got = syscall(is64 ? SYS_getdents64 : SYS_getdents, fd,
                                          whole + used, size - used)) > 0) {
                        used += int(got);
                        // With fewer than 512 bytes left the block grows before the next call, so
                        // that a long record still fits: at 3700 of 4096 used, 396 are left and
                        // the size becomes 8192.
                        if (size - used < 512) {
                            size *= 2;
                            whole = static_cast<uint8_t*>(realloc(whole, size_t(size)));
                        }
                    }
                    // realloc may have moved the block, so the pointer used from here on is the
                    // latest one.
                    block = whole;
                    result = used;
                }
            }
            if (failed && result == EINVAL && size < kLargestListing) {
                free(block);
                size *= 2;
                continue;
            }
            if (failed) {
                free(block);
                return fail(isError, result);
            }
            // From here the block belongs to the listing and must not be freed, unlike on the
            // failure paths above.
            cached = CachedFileContent{block, uint64_t(result)};
            break;
        }
        SpinLock::lock(&table->entriesLock, t);
        if (table->entries[fd]) {
            // Another thread may have stored a listing while the lock was free; it is freed before
            // being replaced.
            free(table->entries[fd]->cached[is64 ? 1 : 0].bytes);
            table->entries[fd]->cached[is64 ? 1 : 0] = cached;
        }
        SpinLock::unlock(&table->entriesLock, t);
    }
    // Whole records from the entry's offset while they fit.
    uint64_t position = entry.offset;
    size_t copied = 0;
    // 18 bytes reach to the end of the record's length field, which takes the two bytes at offset
    // 16. Fewer than that left means that the listing is finished.
    while (position + 18 <= cached.size) {
        uint16_t length;
        memcpy(&length, cached.bytes + position + 16, 2);
        // A length of 0 would keep the loop in place for ever. A record that does not fit is left
        // for the next call: records of 24 and 32 bytes with a count of 40 return 24, and the next
        // call starts at the second.
        if (length == 0 || copied + length > count)
            break;
        memcpy(static_cast<uint8_t*>(buffer) + copied, cached.bytes + position, length);
        copied += length;
        position += length;
    }
    // Offsets always end on a record boundary here, so the next call finds a header at its start.
    // A return of 0 bytes tells the subject that the listing is over.
    setOffset(t, fd, position);
    return SyscallReturn(copied);
}

SyscallReturn doGetdents(ThreadContext* t, bool* isError, int fd, void* buffer, unsigned int count)
{
    return doGenericGetdents(t, isError, fd, buffer, count, false);
}

SyscallReturn doGetdents64(ThreadContext* t, bool* isError, int fd, void* buffer,
                           unsigned int count)
{
    return doGenericGetdents(t, isError, fd, buffer, count, true);
}

SyscallReturn doFchdir(ThreadContext* t, bool* isError, int fd)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return hostResult(isError, fchdir(fd));
    // Goes by the recorded proc path; a descriptor without an entry is left to the host's fchdir
    // above.
    return hostResult(isError, chdir(entry.path));
}

SyscallReturn doFstatfs64(ThreadContext* t, bool* isError, int fd, size_t size, void* buffer)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return fail(isError, EBADF);
    // Asks by the recorded path, the same way as for a path call, and not through the descriptor.
    return SyscallReturn(hostStatfs64(isError, entry.path, size, buffer));
}

} // namespace

// Null for a slot means that this kind has no operation of its own for it. Each handler's
// signature must match its slot, which is why the templates are instantiated here, as with the
// length type of the two truncate calls.
SpecialFileMethod procDescriptorOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_ACCESS: return asSpecialFileMethod<FILE_ACCESS>(&doAccess);
    case FILE_CHDIR: return asSpecialFileMethod<FILE_CHDIR>(&doChdir);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&doRead);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&doWrite);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&doLlseek);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&doLstat64);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&doFstat64);
    case FILE_GETDENTS64: return asSpecialFileMethod<FILE_GETDENTS64>(&doGetdents64);
    case FILE_GETDENTS: return asSpecialFileMethod<FILE_GETDENTS>(&doGetdents);
    case FILE_READLINK: return asSpecialFileMethod<FILE_READLINK>(&doReadlink);
    case FILE_LINK: return asSpecialFileMethod<FILE_LINK>(&doLink);
    case FILE_RENAME: return asSpecialFileMethod<FILE_RENAME>(&doRename);
    case FILE_UNLINK: return asSpecialFileMethod<FILE_UNLINK>(&doUnlink);
    case FILE_MKDIR: return asSpecialFileMethod<FILE_MKDIR>(&doMkdir);
    case FILE_RMDIR: return asSpecialFileMethod<FILE_RMDIR>(&doRmdir);
    case FILE_CHOWN: return asSpecialFileMethod<FILE_CHOWN>(&doChown);
    case FILE_LCHOWN: return asSpecialFileMethod<FILE_LCHOWN>(&doLchown);
    case FILE_GETXATTR: return asSpecialFileMethod<FILE_GETXATTR>(&doGetxattr<true>);
    case FILE_LGETXATTR: return asSpecialFileMethod<FILE_LGETXATTR>(&doGetxattr<false>);
    case FILE_SETXATTR: return asSpecialFileMethod<FILE_SETXATTR>(&doSetxattr<true>);
    case FILE_LSETXATTR: return asSpecialFileMethod<FILE_LSETXATTR>(&doSetxattr<false>);
    case FILE_LISTXATTR: return asSpecialFileMethod<FILE_LISTXATTR>(&doListxattr<true>);
    case FILE_LLISTXATTR: return asSpecialFileMethod<FILE_LLISTXATTR>(&doListxattr<false>);
    case FILE_REMOVEXATTR: return asSpecialFileMethod<FILE_REMOVEXATTR>(&doRemovexattr<true>);
    case FILE_LREMOVEXATTR:
        return asSpecialFileMethod<FILE_LREMOVEXATTR>(&doRemovexattr<false>);
    case FILE_MKNOD: return asSpecialFileMethod<FILE_MKNOD>(&doMknod);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&doChmod);
    case FILE_TRUNCATE: return asSpecialFileMethod<FILE_TRUNCATE>(&doTruncate<long>);
    case FILE_TRUNCATE64: return asSpecialFileMethod<FILE_TRUNCATE64>(&doTruncate<int64_t>);
    case FILE_UTIMES: return asSpecialFileMethod<FILE_UTIMES>(&doUtimes);
    case FILE_UTIME: return asSpecialFileMethod<FILE_UTIME>(&doUtime);
    case FILE_FCHDIR: return asSpecialFileMethod<FILE_FCHDIR>(&doFchdir);
    case FILE_SYMLINK: return asSpecialFileMethod<FILE_SYMLINK>(&doSymlink);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&doStatfs64);
    case FILE_FSTATFS64: return asSpecialFileMethod<FILE_FSTATFS64>(&doFstatfs64);
    default: return nullptr;
    }
}

// Makes an existing table entry fit this kind: its path loses the world root and it gets an owner.
// "/proc/412/stat" belongs to 412, while "/proc/self/stat" and paths without a number belong to
// the calling process.
void adoptProcDescriptor(ThreadContext* t, unsigned int fd)
{
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return;
    SpinLock::lock(&table->entriesLock, t);
    FileDescriptorEntry* entry =
        descriptorEntries::isInTable(table, int(fd)) ? table->entries[fd] : nullptr;
    if (entry) {
        // Fetched before the root is cut off, since the fresh path is a host path that may carry
        // it.
        if (!entry->pathFixed)
            getDescriptorPath(int(fd), &entry->hostPath);
        char* path = entry->hostPath;
        // With a root of "/w", "/w/proc/self/maps" becomes "/proc/self/maps". The text moves
        // within its own buffer, so memmove is needed for the overlap, and the + 1 takes the
        // terminator along.
        size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
        if (path && rootLength > 0 && BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
            memmove(path, path + rootLength, strlen(path + rootLength) + 1);
        // A /proc file kept across execve shows what the process is now, as it does on Linux.
        if (path && strncmp(path, "/proc/", 6) == 0 && path[6] >= '0' && path[6] <= '9')
            entry->ownerPid = int32_t(strtol(path + 6, nullptr, 10));
        else
            entry->ownerPid = int32_t(getpid());
        // Set last: from now on the shortened path is the entry's name, and a later refresh from
        // the host would undo the cut.
        entry->pathFixed = 1;
    }
    SpinLock::unlock(&table->entriesLock, t);
}
