// pid 1's entries that are looked at. No path taken from the host's links of pid 1 is used as
// it is: each is walked into the subject's world first, and the host call acts on that.
#include "fuse/proc-Slinux/TargetLinuxProc.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace subjectProc;

namespace {

const char* skipSlashes(const char* text)
{
    // A null text comes back as null, which hasRest() relies on.
    while (text && *text == '/')
        ++text;
    return text;
}

// Null, "" and "/" all count as no rest, so "cwd/" is treated like "cwd".
bool hasRest(const char* rest) { return rest && *skipSlashes(rest) != '\0'; }

bool isProcessFile(int index)
{
    // Relies on the enumeration's order: a new entry between PROC_SELF and PROC_SELF_TASK_TID
    // counts as a process file unless it is excluded here. PROC_SELF itself is included, so
    // doReadlink() has to except it.
    return index >= PROC_SELF && index <= PROC_SELF_TASK_TID && index != PROC_SELF_CWD &&
           index != PROC_SELF_EXE && index != PROC_SELF_FD && index != PROC_SELF_ROOT;
}

bool isRootLink(int index) { return index == PROC_SELF_CWD || index == PROC_SELF_ROOT; }

// A subject path walked into the world; an empty rest is the subject's root.
int intoWorld(const char* rest, bool followLast, char* out, size_t size)
{
    const char* subjectPath = hasRest(rest) ? rest : "/";
    // The two spare bytes leave room for an added leading slash and the terminator; a path that
    // doesn't fit kPathBufferSize is refused rather than walked in a shortened form.
    char absolute[BaseFuse::kPathBufferSize + 2];
    if (snprintf(absolute, sizeof absolute, "%s%s", subjectPath[0] == '/' ? "" : "/",
                 subjectPath) >= int(BaseFuse::kPathBufferSize))
        return ENAMETOOLONG;
    return BaseFuse::canonicalisePath(absolute, out, size,
                                      followLast ? BaseFuse::RESOLVE_ALL_LINKS
                                                 : BaseFuse::RESOLVE_ALL_BUT_LAST);
}

int copyPath(const char* text, char* out, size_t size)
{
    // snprintf returns the full length of the text, so a result of size or more means it was cut,
    // and a cut path must not be used.
    return snprintf(out, size, "%s", text) < int(size) ? 0 : ENAMETOOLONG;
}

// The host path an inspecting operation acts on; 0 or the errno. cwd and root without a rest
// are the world's root (`bare` tells).
int inspected(uid_t uid, const Entry& entry, const char* path, bool followLast, bool* bare,
              char* out, size_t size)
{
    *bare = false;
    if (isRootLink(entry.index)) {
        *bare = !hasRest(entry.rest);
        if (*bare)
            return copyPath(BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT), out, size);
        // Whatever goes wrong in the walk is reported as EACCES; the errno of canonicalisePath is
        // dropped here, while descriptorPath() passes it on.
        return intoWorld(entry.rest, followLast, out, size) ? EACCES : 0;
    }
    if (entry.index == PROC_SELF_FD)
        return TargetLinuxProc::descriptorPath(uid, path, entry.rest, out, size);
    if (entry.index == PROC_SELF_EXE)
        return TargetLinuxProc::executablePath(uid, out, size);
    // The remaining entries are no links into the world, so the host's own /proc path is used for
    // them.
    return copyPath(path, out, size);
}

SyscallReturn settle(const Entry& entry, const char* operation, const char* path, bool* isError)
{
    // A hidden entry must look absent, so it gets ENOENT; any other entry that isn't answered goes
    // through notEmulated() with EACCES.
    if (entry.index == PROC_HIDDEN)
        return fail(isError, ENOENT);
    return fail(isError, notEmulated(operation, path, EACCES));
}

bool served(const Entry& entry) { return entry.index >= PROC_SELF && entry.index <= PROC_SELF_TASK_TID; }

} // namespace

