// Host-file access on behalf of /proc: link texts and file contents with the world root taken
// off, and the links of a process directory as host paths.
#include "fuse/proc-Slinux/HeldFileReopening.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/RemoteProcRequests.h"
#include "fuse/proc-Slinux/TargetLinuxProc.h"

#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RunningImageFiles.h"

#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

ThreadContext* callingThread()
{
    return ProcEmulation::currentThread();
}

// Another translated process's links, asked of its own translator: cwd and root walked inside
// its world (to the end of the path), exe its program. Never the host's link, which leads
// wherever the other process is in the host, and never its descriptors: opening through
// another process's fd/<n> is refused. True when `out` holds the path; false with `failed`
// for a refusal, without it for an entry that is no such link.
bool otherProcessLink(int index, const char* rest, ProcessInformation* owner, uint64_t* error,
                      bool* failed, char* out, size_t outSize)
{
    // Each case turns what follows the link name into a path for the owner's translator.
    // /proc/42/cwd/src gives "./src" and a bare /proc/42/cwd gives ".", so the walk starts at that
    // process's working directory. /proc/42/root/etc gives "/etc" and a bare root gives "/".
    char subjectPath[BaseFuse::kPathBufferSize];
    uint32_t kind = PROC_REQ_ROOT_PATH;
    const char* after = rest ? rest : "";
    int written = 0;
    switch (index) {
    case PROC_SELF_CWD:
        written = snprintf(subjectPath, sizeof subjectPath, ".%s", after);
        break;
    case PROC_SELF_ROOT:
        written = snprintf(subjectPath, sizeof subjectPath, "%s", *after == '/' ? after : "/");
        break;
    case PROC_SELF_EXE:
        // exe names a file, so an entry with more below it is no link: return false with `failed`
        // left clear.
        if (ownProcessLinks::hasRest(rest))
            return false;
        kind = PROC_REQ_EXE_PATH;
        subjectPath[0] = '\0';
        break;
    case PROC_SELF_FD:
        // A bare fd is the directory of descriptors and not a link, so only fd/<n> is refused.
        if (!ownProcessLinks::hasRest(rest))
            return false;
        *failed = true;
        *error = EACCES;
        return false;
    default:
        return false;
    }
    // snprintf returns the length it needed, so a result of the buffer size or more means the path
    // was cut. It is refused here, because the owner would otherwise resolve a shorter, different
    // path. `written` is still 0 for exe, which passes.
    int result = written >= int(sizeof subjectPath)
                     ? ENAMETOOLONG
                     : remoteProc::linkTarget(callingThread(), owner, kind, subjectPath, out,
                                              outSize);
    if (result != 0) {
        *failed = true;
        *error = uint64_t(result);
        return false;
    }
    return true;
}

// pid 1's links, for root alone: cwd and root are the subject's root (what follows them
// walked inside the world), exe and fd/<n> the world's files that the host's links name.
bool initProcessLink(int index, const char* rest, const char* path, uint64_t* error,
                     bool* failed, char* out, size_t outSize)
{
    // This test comes before the one for root, so entries that are no links report "not a link" to
    // every caller and only real links give EACCES.
    if (!ownProcessLinks::isLinkEntry(index) ||
        (index == PROC_SELF_FD && !ownProcessLinks::hasRest(rest)))
        return false;
    int result = EACCES;
    if (geteuid() != 0) {
        result = EACCES;
    } else if (index == PROC_SELF_EXE) {
        result = TargetLinuxProc::executablePath(0, out, outSize);
    } else if (index == PROC_SELF_FD) {
        result = TargetLinuxProc::descriptorPath(0, path, rest, out, outSize);
    } else if (!ownProcessLinks::hasRest(rest)) {
        // A returned length equal to outSize already means truncation, since the terminator needs
        // a byte too; hence the strict comparison.
        result = snprintf(out, outSize, "%s", BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT)) <
                         int(outSize)
                     ? 0
                     : ENAMETOOLONG;
    } else {
        // `rest` starts at the slash after the link name, so /proc/1/cwd/etc and /proc/1/root/etc
        // both resolve "/etc" from the world's root.
        result = BaseFuse::canonicalisePath(rest, out, outSize, BaseFuse::RESOLVE_ALL_LINKS);
    }
    if (result != 0) {
        *failed = true;
        *error = uint64_t(result);
        return false;
    }
    return true;
}

} // namespace

