/*
 * Turns a /proc path and an asker into what the operations need: classify names the entry and what
 * follows it, allowed judges the uid, and actingPath picks the host path for the table's action.
 * Results leave through fail and hostResult, which keep one convention: with *isError set, the
 * value is an errno. Nothing here clears *isError, so it has to be false when an operation starts.
 */
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace subjectProc {

using namespace ownProcessLinks;

Entry classify(const char* path)
{
    Entry entry = {PROC_HOST, nullptr};
    entry.index = ProcEmulation::classifyPath(path, &entry.rest);
    if (entry.index == PROC_ROOT)
        entry.rest = nullptr;
    return entry;
}

ThreadContext* processThread(pid_t pid)
{
    if (!threadManager)
        return nullptr;
    ThreadContext* current = threadManager->lookupCurrentContextUnlocked();
    return current ? current : threadManager->findContextByTid(uint32_t(pid));
}

bool allowed(uid_t uid)
{
    // Before theFuse exists, the effective uid of this process stands in for the subject's.
    return uid == 0 || uid == (theFuse ? uid_t(theFuse->effectiveUserId) : geteuid());
}

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

SyscallReturn hostResult(bool* isError, long result)
{
    // errno is read at once, before another library call can overwrite it.
    if (result < 0)
        return fail(isError, errno);
    return SyscallReturn(result);
}

SyscallReturn fakeDirectoryListing(pid_t pid, bool* isError, int index, int fd, void* buffer,
                                   int size, bool is64)
{
    bool failed = false;
    int result = is64 ? ProcEmulation::fillFakeDirents64(pid, &failed, index, fd, buffer, size)
                      : ProcEmulation::fillFakeDirents(pid, &failed, index, fd, buffer, size);
    return failed ? fail(isError, result) : SyscallReturn(result);
}

int notEmulated(const char* operation, const char* path, int error)
{
    return refuseUnserved(error, "%s of /proc entry '%s'", operation, path);
}

int actingPath(pid_t pid, SubjectProcAction action, const Entry& entry, const char* path,
               bool followLast, char* out, size_t size)
{
    if (action == ON_WORLD_PROC) {
        int written = snprintf(out, size, "%s/proc",
                               BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT));
        // snprintf returns the length it needed, so a value equal to `size` already means that the
        // text was cut.
        return written < int(size) ? 0 : ENAMETOOLONG;
    }
    if (action == THROUGH_LINK) {
        ThreadContext* thread = processThread(pid);
        const char* below = entry.rest;
        // fd/5 keeps its /proc path and lets the host's link lead to the open object, even one
        // without a name. fd/5/a has something below the descriptor and goes to resolve. A
        // descriptor the subject does not have is ENOENT, though the translator may hold that
        // number itself.
        if (entry.index == PROC_SELF_FD) {
            int fd = descriptorNumber(entry.rest ? entry.rest : "", &below);
            if (fd >= 0 && !subjectHasDescriptor(thread, fd))
                return ENOENT;
            // The fd directory, or a descriptor's own object through the host's link to it.
            if (fd < 0 || !hasRest(below))
                return snprintf(out, size, "%s", path) < int(size) ? 0 : ENAMETOOLONG;
        }
        // Whatever follows a link is walked inside the world, never by the host.
        if (hasRest(below) || followLast)
            return resolve(thread, entry.index, entry.rest, followLast, out, size);
    }
    // Also reached by a link entry with nothing below it when the last component is not followed:
    // the link itself is meant.
    return snprintf(out, size, "%s", path) < int(size) ? 0 : ENAMETOOLONG;
}

} // namespace subjectProc