int TargetLinuxProc::executablePath(uid_t uid, char* out, size_t size)
{
    // Checked before the link is read, so a subject user other than root learns nothing about it.
    if (uid != 0)
        return EACCES;
    char link[256];
    char text[BaseFuse::kPathBufferSize];
    if (!ProcEmulation::hostProcFile(link, sizeof link, "/1/exe"))
        return EACCES;
    ssize_t length = readlink(link, text, sizeof text);
    // readlink neither terminates nor reports truncation. A length equal to the buffer's may be a
    // cut path and would leave no room for the terminator, so it counts as a failure.
    if (length < 0 || size_t(length) >= sizeof text)
        return EACCES;
    text[length] = '\0';
    // The host's link text is taken as a subject path: "/sbin/init" means that file below the
    // subject's root, not the host's own.
    return intoWorld(text, true, out, size) ? EACCES : 0;
}

int TargetLinuxProc::descriptorPath(uid_t uid, const char* path, const char* rest, char* out,
                                    size_t size)
{
    const char* digits = skipSlashes(rest ? rest : "");
    // Only the fd directory or a name that isn't a number gets here; the /proc path is handed back
    // unchanged, without a uid check. doReadlink() recognises this case by comparing the result
    // with the path.
    if (*digits < '0' || *digits > '9')
        return copyPath(path, out, size);
    if (uid != 0)
        return EACCES;
    const char* end = digits;
    while (*end >= '0' && *end <= '9')
        ++end;
    // Anything but slashes behind the number is refused: "/12/x" and "/12x" give EACCES, while
    // "/12/" is still descriptor 12.
    if (hasRest(end))
        return EACCES;
    char name[64], link[256];
    // The precision copies the digits alone, so rest "/12/" gives "/1/fd/12".
    snprintf(name, sizeof name, "/1/fd/%.*s", int(end - digits), digits);
    if (!ProcEmulation::hostProcFile(link, sizeof link, name))
        return ENAMETOOLONG;
    char text[BaseFuse::kPathBufferSize];
    ssize_t length = readlink(link, text, sizeof text - 1);
    if (length < 0)
        return errno;
    text[length] = '\0';
    // A kernel object ("pipe:[7]") has no path in any world.
    if (text[0] != '/')
        return ENOENT;
    int error = intoWorld(text, true, out, size);
    if (error)
        return error;
    struct stat st;
    // The descriptor's file exists on the host, but the same path inside the world may name
    // nothing; that is ENOENT.
    return lstat(out, &st) == 0 ? 0 : ENOENT;
}

SyscallReturn TargetLinuxProc::doLstat64(pid_t, bool* isError, uid_t uid, const char* path,
                                         TargetStat64* out)
{
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doLstat64", path, isError);
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    // The exe link is examined itself, not followed, so its /proc path is kept and
    // executablePath() with its root check is not involved.
    int error = entry.index == PROC_SELF_EXE ? copyPath(path, target, sizeof target)
                                             : inspected(uid, entry, path, false, &bare, target,
                                                         sizeof target);
    if (error)
        return fail(isError, error);
    // cwd and root themselves are links, one byte long ("/").
    if (bare) {
        if (lstat(path, out) != 0)
            return fail(isError, errno);
        // Matches doReadlink(), which gives "/" for these links; the other fields come from the
        // host's link.
        out->st_size = 1;
        return SyscallReturn(0);
    }
    return hostResult(isError, lstat(target, out));
}

SyscallReturn TargetLinuxProc::doStat64(pid_t, bool* isError, uid_t uid, const char* path,
                                        TargetStat64* out)
{
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doStat64", path, isError);
    // stat goes through these links, which takes root. For fd/<n> the same check sits in
    // descriptorPath(), so the bare fd directory stays open to other users.
    if ((isRootLink(entry.index) || entry.index == PROC_SELF_EXE) && uid != 0)
        return fail(isError, EACCES);
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    int error = inspected(uid, entry, path, true, &bare, target, sizeof target);
    return error ? fail(isError, error) : hostResult(isError, stat(target, out));
}