// Returns the number of bytes copied, not counting a terminator. With a world root of /world,
// "/world/etc/hosts" becomes "/etc/hosts" and "/world" itself becomes "/"; a path outside the
// world is copied unchanged. `out` must not overlap `hostPath`, because the copy is a memcpy.
size_t ProcEmulation::stripWorldRoot(char* out, const char* hostPath, size_t size, bool terminate)
{
    const char* text = hostPath;
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (rootLength > 0 && BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT)) {
        text = hostPath + rootLength;
        if (*text == '\0')
            text = "/";
    }
    size_t length = strlen(text);
    // For a text of 10 bytes and a size of 8, the terminated form keeps 7 bytes and a NUL, the
    // other form 8 bytes without one. A size of 0 copies nothing in either form.
    if (terminate && size > 0 && length >= size)
        length = size - 1;
    else if (length > size)
        length = size;
    memcpy(out, text, length);
    if (terminate && size > 0)
        out[length] = '\0';
    return length;
}

// Follows readlink's convention: the result is a byte count, and `out` is cut to `size` and not
// terminated. On failure the errno is returned with `failed` set. `failed` is not cleared on
// success, so the caller must start it as false.
int ProcEmulation::readHostLink(bool* failed, const char* hostPath, char* out, size_t size)
{
    char target[BaseFuse::kPathBufferSize];
    // readlink adds no terminator, so one byte is kept back for it. The link is read into a local
    // buffer first, so that the cut to `size` applies to the text without the world root.
    ssize_t length = readlink(hostPath, target, sizeof target - 1);
    if (length < 0) {
        *failed = true;
        return errno;
    }
    target[length] = '\0';
    return int(stripWorldRoot(out, target, size, false));
}

// Opens and closes the file on each call, so no position survives between calls and the caller has
// to supply the offset. Returns the bytes read, 0 at the end of the file, or the errno with
// `failed` set. `buffer` is used directly as a host address.
int64_t ProcEmulation::readHostFile(bool* failed, const char* hostPath, uint64_t buffer,
                                    size_t count, off_t offset)
{
    void* host = reinterpret_cast<void*>(buffer);
    // A descriptor entry may name a pipe without writer or a terminal: the open must neither
    // wait (the listener serves other processes' reads this way, and would stall for good) nor
    // give the process a controlling terminal.
    int fd = open(hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *failed = true;
        return errno;
    }
    ssize_t got = pread(fd, host, count, offset);
    // close may change errno, so it is saved first; the value matters only when the read failed.
    int error = errno;
    close(fd);
    if (got < 0) {
        *failed = true;
        return error;
    }
    return got;
}

// Counterpart of readHostFile with the same way of reporting errors. The open neither creates nor
// truncates, so the file must exist and bytes outside the written range stay as they were.
int64_t ProcEmulation::writeHostFile(bool* failed, const char* hostPath, const void* buffer,
                                     size_t count, off_t offset)
{
    int fd = open(hostPath, O_WRONLY);
    if (fd < 0) {
        *failed = true;
        return errno;
    }
    ssize_t put = pwrite(fd, buffer, count, offset);
    int error = errno;
    close(fd);
    if (put < 0) {
        *failed = true;
        return error;
    }
    return put;
}

// The result lies in a buffer of the calling thread that the next call on this thread overwrites,
// so it must be used or copied before then. `cursor` moves past the descriptor number only on
// success; a null return leaves it where it was.
const char* ProcEmulation::getDescriptorHostPath(pid_t pid, int, char** cursor)
{
    static thread_local char path[BaseFuse::kPathBufferSize];
    const char* below = nullptr;
    int fd = ownProcessLinks::descriptorNumber(*cursor, &below);
    if (fd < 0)
        return nullptr;
    ThreadContext* owner = threadManager ? threadManager->findContextByTid(uint32_t(pid)) : nullptr;
    if (!owner || !ownProcessLinks::descriptorPath(owner, fd, path, sizeof path))
        return nullptr;
    *cursor = const_cast<char*>(below);
    return path;
}

