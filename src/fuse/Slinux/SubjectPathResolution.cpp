// Subject paths and descriptor-relative paths to jailed host paths.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/common/BaseFuse.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Turns a subject path into a host path, starting from the root, the working directory or an open
// directory's descriptor. Absolute paths and AT_FDCWD go straight to BaseFuse::canonicalisePath.
// Other relative paths first take a copy of the directory's recorded path from the thread's
// descriptor table, under its entriesLock, and are resolved from there. Both public functions
// answer 2 on success and a negated errno on failure, so the BaseFuse results are negated on the
// way out.
BaseFuse::CanonicaliseFlags flagsFor(bool followLastLink)
{
    return followLastLink ? BaseFuse::RESOLVE_ALL_LINKS : BaseFuse::RESOLVE_ALL_BUT_LAST;
}

// The recorded host path of dirfd (a copy), refreshed first when it follows renames.
char* directoryPathOf(ThreadContext* thread, int dirfd)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (!table || dirfd < 0) {
        return nullptr;
    }
    char* copy = nullptr;
    SpinLock::lock(&table->entriesLock, thread);
    // A number beyond the table, an empty slot or an entry without a path leaves copy null, which
    // the caller answers with EBADF.
    if ((uint32_t)dirfd < table->capacity && table->entries[dirfd]) {
        FileDescriptorEntry* entry = table->entries[dirfd];
        if (!entry->pathFixed) {
            getDescriptorPath(dirfd, &entry->hostPath);
        }
        if (entry->hostPath) {
            // Copied while the lock is held, because the entry's string may be replaced once it is
            // released; the caller frees the copy.
            copy = strdup(entry->hostPath);
            if (copy == nullptr) {
                SpinLock::unlock(&table->entriesLock, thread);
                reportAllocationFailure(HELIART_REPORT_STATE());
            }
        }
    }
    SpinLock::unlock(&table->entriesLock, thread);
    return copy;
}

} // namespace

int resolveSubjectPath(ThreadContext*, const char* subjectPath, char* hostOut,
                       bool followLastLink)
{
    if (subjectPath[0] == '\0') {
        return -ENOENT;
    }
    int error = BaseFuse::canonicalisePath(subjectPath, hostOut, BaseFuse::kPathBufferSize,
                                           flagsFor(followLastLink));
    return error == 0 ? 2 : -error;
}

int buildPathRelativeToDirfd(ThreadContext* thread, int dirfd, const char* subjectPath,
                             char* hostOut, char** hostCopyOut, bool followLastLink)
{
    *hostCopyOut = nullptr;
    if (subjectPath[0] == '\0') {
        return -ENOENT;
    }
    // An absolute path ignores dirfd, even a bad one. AT_FDCWD is negative, so it must be caught
    // here: directoryPathOf refuses negative numbers and the call would end in EBADF.
    if (subjectPath[0] == '/' || dirfd == AT_FDCWD) {
        int result = resolveSubjectPath(thread, subjectPath, hostOut, followLastLink);
        if (result >= 0) {
            *hostCopyOut = strdup(hostOut);
            if (*hostCopyOut == nullptr) {
                reportAllocationFailure(HELIART_REPORT_STATE());
            }
        }
        return result;
    }
    char* base = directoryPathOf(thread, dirfd);
    if (!base) {
        return -EBADF;
    }
    // The emulated kinds' calling convention for fstat64 takes subject memory; the host
    // descriptor behind every kind is a real one, so the host answers here.
    struct stat st;
    int statResult = fstat(dirfd, &st);
    // From here on each return has to free base.
    if (statResult == 0 && !S_ISDIR(st.st_mode)) {
        free(base);
        return -ENOTDIR;
    }
    // A failed fstat is only logged; the resolution below still runs and gives the result.
    if (statResult != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "fstat of dirfd failed with %d\n", errno);
    }
    size_t length = strlen(subjectPath);
    if (length >= BaseFuse::kSubjectPathMax) {
        free(base);
        return -ENAMETOOLONG;
    }
    // hostOut enters the call below holding the subject path; length + 1 brings the NUL along.
    memcpy(hostOut, subjectPath, length + 1);
    int error = BaseFuse::resolveRelativeTargetPath(dirfd, hostOut, BaseFuse::kPathBufferSize,
                                                    hostCopyOut, base, flagsFor(followLastLink),
                                                    0);
    free(base);
    return error == 0 ? 2 : -error;
}