SyscallReturn TargetLinuxProc::doStatfs64(pid_t, bool* isError, uid_t uid, const char* path,
                                          size_t size, void* record)
{
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doStatfs64", path, isError);
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    // For a bare cwd or root the target is the world's root, so the record describes the file
    // system that holds it.
    int error = inspected(uid, entry, path, false, &bare, target, sizeof target);
    if (error)
        return fail(isError, error);
    return SyscallReturn(hostStatfs64(isError, target, size, record));
}

SyscallReturn TargetLinuxProc::doAccess(pid_t, bool* isError, uid_t uid, const char* path,
                                        int mode, int flags)
{
    Entry entry = classify(path);
    // The three attr files are served entries elsewhere, but here they go to settle() and so end
    // in EACCES.
    if (!served(entry) || entry.index == PROC_SELF_ATTR_CURRENT ||
        entry.index == PROC_SELF_ATTR_EXEC || entry.index == PROC_SELF_ATTR_PREV)
        return settle(entry, "doAccess", path, isError);
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    int error = inspected(uid, entry, path, false, &bare, target, sizeof target);
    if (error)
        return fail(isError, error);
    // Both calls test the rights of the calling host process; uid only decides which links may be
    // followed. Plain access takes no flags, hence the second call when some are given.
    return hostResult(isError, flags == 0 ? access(target, mode)
                                          : faccessat(AT_FDCWD, target, mode, flags));
}

SyscallReturn TargetLinuxProc::doPread(pid_t pid, bool* isError, uid_t uid, const char* path,
                                       void* buffer, size_t count, off_t offset)
{
    if (offset < 0)
        return fail(isError, EINVAL);
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doPread", path, isError);
    switch (entry.index) {
    // These are directories, and Linux answers a read of one with EISDIR.
    case PROC_SELF: case PROC_SELF_ATTR: case PROC_SELF_TASK: case PROC_SELF_TASK_TID:
        return fail(isError, EISDIR);
    case PROC_SELF_MOUNTS: case PROC_SELF_STATUS: case PROC_SELF_STAT: {
        char pathCopy[BaseFuse::kPathBufferSize];
        snprintf(pathCopy, sizeof pathCopy, "%s", path);
        int length = 0;
        // The text is made up for the subject instead of being read from the host. A null content
        // means failure, and length then holds the errno.
        char* content = ProcEmulation::getProcData(pid, false, pathCopy, entry.index, &length);
        if (!content)
            return fail(isError, length);
        size_t got = 0;
        // An offset at or behind the end reads 0 bytes, the end of file. With length 100, offset
        // 90 and count 4096, got is 10. Testing first also keeps the subtraction from wrapping
        // round.
        if (uint64_t(offset) < uint64_t(uint32_t(length))) {
            got = size_t(uint32_t(length) - uint64_t(offset));
            got = got < count ? got : count;
            memcpy(buffer, content + offset, got);
        }
        // The content belongs to this caller, so it is released once the wanted part has been
        // copied.
        delete[] content;
        return SyscallReturn(got);
    }
    default:
        break;
    }
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    int error = inspected(uid, entry, path, true, &bare, target, sizeof target);
    if (error)
        return fail(isError, error);
    bool failed = false;
    int64_t got = ProcEmulation::readHostFile(&failed, target, reinterpret_cast<uint64_t>(buffer),
                                              count, offset);
    // On failure readHostFile() returns the errno in place of the byte count, with failed telling
    // the two apart.
    return failed ? fail(isError, int(got)) : SyscallReturn(got);
}

