// The path a program is started from when it is named through /proc: the exe link gives the
// subject's program, a descriptor link the world file it holds, links with a rest the file
// inside the world that they lead to.
#include "fuse/Slinux/ProcPathRedirection.h"

#include "fuse/common/BaseFuse.h"

#include "fuse/proc-Slinux/OtherProcessOperations.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcPathRequest.h"
#include "fuse/proc-Slinux/ProcRequestMessages.h"
#include "fuse/proc-Slinux/TargetLinuxProc.h"

#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int copyUnchanged(const char* path, char* out, size_t size)
{
    if (strlen(path) >= size)
        return ENAMETOOLONG;
    strcpy(out, path);
    return 0;
}

// The world path of the file a descriptor holds, checked to be that very file (device and
// inode). A file outside the world, or one no longer named there, is never handed to the
// host kernel to start: EACCES, as for a file the kernel may not execute.
int worldFileOfDescriptor(int fd, char* out, size_t size)
{
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char text[BaseFuse::kPathBufferSize];
    ssize_t length = readlink(link, text, sizeof text - 1);
    if (length < 0)
        return ENOENT;
    text[length] = '\0';
    struct stat byDescriptor;
    struct stat byName;
    if (fstat(fd, &byDescriptor) != 0)
        return EBADF;
    if (!BaseFuse::isPathInSubjectWorld(text, BaseFuse::WORLD_ROOT) ||
        lstat(text, &byName) != 0 || byName.st_dev != byDescriptor.st_dev ||
        byName.st_ino != byDescriptor.st_ino)
        return EACCES;
    return copyUnchanged(text, out, size);
}

// Whether the last component names a link to a directory: root, cwd, or a number under fd.
bool namesDirectoryLink(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (slash == nullptr)
        return false;
    const char* name = slash + 1;
    if (strcmp(name, "root") == 0 || strcmp(name, "cwd") == 0)
        return true;
    if (*name == '\0' || strspn(name, "0123456789") != strlen(name))
        return false;
    return slash - path >= 3 && strncmp(slash - 3, "/fd", 3) == 0;
}

// The walk's view of those links of the own process: the host path of the directory each
// leads to. Another process's links are left to its own translator's answers.
int directoryLinkTarget(const char* jailedPath, char* out, size_t size)
{
    if (!namesDirectoryLink(jailedPath))
        return EINVAL;
    ThreadContext* thread = threadManager ? threadManager->lookupCurrentContextUnlocked() : nullptr;
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(thread, jailedPath, &error))
        return EINVAL;
    ProcessInformation::resolveRelation(&request.owner);
    if (request.owner.relation != 0)
        return EINVAL;
    int status = 3;
    error = ProcFileDescriptor::translatePath(jailedPath, out, size, &status);
    if (error != 0)
        return error;
    // A path handed back as it was is the host's own entry, no link of the emulation.
    return strcmp(out, jailedPath) == 0 ? EINVAL : 0;
}

const bool directoryLinksInstalled = (BaseFuse::setProcLinkTarget(&directoryLinkTarget), true);

} // namespace

int ProcFileDescriptor::translatePath(const char* path, char* out, size_t size, int* status)
{
    ThreadContext* thread = threadManager ? threadManager->lookupCurrentContextUnlocked() : nullptr;
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(thread, path, &error))
        return copyUnchanged(path, out, size);
    if (request.index == PROC_HOST)
        return copyUnchanged(path, out, size);
    if ((error = request.ownEntryError(thread)) != 0)
        return error;
    // Another process's entries are what its translator makes of them; one that cannot answer
    // has nothing here to run.
    if (request.owner.relation == 1)
        return otherProcess::translate(thread, &request.owner, PROC_REQ_TRANSLATE_PATH,
                                       request.procPath, out, size);
    if (request.owner.relation == 2) {
        bool failed = false;
        SyscallReturn result = TargetLinuxProc::makeExecPath(request.owner.pid, &failed, geteuid(),
                                                             request.procPath, out, size);
        return failed ? int(result) : 0;
    }
    using namespace ownProcessLinks;
    switch (request.index) {
    case PROC_SELF_EXE:
        return resolve(thread, request.index, request.rest, true, out, size);
    case PROC_SELF_FD: {
        const char* below = nullptr;
        int fd = descriptorNumber(request.rest ? request.rest : "", &below);
        if (fd < 0)
            return EISDIR;
        if (!subjectHasDescriptor(thread, fd))
            return ENOENT;
        if (!hasRest(below)) {
            // The file the descriptor holds, examined as an exec by name would examine it.
            if (int error = worldFileOfDescriptor(fd, out, size))
                return error;
            *status = 3;
            return 0;
        }
        return resolve(thread, request.index, request.rest, true, out, size);
    }
    case PROC_SELF_ROOT:
    case PROC_SELF_CWD:
        return resolve(thread, request.index, request.rest, true, out, size);
    default:
        return EPERM;
    }
}

int ProcFileDescriptor::redirectPath(const char* jailedPath, char* out, size_t size, int* mode)
{
    return translatePath(jailedPath, out, size, mode);
}
