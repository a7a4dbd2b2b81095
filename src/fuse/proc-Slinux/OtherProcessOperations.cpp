// Another translated process's /proc entries: remote while it answers, the fake view when not.
#include "fuse/proc-Slinux/OtherProcessOperations.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/RemoteProcRequests.h"
#include "fuse/proc-Slinux/SubjectFakeLinuxProc.h"

#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Routes calls on another process's /proc path to one of two sources. Each operation first asks
// answers(), which refreshes the owner's host state; a process that can respond gets the request
// through remoteProc, and otherwise a local fallback replies from SubjectFakeLinuxProc, a host
// call or a fixed errno. Fallbacks that look at owner->hostState rely on answers() having filled
// it, so that call must stay first.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// A link of a process that cannot answer is never followed by the host: where it leads is
// outside this world as far as anyone here knows.
bool followsLink(const char* path, bool lstat)
{
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(path, &rest);
    if (!ownProcessLinks::isLinkEntry(index))
        return false;
    // The bare fd entry is a directory, not a link; only what is named below it leads elsewhere.
    if (index == PROC_SELF_FD && !ownProcessLinks::hasRest(rest))
        return false;
    // lstat of /proc/7/cwd looks at the link itself and gives false, while /proc/7/cwd/x has to
    // pass through the link and gives true. A following call gives true for both.
    return !lstat || ownProcessLinks::hasRest(rest);
}

// Has the shape of the callback that remoteProc::read takes, so the same fallback serves both
// there and in read below.
SyscallReturn fakeRead(ProcessInformation* owner, bool* isError, int fd, const char* path,
                       void* buffer, size_t count, off_t offset)
{
    return SubjectFakeLinuxProc::doPread(owner, isError, geteuid(), fd, path, buffer, count,
                                         offset);
}

} // namespace

namespace otherProcess {

bool answers(ProcessInformation* owner)
{
    // The state must be resolved before it is tested, since the value in owner may be stale or not
    // yet filled. States of 2 and above count as unable to answer, and only then is the cost of
    // asking remoteProc spared.
    ProcessInformation::resolveHostState(owner);
    return owner->hostState < 2 && remoteProc::reachable(owner);
}

SyscallReturn stat(ThreadContext* t, ProcessInformation* owner, bool* isError, bool lstat,
                   const char* path, TargetStat64* out)
{
    if (answers(owner))
        return remoteProc::stat(t, owner, isError, lstat, path, out);
    // State 5 is a process that is gone, so its entries do not exist; other silent processes still
    // have entries to show.
    if (owner->hostState == 5)
        return fail(isError, ENOENT);
    if (followsLink(path, lstat))
        return fail(isError, EACCES);
    // Links that lead away are refused above, so the host looks at an entry of /proc itself. The
    // :: is needed because stat here names this namespace's function and lstat the parameter.
    int result = lstat ? ::lstat(path, out) : ::stat(path, out);
    return result < 0 ? fail(isError, errno) : SyscallReturn(0);
}

SyscallReturn statfs(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, size_t size, void* record)
{
    if (answers(owner))
        return remoteProc::statfs(t, owner, isError, path, size, record);
    if (owner->hostState == 5)
        return fail(isError, ENOENT);
    if (followsLink(path, false))
        return fail(isError, EACCES);
    return SyscallReturn(hostStatfs64(isError, path, size, record));
}

SyscallReturn access(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, int mode, int flags)
{
    if (answers(owner))
        return remoteProc::access(t, owner, isError, path, mode, flags);
    return SubjectFakeLinuxProc::doAccess(owner, isError, geteuid(), path, mode, flags);
}

SyscallReturn readlink(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, char* buffer, size_t size)
{
    if (answers(owner))
        return remoteProc::readlink(t, owner, isError, path, buffer, size);
    return SubjectFakeLinuxProc::doReadlink(owner, isError, geteuid(), path, buffer, size);
}

SyscallReturn read(ThreadContext* t, ProcessInformation* owner, bool* isError, int fd,
                   const char* path, void* buffer, size_t count, uint64_t offset)
{
    if (answers(owner))
        return remoteProc::read(t, owner, isError, fd, path, buffer, count, offset, &fakeRead);
    return fakeRead(owner, isError, fd, path, buffer, count, off_t(offset));
}

SyscallReturn write(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const void* data, size_t count, uint64_t offset)
{
    if (answers(owner))
        return remoteProc::write(t, owner, isError, path, data, count, offset);
    // There is no fake view to write into, so a write to a process that cannot answer fails
    // whatever the entry.
    return fail(isError, EBADF);
}

SyscallReturn getdents(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, int fd, void* buffer, int size, bool is64)
{
    if (answers(owner))
        return remoteProc::getdents(t, owner, isError, path, buffer, size, is64);
    return SubjectFakeLinuxProc::doGenericGetdents(owner, isError, geteuid(), path, fd, buffer,
                                                   size, is64);
}

SyscallReturn utime(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const struct utimbuf* times)
{
    if (answers(owner))
        return remoteProc::utime(t, owner, isError, path, times);
    // The fallback gets only the error flag, so neither the path nor the times affect its answer.
    return SubjectFakeLinuxProc::doUtime(isError);
}

SyscallReturn utimes(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, const struct timeval* times)
{
    if (answers(owner))
        return remoteProc::utimes(t, owner, isError, path, times);
    return SubjectFakeLinuxProc::doUtimes(isError);
}

int translate(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
              char* out, size_t size)
{
    // Unlike its neighbours this returns the errno itself, with no flag. answers() runs first in
    // the condition, so hostState is current when it chooses between ENOENT for a gone process and
    // EACCES for a silent one.
    if (!answers(owner))
        return owner->hostState == 5 ? ENOENT : EACCES;
    return remoteProc::translate(t, owner, kind, path, out, size);
}

} // namespace otherProcess
