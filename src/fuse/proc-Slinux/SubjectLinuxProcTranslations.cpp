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

SyscallReturn translate(const TranslationRow& row, pid_t pid, bool* isError, uid_t uid,
                        const char* path, char* out, size_t outSize)
{
    Entry entry = classify(path);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, row.hidden);
    if (entry.index == PROC_HOST)
        return fail(isError, notEmulated(row.operation, path, row.otherEntry.of(uid)));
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

// One row per operation: the operation, then its answers for /proc itself, a link without
// anything below, fd without a number, fd/<n> without anything below, any other entry (each
// for root, then for anyone else), and a hidden entry.
#define SUBJECT_PROC_TRANSLATIONS(ROW)                                                         \
    ROW(doMkdir, {0, 0}, {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST},               \
        {EEXIST, EEXIST}, ENOENT)                                                            \
    ROW(doMknod, {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST},     \
        {EEXIST, EEXIST}, ENOENT)                                                            \
    ROW(doNewpathSymlink, {EEXIST, EEXIST}, {EEXIST, EEXIST}, {EEXIST, EEXIST},              \
        {EEXIST, EEXIST}, {EEXIST, EEXIST}, ENOENT)                                          \
    ROW(doRmdir, {EBUSY, EACCES}, {EACCES, EACCES}, {EACCES, EACCES}, {ENOTDIR, EACCES},     \
        {EBUSY, EACCES}, ENOENT)                                                             \
    ROW(doUnlink, {EISDIR, EACCES}, {EACCES, EACCES}, {EACCES, EACCES}, {EPERM, EACCES},     \
        {EPERM, EACCES}, ENOENT)                                                             \
    ROW(doOldpathLink, {EPERM, EPERM}, {EXDEV, EXDEV}, {EPERM, EPERM}, {EXDEV, EXDEV},       \
        {EXDEV, EXDEV}, ENOENT)                                                              \
    ROW(doNewpathLink, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV},       \
        {EXDEV, EXDEV}, EXDEV)                                                               \
    ROW(doOldpathRename, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV},     \
        {EXDEV, EXDEV}, EXDEV)                                                               \
    ROW(doNewpathRename, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV}, {EXDEV, EXDEV},     \
        {EXDEV, EXDEV}, EXDEV)

#define DEFINE_TRANSLATION(operation, ...)                                                     \
    SyscallReturn SubjectLinuxProc::operation(pid_t pid, bool* isError, uid_t uid,             \
                                              const char* path, char* out, size_t outSize)     \
    {                                                                                          \
        static const TranslationRow row = {#operation, __VA_ARGS__};                           \
        return translate(row, pid, isError, uid, path, out, outSize);                          \
    }
SUBJECT_PROC_TRANSLATIONS(DEFINE_TRANSLATION)
#undef DEFINE_TRANSLATION

SyscallReturn SubjectLinuxProc::doChdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                        char* out, size_t outSize)
{
    Entry entry = classify(path);
    SubjectProcAction action = subjectProcAction(SUBJECT_PROC_CHDIR, entry.index);
    if (entry.index == PROC_HIDDEN)
        return fail(isError, ENOENT);
    if (action == NOT_EMULATED)
        notEmulated("doChdir", path, 0);
    if (action == NOT_A_DIRECTORY)
        return fail(isError, ENOTDIR);
    if (action == THROUGH_LINK && !allowed(uid))
        return fail(isError, EACCES);
    int error = actingPath(pid, action, entry, path, true, out, outSize);
    return error ? fail(isError, error) : SyscallReturn(0);
}
