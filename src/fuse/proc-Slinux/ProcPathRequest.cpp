#include "fuse/proc-Slinux/ProcPathRequest.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool ProcPathRequest::parse(ThreadContext* thread, const char* jailedPath, int* error)
{
    const char* view = jailedPath;
    if (BaseFuse::isPathInSubjectWorld(jailedPath, BaseFuse::WORLD_ROOT))
        view += BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (strlen(view) >= sizeof procPath) {
        *error = ENAMETOOLONG;
        return false;
    }
    // Slash runs (and the "." components the jail leaves as slashes) count as one slash.
    size_t used = 0;
    for (const char* c = view; *c; ++c) {
        if (*c == '/' && used > 0 && procPath[used - 1] == '/')
            continue;
        procPath[used++] = *c;
    }
    while (used > 5 && procPath[used - 1] == '/')
        --used;
    procPath[used] = '\0';
    if (strncmp(procPath, "/proc", 5) != 0 || (procPath[5] != '\0' && procPath[5] != '/')) {
        *error = ENOENT;
        return false;
    }
    numericPid = procPath[5] == '/' && procPath[6] >= '0' && procPath[6] <= '9';
    pid_t pid = numericPid ? pid_t(strtol(procPath + 6, nullptr, 10)) : getpid();
    owner = ProcessInformation{pid, -1, -1, -1, thread ? int32_t(thread->cloneKind) : 0};
    rest = nullptr;
    index = ProcEmulation::classifyPath(procPath, &rest);
    if (index == PROC_ROOT)
        rest = procPath + used;
    return true;
}

int ProcPathRequest::ownEntryError(ThreadContext*)
{
    if (index == PROC_HIDDEN)
        return ENOENT;
    ProcessInformation::resolveRelation(&owner);
    // pid 1 answers from the host's view of it.
    if (owner.relation == 2)
        return 0;
    // Another translated process answers for itself; a pid that no process has is not there.
    if (owner.relation == 1)
        return 0;
    if (owner.relation != 0)
        return ENOENT;
    // /proc/<tid> of a thread of this process is there only for the subject's own threads.
    if (numericPid && owner.pid != getpid() &&
        (!threadManager || !threadManager->findContextByTid(uint32_t(owner.pid))))
        return ENOENT;
    // task/<tid> (and thread-self) name a thread of this process, never the translator's.
    const char* task = strstr(procPath, "/task/");
    if (task) {
        long tid = strtol(task + 6, nullptr, 10);
        if (tid > 0 && (!threadManager || !threadManager->findContextByTid(uint32_t(tid))))
            return ENOENT;
    }
    if (strncmp(procPath, "/proc/thread-self", 17) == 0 && threadManager &&
        !threadManager->lookupCurrentContextUnlocked())
        return ENOENT;
    return 0;
}
