// Small questions about jailed paths: the start-up program path, AF_UNIX socket names, link
// sizes as the subject sees them, escape symlinks.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "utility/Utility.h"

#include <errno.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char* BaseFuse::jailPathIfSubject(char* path, char* out, int outSize)
{
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* current = currentRootRecord(CURRENT_ROOT);
    // A relative path is walked from the working directory even when the world is the host's
    // root: the program's path must be absolute for /proc/self/exe and the loader's origin.
    if (path[0] == '/' && pathHasComponentPrefix(path, current->text, current->length)) {
        return path;
    }
    int error = canonicalisePath(path, out, (size_t)outSize, RESOLVE_ALL_LINKS);
    if (error == 0) {
        return out;
    }
    // Only warnings: the examination of the file that follows gives the fatal report.
    ReportState state = HELIART_REPORT_STATE();
    switch (error) {
    case ENOENT:
        reportBinaryPathNotFoundWarning(state, path);
        break;
    case EACCES:
        reportAccessDeniedWarning(state, path);
        break;
    case EINVAL:
        reportInvalidBinaryWarning(state, path);
        break;
    case ELOOP:
        reportSymlinkLoopWarning(state, path);
        break;
    default:
        reportUnknownFileProblem(state, path, error);
        break;
    }
    return out;
}

namespace {

bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

bool directoriesAreSame(const char* a, const char* b)
{
    char copyA[BaseFuse::kPathBufferSize];
    char copyB[BaseFuse::kPathBufferSize];
    Utility::copyStringBounded(copyA, a, sizeof(copyA));
    Utility::copyStringBounded(copyB, b, sizeof(copyB));
    const char* dirA = dirname(copyA);
    const char* dirB = dirname(copyB);
    struct stat stA;
    struct stat stB;
    int resultA = stat(dirA, &stA);
    int errorA = resultA != 0 ? errno : 0;
    int resultB = stat(dirB, &stB);
    int errorB = resultB != 0 ? errno : 0;
    // A directory that does not exist is simply not the same one: no fault to report.
    if (isMissing(errorA) || isMissing(errorB)) {
        return false;
    }
    if (resultA != 0 || resultB != 0) {
        ReportState state = HELIART_REPORT_STATE();
        reportDirectoryComparisonFailure(state, dirA, resultA, dirB, resultB);
        return false;
    }
    return sameObject(stA, stB);
}

} // namespace

bool pathsReferToSameFile(const char* name, const char* hostPath)
{
    struct stat byName;
    struct stat byHostPath;
    if (stat(name, &byName) == 0 && stat(hostPath, &byHostPath) == 0 &&
        sameObject(byName, byHostPath)) {
        return true;
    }
    if (name[0] == '/') {
        return directoriesAreSame(name, hostPath);
    }
    const char* bare = strncmp(name, "./", 2) == 0 ? name + 2 : name;
    if (strchr(bare, '/')) {
        return false;
    }
    struct stat st;
    return lstat(name, &st) != 0 || !S_ISLNK(st.st_mode);
}

int getSymlinkLengthAdjustment(const char* hostPath, mode_t mode)
{
    if (!S_ISLNK(mode)) {
        return 0;
    }
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(BaseFuse::WORLD_ROOT);
    char text[BaseFuse::kPathBufferSize];
    ssize_t length = readlink(hostPath, text, sizeof(text) - 1);
    if (length < 0 || world->length == 0) {
        return 0;
    }
    text[length] = '\0';
    const char* rest = pathBelowPrefix(text, world->text, world->length);
    if (rest == nullptr) {
        return 0;
    }
    // The subject reads the text behind the world root, or "/" for the root itself.
    const int rootPart = (int)(rest - text);
    return *rest == '\0' ? 1 - rootPart : -rootPart;
}

bool isEscapeSymlinkTarget(const char* outsidePath, const char* linkText, struct stat* st)
{
    struct stat local;
    return pathsEqualCollapsingSlashes(outsidePath, linkText) &&
           lstat(outsidePath, st ? st : &local) == 0;
}
