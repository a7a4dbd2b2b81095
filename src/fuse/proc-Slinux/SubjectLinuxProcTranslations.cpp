// The own process's /proc paths that create, remove, rename or change directory: only below a
// link is there anything to act on, and it is a file inside the world. Every other entry
// answers the errno of the row below (the kernel's answer for an entry that cannot change).
#include "fuse/proc-Slinux/SubjectLinuxProc.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectLinuxProcSupport.h"

#include "fuse/common/BaseFuse.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

using namespace subjectProc;
using namespace ownProcessLinks;

namespace {

// An errno that may differ for root (uid 0) and for anyone else.
struct Refusal {
    int forRoot;
    int forOthers;
    int of(uid_t uid) const { return uid == 0 ? forRoot : forOthers; }
};

struct TranslationRow {
    const char* operation;
    Refusal procDirectory;   // /proc itself; 0: the world's /proc is acted on
    Refusal cwdItself;       // cwd, root or exe without anything below
    Refusal fdDirectory;     // fd without a number
    Refusal fdItself;        // fd/<n> without anything below
    Refusal otherEntry;      // any other entry
    int hidden;
};

const TranslationRow kMkdir = {"doMkdir", {0, 0}, {EEXIST, EEXIST}, {EEXIST, EEXIST},
                               {EEXIST, EEXIST}, {EEXIST, EEXIST}, ENOENT};
const TranslationRow kMknod = {"doMknod", {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST},
                               {EEXIST, EEXIST}, {EEXIST, EEXIST}, ENOENT};
const TranslationRow kSymlink = {"doNewpathSymlink", {EEXIST, EEXIST}, {EEXIST, EEXIST},
                                 {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST}, ENOENT};
const TranslationRow kRmdir = {"doRmdir", {EBUSY, EACCES}, {EACCES, EACCES}, {EACCES, EACCES},
                               {ENOTDIR, EACCES}, {EBUSY, EACCES}, ENOENT};
const TranslationRow kUnlink = {"doUnlink", {EISDIR, EACCES}, {EACCES, EACCES},
                                {EACCES, EACCES}, {EPERM, EACCES}, {EPERM, EACCES}, ENOENT};
const TranslationRow kOldLink = {"doOldpathLink", {EPERM, EPERM}, {EXDEV, EXDEV}, {EPERM, EPERM},
                                 {EXDEV, EXDEV}, {EXDEV, EXDEV}, ENOENT};
const TranslationRow kNewLink = {"doNewpathLink", {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV},
                                 {EXDEV, EXDEV}, {EXDEV, EXDEV}, EXDEV};
const TranslationRow kOldRename = {"doOldpathRename", {EXDEV, EXDEV}, {EXDEV, EXDEV},
                                   {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV}, EXDEV};
const TranslationRow kNewRename = {"doNewpathRename", {EXDEV, EXDEV}, {EXDEV, EXDEV},
                                   {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV}, EXDEV};

SyscallReturn translate(const TranslationRow& row, pid_t pid, bool* isError, uid_t uid,
                        const char* path, char* out, size_t outSize)
{
    Entry entry = classify(path);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, row.hidden);
    if (entry.index == PROC_HOST)
        return notEmulated(row.operation, path);
    if (entry.index == PROC_ROOT) {
        int error = row.procDirectory.of(uid);
        if (error)
            return fail(isError, error);
        if (snprintf(out, outSize, "%s%s", BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT),
                     path) >= int(outSize))
            return fail(isError, ENAMETOOLONG);
        return SyscallReturn(0);
    }
    if (!isLinkEntry(entry.index))
        return fail(isError, row.otherEntry.of(uid));
    if (!allowed(uid))
        return fail(isError, EACCES);
    const char* below = entry.rest;
    if (entry.index == PROC_SELF_FD) {
        int fd = descriptorNumber(entry.rest ? entry.rest : "", &below);
        if (fd < 0)
            return fail(isError, row.fdDirectory.of(uid));
        if (!subjectHasDescriptor(processThread(pid), fd))
            return fail(isError, row.hidden == EXDEV ? EXDEV : ENOENT);
        if (!hasRest(below))
            return fail(isError, row.fdItself.of(uid));
    } else if (!hasRest(below)) {
        return fail(isError, row.cwdItself.of(uid));
    }
    // The last component is the one acted on: it is not followed.
    int error = resolve(processThread(pid), entry.index, entry.rest, false, out, outSize);
    return error ? fail(isError, error) : SyscallReturn(0);
}

} // namespace

SyscallReturn SubjectLinuxProc::doMkdir(pid_t pid, bool* e, uid_t uid, const char* path,
                                        char* out, size_t outSize)
{
    return translate(kMkdir, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doMknod(pid_t pid, bool* e, uid_t uid, const char* path,
                                        char* out, size_t outSize)
{
    return translate(kMknod, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doRmdir(pid_t pid, bool* e, uid_t uid, const char* path,
                                        char* out, size_t outSize)
{
    return translate(kRmdir, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doUnlink(pid_t pid, bool* e, uid_t uid, const char* path,
                                         char* out, size_t outSize)
{
    return translate(kUnlink, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doNewpathSymlink(pid_t pid, bool* e, uid_t uid, const char* path,
                                                 char* out, size_t outSize)
{
    return translate(kSymlink, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doOldpathLink(pid_t pid, bool* e, uid_t uid, const char* path,
                                              char* out, size_t outSize)
{
    return translate(kOldLink, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doNewpathLink(pid_t pid, bool* e, uid_t uid, const char* path,
                                              char* out, size_t outSize)
{
    return translate(kNewLink, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doOldpathRename(pid_t pid, bool* e, uid_t uid, const char* path,
                                                char* out, size_t outSize)
{
    return translate(kOldRename, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doNewpathRename(pid_t pid, bool* e, uid_t uid, const char* path,
                                                char* out, size_t outSize)
{
    return translate(kNewRename, pid, e, uid, path, out, outSize);
}

SyscallReturn SubjectLinuxProc::doChdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                        char* out, size_t outSize)
{
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(SUBJECT_PROC_CHDIR, entry.index);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, ENOENT);
    if (action == NOT_EMULATED)
        return notEmulated("doChdir", path);
    if (action == NOT_A_DIRECTORY)
        return fail(isError, ENOTDIR);
    if (action == THROUGH_LINK && !allowed(uid))
        return fail(isError, EACCES);
    int error = actingPath(pid, action, entry, path, true, out, outSize);
    return error ? fail(isError, error) : SyscallReturn(0);
}
