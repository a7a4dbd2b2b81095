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
        return fail(isError, notEmulated(row.operation, path, row.otherEntry));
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

// One row per operation: the operation, then its answers for a link without a rest, fd without
// a number, something below fd/<n>, fd/<n> itself, a hidden entry and any other entry, and
// whether the last component of a path below a link is followed.
#define INIT_PROC_TRANSLATIONS(ROW)                                                            \
    ROW(doUnlink, EACCES, EACCES, EACCES, ENOENT, ENOENT, EPERM, false)                        \
    ROW(doRmdir, EACCES, EACCES, EACCES, ENOENT, ENOENT, EBUSY, false)                         \
    ROW(doMkdir, EEXIST, EEXIST, EACCES, ENOENT, ENOENT, EEXIST, false)                        \
    ROW(doMknod, EEXIST, EEXIST, EACCES, ENOENT, ENOENT, EEXIST, false)                        \
    ROW(doNewpathSymlink, EEXIST, EEXIST, EACCES, ENOENT, ENOENT, EEXIST, false)               \
    ROW(doOldpathLink, EXDEV, EPERM, EACCES, ENOENT, ENOENT, EXDEV, false)                     \
    ROW(doNewpathLink, EXDEV, EXDEV, EACCES, EXDEV, EXDEV, EXDEV, false)                       \
    ROW(doNewpathRename, EXDEV, EXDEV, EACCES, ENOENT, EXDEV, EXDEV, false)

#define DEFINE_TRANSLATION(operation, ...)                                                     \
    SyscallReturn TargetLinuxProc::operation(pid_t, bool* isError, uid_t uid, const char* path, \
                                             char* out, size_t outSize)                       \
    {                                                                                          \
        static const InitTranslationRow row = {#operation, __VA_ARGS__};                       \
        return translate(row, isError, uid, path, out, outSize);                               \
    }
INIT_PROC_TRANSLATIONS(DEFINE_TRANSLATION)
#undef DEFINE_TRANSLATION
