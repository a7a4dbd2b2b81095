// pid 1's paths that create, remove or rename: below its cwd or root (which read as the
// subject's root) root may act inside the world; its descriptors are nobody's to change.
#include "fuse/proc-Slinux/TargetLinuxProc.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"

#include "fuse/common/BaseFuse.h"

#include <errno.h>
#include <stdio.h>

using namespace subjectProc;

namespace {

struct InitTranslationRow {
    const char* operation;
    int linkItself;       // cwd or root without a rest
    int fdDirectory;      // fd without a number
    int fdMore;           // something below fd/<n>
    int missingFd;        // fd/<n>: pid 1's descriptors are no process's of this one
    int hidden;
    int otherEntry;
    bool followLast;
};

const InitTranslationRow kUnlink = {"doUnlink", EACCES, EACCES, EACCES, ENOENT, ENOENT, EPERM, false};
const InitTranslationRow kRmdir = {"doRmdir", EACCES, EACCES, EACCES, ENOENT, ENOENT, EBUSY, false};
const InitTranslationRow kMkdir = {"doMkdir", EEXIST, EEXIST, EACCES, ENOENT, ENOENT, EEXIST, false};
const InitTranslationRow kMknod = {"doMknod", EEXIST, EEXIST, EACCES, ENOENT, ENOENT, EEXIST, false};
const InitTranslationRow kSymlink = {"doNewpathSymlink", EEXIST, EEXIST, EACCES, ENOENT, ENOENT,
                                     EEXIST, false};
const InitTranslationRow kOldLink = {"doOldpathLink", EXDEV, EPERM, EACCES, ENOENT, ENOENT, EXDEV,
                                     false};
const InitTranslationRow kNewLink = {"doNewpathLink", EXDEV, EXDEV, EACCES, EXDEV, EXDEV, EXDEV,
                                     false};
const InitTranslationRow kNewRename = {"doNewpathRename", EXDEV, EXDEV, EACCES, ENOENT, EXDEV,
                                       EXDEV, false};

bool hasRest(const char* rest)
{
    while (rest && *rest == '/')
        ++rest;
    return rest && *rest != '\0';
}

SyscallReturn translate(const InitTranslationRow& row, bool* isError, uid_t uid, const char* path,
                        char* out, size_t outSize)
{
    Entry entry = classify(path);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, row.hidden);
    if (entry.index < PROC_SELF || entry.index > PROC_SELF_TASK_TID)
        return notEmulated(row.operation, path);
    if (entry.index == PROC_SELF_CWD || entry.index == PROC_SELF_ROOT) {
        if (!hasRest(entry.rest))
            return fail(isError, row.linkItself);
        if (uid != 0)
            return fail(isError, EACCES);
        // The rest is taken from the subject's root.
        int error = BaseFuse::canonicalisePath(entry.rest, out, outSize,
                                               row.followLast ? BaseFuse::RESOLVE_ALL_LINKS
                                                              : BaseFuse::RESOLVE_ALL_BUT_LAST);
        return error ? fail(isError, error) : SyscallReturn(0);
    }
    if (entry.index == PROC_SELF_FD) {
        const char* digits = entry.rest ? entry.rest : "";
        while (*digits == '/')
            ++digits;
        if (*digits < '0' || *digits > '9')
            return fail(isError, row.fdDirectory);
        if (uid != 0)
            return fail(isError, EACCES);
        const char* end = digits;
        while (*end >= '0' && *end <= '9')
            ++end;
        return fail(isError, hasRest(end) ? row.fdMore : row.missingFd);
    }
    return fail(isError, row.otherEntry);
}

} // namespace

SyscallReturn TargetLinuxProc::doUnlink(pid_t, bool* e, uid_t uid, const char* path, char* out,
                                        size_t outSize)
{
    return translate(kUnlink, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doRmdir(pid_t, bool* e, uid_t uid, const char* path, char* out,
                                       size_t outSize)
{
    return translate(kRmdir, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doMkdir(pid_t, bool* e, uid_t uid, const char* path, char* out,
                                       size_t outSize)
{
    return translate(kMkdir, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doMknod(pid_t, bool* e, uid_t uid, const char* path, char* out,
                                       size_t outSize)
{
    return translate(kMknod, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doNewpathSymlink(pid_t, bool* e, uid_t uid, const char* path,
                                                char* out, size_t outSize)
{
    return translate(kSymlink, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doOldpathLink(pid_t, bool* e, uid_t uid, const char* path,
                                             char* out, size_t outSize)
{
    return translate(kOldLink, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doNewpathLink(pid_t, bool* e, uid_t uid, const char* path,
                                             char* out, size_t outSize)
{
    return translate(kNewLink, e, uid, path, out, outSize);
}

SyscallReturn TargetLinuxProc::doNewpathRename(pid_t, bool* e, uid_t uid, const char* path,
                                               char* out, size_t outSize)
{
    return translate(kNewRename, e, uid, path, out, outSize);
}
