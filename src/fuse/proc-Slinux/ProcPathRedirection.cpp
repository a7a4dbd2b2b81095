// The path a program is started from when it is named through /proc: the exe link gives the
// subject's program, a descriptor link its descriptor, links with a rest the file inside the
// world that they lead to.
#include "fuse/Slinux/ProcPathRedirection.h"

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
#include <unistd.h>

namespace {

int copyUnchanged(const char* path, char* out, size_t size)
{
    if (strlen(path) >= size)
        return ENAMETOOLONG;
    strcpy(out, path);
    return 0;
}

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
            // The host kernel starts what the descriptor holds.
            if (snprintf(out, size, "/proc/self/fd/%d", fd) >= int(size))
                return ENAMETOOLONG;
            *status = 4;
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