// True means `out` holds the host path. False with `failed` set carries an errno in `error`; false
// with `failed` clear means the path is no such link and the caller must treat it otherwise. The
// owner's relation picks the resolver: 0 is answered in this process, 1 by otherProcessLink, 2 by
// initProcessLink, and other values give ENOENT.
bool ProcEmulation::translateProcLink(ProcessInformation* owner, uint64_t* error, bool* failed,
                                      const char* path, char* out, size_t outSize)
{
    *failed = false;
    uint32_t componentLength = 0;
    if (!parsePidComponent(path, &componentLength, nullptr))
        return false;
    ProcessInformation::resolveRelation(owner);
    char* rest = nullptr;
    int index = classifyPath(path, &rest);
    if (owner->relation == 2)
        return initProcessLink(index, rest, path, error, failed, out, outSize);
    if (owner->relation == 1)
        return otherProcessLink(index, rest, owner, error, failed, out, outSize);
    if (owner->relation != 0) {
        *failed = true;
        *error = ENOENT;
        return false;
    }
    if (!ownProcessLinks::isLinkEntry(index))
        return false;
    if (index == PROC_SELF_FD && !ownProcessLinks::hasRest(rest))
        return false;
    int result = ownProcessLinks::resolve(callingThread(), index, rest, true, out, outSize);
    if (result != 0) {
        *failed = true;
        *error = uint64_t(result);
        return false;
    }
    return true;
}

// True means the open is settled: `result` is the new descriptor, or an errno with `failed` set.
// False leaves the open to the caller. `path` must begin with "/proc", and `scratch` receives the
// host path on the way.
bool ProcEmulation::openThroughProcLink(ThreadContext* thread, uint64_t* result, bool* failed,
                                        ProcessInformation* owner, const char* path, int flags,
                                        int mode, char* scratch, size_t scratchSize)
{
    *failed = false;
    const char* after = path + 5;
    while (*after == '/')
        ++after;
    if (*after == '\0') {
        // "/proc" and "/proc///" both end here. If the world has a proc directory the caller goes
        // on with the open; otherwise access's errno is the answer.
        snprintf(scratch, scratchSize, "%s/proc", BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT));
        if (access(scratch, F_OK) == 0)
            return false;
        *failed = true;
        *result = uint64_t(errno);
        return true;
    }
    // The first test catches names that merely begin alike, such as "/procfoo".
    if (path[5] != '/' || isHiddenEntry(path)) {
        *failed = true;
        *result = ENOENT;
        return true;
    }
    char* rest = nullptr;
    int index = classifyPath(path, &rest);
    if (!ownProcessLinks::isLinkEntry(index))
        return false;
    if (index == PROC_SELF_FD && !ownProcessLinks::hasRest(rest))
        return false;
    ProcessInformation::resolveRelation(owner);
    if (owner->relation == 2) {
        uint64_t error = 0;
        // The helper's false has two meanings, and returning `*failed` keeps them apart: a refusal
        // settles the open with its error, while an entry that is no link goes back to the caller.
        if (!initProcessLink(index, rest, path, &error, failed, scratch, scratchSize)) {
            *result = error;
            return *failed;
        }
    } else if (owner->relation == 1) {
        uint64_t error = 0;
        if (!otherProcessLink(index, rest, owner, &error, failed, scratch, scratchSize)) {
            *result = error;
            return *failed;
        }
    } else if (owner->relation != 0) {
        *failed = true;
        *result = ENOENT;
        return true;
    } else {
        int error = ownProcessLinks::resolve(thread, index, rest, true, scratch, scratchSize);
        if (error) {
            *failed = true;
            *result = uint64_t(error);
            return true;
        }
        const char* below = nullptr;
        int fd = index == PROC_SELF_FD ? ownProcessLinks::descriptorNumber(rest, &below) : -1;
        // Only a bare fd/<n> stands for the held descriptor itself. For fd/5/name, `below` still
        // holds "/name", and the file is opened by its resolved path further down.
        if (fd >= 0 && !ownProcessLinks::hasRest(below)) {
            // This must precede the reopen, which returns at once when it settles the open and so
            // never reaches the busy check on the pinned path.
            if (int busy = runningImageFiles::busyErrorForReopen(fd, flags)) {
                *failed = true;
                *result = uint64_t(busy);
                return true;
            }
            if (heldFileReopening::reopen(fd, scratch, flags, mode, result, failed))
                return true;
        }
    }
    // The world file behind the link is opened through descriptors (PinnedHostPath).
    PinnedHostPath pin(scratch, PinnedHostPath::forOpenFlags(flags));
    if (pin.error() != 0) {
        *failed = true;
        *result = uint64_t(pin.error());
        return true;
    }
    // The check and the open both use the pinned path and not `scratch`, so they concern the same
    // file. `pin` has to stay alive until the open is done.
    if (int busy = runningImageFiles::busyErrorForOpen(AT_FDCWD, pin.path(), flags)) {
        *failed = true;
        *result = uint64_t(busy);
        return true;
    }
    int fd = open(pin.path(), pin.openFlags(flags), mode);
    if (fd < 0) {
        *failed = true;
        *result = uint64_t(errno);
        return true;
    }
    *result = uint64_t(fd);
    return true;
}