SyscallReturn TargetLinuxProc::doReadlink(pid_t, bool* isError, uid_t uid, const char* path,
                                          char* buffer, size_t size)
{
    if (size == 0)
        return fail(isError, EINVAL);
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doReadlink", path, isError);
    // Everything that isn't a link gives EINVAL, as Linux does, and that comes before the uid
    // check, so other users get it too.
    if (entry.index != PROC_SELF && isProcessFile(entry.index))
        return fail(isError, EINVAL);
    if (entry.index != PROC_SELF && uid != 0)
        return fail(isError, EACCES);
    if (isRootLink(entry.index) && !hasRest(entry.rest)) {
        // Like the system call, this writes no terminator; the result 1 is the length.
        buffer[0] = '/';
        return SyscallReturn(1);
    }
    char target[BaseFuse::kPathBufferSize];
    bool bare = false;
    int error = entry.index == PROC_SELF ? copyPath(path, target, sizeof target)
                                         : inspected(uid, entry, path, false, &bare, target,
                                                     sizeof target);
    if (error)
        return fail(isError, error);
    // For exe and fd/<n> the target is already the file the link stands for. Reading it as a link
    // would mostly give EINVAL, so its path is the answer, passed through stripWorldRoot() first.
    // A target equal to the path is the fd directory or a name without a number, which the host's
    // readlink answers.
    bool followed = entry.index == PROC_SELF_EXE ||
                    (entry.index == PROC_SELF_FD && strcmp(target, path) != 0);
    if (followed)
        return SyscallReturn(ProcEmulation::stripWorldRoot(buffer, target, size, false));
    bool failed = false;
    int length = ProcEmulation::readHostLink(&failed, target, buffer, size);
    return failed ? fail(isError, length) : SyscallReturn(length);
}

SyscallReturn TargetLinuxProc::doGenericGetdents(pid_t pid, bool* isError, uid_t,
                                                 const char* path, int fd, void* buffer,
                                                 int size, bool is64)
{
    Entry entry = classify(path);
    // Only these two directories get a made-up listing; the bare fd directory is listed by the
    // host through the open fd.
    if (entry.index == PROC_SELF || entry.index == PROC_SELF_ATTR)
        return fakeDirectoryListing(pid, isError, entry.index, fd, buffer, size, is64);
    // The two calls fill the buffer with differently laid out records, so is64 must match what the
    // caller expects.
    if (entry.index == PROC_SELF_FD && !hasRest(entry.rest))
        return hostResult(isError, syscall(is64 ? SYS_getdents64 : SYS_getdents, fd, buffer, size));
    if (entry.index == PROC_SELF_TASK || entry.index == PROC_SELF_TASK_TID)
        return fail(isError, EACCES);
    // Served entries that are no directory also arrive here and get EACCES from settle().
    return settle(entry, "doGenericGetdents", path, isError);
}

SyscallReturn TargetLinuxProc::doChdir(pid_t, bool* isError, uid_t uid, const char* path,
                                       char* out, size_t outSize)
{
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "doChdir", path, isError);
    // Success only means that out holds the path to change to; no directory is changed here.
    if (entry.index == PROC_SELF || entry.index == PROC_SELF_ATTR) {
        int error = copyPath(path, out, outSize);
        return error ? fail(isError, error) : SyscallReturn(0);
    }
    if (isRootLink(entry.index) || entry.index == PROC_SELF_TASK ||
        entry.index == PROC_SELF_TASK_TID)
        return fail(isError, EACCES);
    // What is left besides fd, such as exe or status, is answered as no directory.
    if (entry.index != PROC_SELF_FD)
        return fail(isError, ENOTDIR);
    // Needed although descriptorPath() checks uid as well: for the bare fd directory it returns
    // the path without asking.
    if (uid != 0)
        return fail(isError, EACCES);
    int error = descriptorPath(uid, path, entry.rest, out, outSize);
    return error ? fail(isError, error) : SyscallReturn(0);
}

SyscallReturn TargetLinuxProc::makeExecPath(pid_t pid, bool* isError, uid_t uid,
                                            const char* path, char* out, size_t outSize)
{
    Entry entry = classify(path);
    if (!served(entry))
        return settle(entry, "makeExecPath", path, isError);
    // Exec works through the exe link alone, and only when pid is 1; executablePath() then adds
    // its root check.
    if (entry.index != PROC_SELF_EXE || pid != 1)
        return fail(isError, EACCES);
    int error = executablePath(uid, out, outSize);
    return error ? fail(isError, error) : SyscallReturn(0);
}
