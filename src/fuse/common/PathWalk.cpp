// The kernel-like path walk inside the jail: ".", "..", symbolic links re-rooted at the
// current root, escape symlinks left in place, /proc left to its emulation except for links
// that would lead the host into its own files.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/LookupPath.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <atomic>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long kProcfsMagic = 0x9fa0;

std::atomic<BaseFuse::ProcLinkTarget> procLinkTarget{nullptr};

// The target of the /proc link that ends at `end` when a ".." follows it, in `out`.
bool procLinkBeforeDotDot(const char* path, size_t end, char* out, size_t outSize)
{
    BaseFuse::ProcLinkTarget target = procLinkTarget.load(std::memory_order_acquire);
    while (end > 0 && path[end - 1] == '/') {
        end--;
    }
    if (target == nullptr || end == 0 || end >= BaseFuse::kPathBufferSize) {
        return false;
    }
    char link[BaseFuse::kPathBufferSize];
    memcpy(link, path, end);
    link[end] = '\0';
    collapseSlashRuns(link);
    return target(link, out, outSize) == 0;
}

// Paths the walk never resolves links in: the /proc emulation interprets them.
struct SpecialPath {
    uint32_t kind; // 1: prefix (whole components); otherwise the whole path
    uint64_t length;
    const char* text;
};

const SpecialPath specialPaths[] = {
    {1, 5, "/proc"},
};

bool isSpecialPath(const char* subjectView)
{
    for (const SpecialPath& entry : specialPaths) {
        if (entry.kind == 1) {
            if (pathHasComponentPrefix(subjectView, entry.text, entry.length)) {
                return true;
            }
        } else if (pathsEqualCollapsingSlashes(subjectView, entry.text)) {
            return true;
        }
    }
    return false;
}

// ".." never climbs above this index: the end of the current root's spelling in the path when
// the path lies in it, else the end of the world root's (a working directory outside the
// current root after chroot without chdir). Measured in the path itself, so that a root spelled
// with slash runs keeps all of its components below the floor.
size_t climbFloor(const char* path, const SubjectWorldRootRecord* world,
                  const SubjectWorldRootRecord* current)
{
    if (pathHasComponentPrefix(path, current->text, current->length)) {
        return (size_t)(matchPathPrefix(path, current->text, current->length) - path);
    }
    if (pathHasComponentPrefix(path, world->text, world->length)) {
        return (size_t)(matchPathPrefix(path, world->text, world->length) - path);
    }
    // Not in the world at all: nothing may be climbed.
    return strlen(path);
}

// Puts a link's target text under the current root. A text that already names the current or
// the world root is rebuilt from the root's own text plus the rest, never kept as written: a
// root spelled with slash runs would otherwise put its components above the climb floor.
// Returns 0 or ENAMETOOLONG.
int rerootLinkText(const char* text, char* out, const SubjectWorldRootRecord* world,
                   const SubjectWorldRootRecord* current)
{
    const size_t limit = BaseFuse::kPathBufferSize;
    const char* rest = text;
    if (pathHasComponentPrefix(text, current->text, current->length)) {
        rest = matchPathPrefix(text, current->text, current->length);
    } else if (pathHasComponentPrefix(text, world->text, world->length)) {
        rest = matchPathPrefix(text, world->text, world->length);
    }
    size_t restLength = strlen(rest);
    if (current->length + restLength > limit) {
        return ENAMETOOLONG;
    }
    memcpy(out, current->text, current->length);
    memcpy(out + current->length, rest, restLength + 1);
    return 0;
}

// Where the walk resumes in the new path: behind the last '/' it shares with the old one,
// never behind the link that was just replaced.
size_t resumeOffset(const char* oldPath, const char* newPath, size_t rootLength,
                    size_t componentStart)
{
    if (strncmp(oldPath, newPath, rootLength) != 0) {
        return rootLength;
    }
    size_t resume = rootLength;
    for (size_t i = rootLength; oldPath[i] && oldPath[i] == newPath[i]; i++) {
        if (newPath[i] == '/') {
            resume = i + 1;
        }
    }
    return resume < componentStart ? resume : componentStart;
}

// Removes the component in front of position `dots` (a ".." just overwritten) when it lies
// above the floor.
void climbOneComponent(char* path, char* dots, size_t floor)
{
    char* q = dots - 1;
    while (q > path && *q == '/') {
        q--;
    }
    if (*q == '/') {
        return;
    }
    char* componentEnd = q;
    while (q > path && *q != '/') {
        q--;
    }
    if (*q == '/' && (size_t)(q - path) >= floor) {
        memset(q + 1, '/', (size_t)(componentEnd - q));
    }
}

// Under /proc the walk leaves to the /proc emulation only the links that cannot lead into a
// file tree: a procfs link to a kernel object ("pipe:[5]", "anon_inode:[eventfd]"). A link
// that the world itself holds there is an ordinary link, and the procfs links whose texts are
// host paths (root, cwd, exe, fd/N of any process) or /proc names (self) are followed by the
// walk as well: the host must never follow them to its own files.
bool followsUnderProc(char* path, char* component)
{
    LookupPath object(path);
    struct stat st;
    if (object.error() != 0 || lstat(object.path(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return false;
    }
    char saved = *component;
    *component = '\0';
    LookupPath directory(path);
    struct statfs fs;
    bool onProcfs = directory.error() == 0 && statfs(directory.path(), &fs) == 0 &&
                    fs.f_type == kProcfsMagic;
    *component = saved;
    if (!onProcfs) {
        return true;
    }
    char text[64];
    ssize_t length = readlink(object.path(), text, sizeof(text) - 1);
    if (length <= 0) {
        return true; // the walk's own readlink gives the error
    }
    text[length] = '\0';
    if (text[0] == '/') {
        return true;
    }
    size_t first = strcspn(text, "/");
    return memchr(text, ':', first) == nullptr;
}

int statPrefix(const char* path)
{
    LookupPath lookup(path);
    struct stat st;
    if (lookup.error() != 0) {
        return lookup.error();
    }
    return stat(lookup.path(), &st) == 0 ? 0 : errno;
}

ssize_t readLinkText(const char* path, char* text, size_t size)
{
    LookupPath lookup(path);
    if (lookup.error() != 0) {
        errno = lookup.error();
        return -1;
    }
    return readlink(lookup.path(), text, size);
}

} // namespace

int BaseFuse::resolveTargetPath(char* path, size_t size, CanonicaliseFlags flags, char* start,
                                int linkCount)
{
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(WORLD_ROOT);
    const SubjectWorldRootRecord* current = currentRootRecord(CURRENT_ROOT);
    size_t floor = climbFloor(path, world, current);
    char* position = start;
    // The directory the walk stands in was found to be one: "." and ".." stay in a directory
    // (the parent of one is one), so a run of them needs a single look.
    bool prefixIsDirectory = false;

    for (;;) {
        // Re-tested before every component: a ".." that leaves /proc resolves links again.
        bool special = isSpecialPath(path + world->length);
        int mode = special ? RESOLVE_NO_LINKS : flags;
        while (*position == '/') {
            position++;
        }
        if (*position == '\0') {
            break;
        }
        char* end = position;
        while (*end && *end != '/') {
            end++;
        }
        bool last = (*end == '\0');
        char saved = *end;
        *end = '\0';
        size_t componentLength = (size_t)(end - position);

        bool isDot = componentLength == 1 && position[0] == '.';
        bool isDotDot = componentLength == 2 && position[0] == '.' && position[1] == '.';
        char procTarget[kPathBufferSize + 1];
        if (isDotDot && special &&
            procLinkBeforeDotDot(path, (size_t)(position - path), procTarget,
                                 sizeof(procTarget))) {
            // A ".." behind /proc/<pid>/root, cwd or fd/N climbs from the directory the link
            // leads to: the link is replaced by its target like any other link.
            *end = saved;
            if (linkCount + 1 > kMaxLinksFollowed) {
                return ELOOP;
            }
            char rerooted[kPathBufferSize + 1];
            int error = rerootLinkText(procTarget, rerooted, world, current);
            if (error) {
                return error;
            }
            size_t rerootedLength = strlen(rerooted);
            size_t restLength = strlen(position);
            if (rerootedLength + 1 + restLength + 1 > size) {
                return ENAMETOOLONG;
            }
            memmove(path + rerootedLength + 1, position, restLength + 1);
            memcpy(path, rerooted, rerootedLength);
            path[rerootedLength] = '/';
            linkCount++;
            floor = current->length;
            position = path + current->length;
            prefixIsDirectory = false;
            continue;
        }
        if (isDot || isDotDot) {
            // The kernel fails "missing/.." and "file/." before it climbs.
            if (mode != RESOLVE_NO_LINKS && !last && !prefixIsDirectory) {
                int error = statPrefix(path);
                if (error) {
                    *end = saved;
                    return error;
                }
                prefixIsDirectory = true;
            }
            memset(position, '/', componentLength);
            *end = saved;
            if (isDotDot) {
                climbOneComponent(path, position, floor);
            }
            position = end;
            continue;
        }

        prefixIsDirectory = false;
        bool readLink = mode == RESOLVE_ALL_LINKS || (mode == RESOLVE_ALL_BUT_LAST && !last);
        if (special && !readLink &&
            (flags == RESOLVE_ALL_LINKS || (flags == RESOLVE_ALL_BUT_LAST && !last))) {
            readLink = followsUnderProc(path, position);
        }
        if (!readLink) {
            *end = saved;
            position = end;
            continue;
        }
        char text[kPathBufferSize + 1];
        ssize_t textLength = readLinkText(path, text, sizeof(text));
        if (textLength < 0) {
            int error = errno;
            *end = saved;
            if (error == EINVAL) {
                position = end;
                continue;
            }
            if (error == ENOENT && last) {
                break;
            }
            return error;
        }
        if ((size_t)textLength == sizeof(text)) {
            *end = saved;
            return ENAMETOOLONG;
        }
        text[textLength] = '\0';
        if (linkCount + 1 > kMaxLinksFollowed) {
            *end = saved;
            return ELOOP;
        }
        if (textLength == 0) {
            *end = saved;
            return ENOENT;
        }

        char newText[kPathBufferSize + 1];
        bool relative = text[0] != '/';
        if (!relative) {
            // An escape symlink names exactly its own subject path; the host follows it to the
            // host's object. Without a world root there is nothing to escape from.
            const char* ownPath = path + world->length;
            struct stat st;
            if (world->length != 0 && pathsEqualCollapsingSlashes(text, ownPath) &&
                lstat(ownPath, &st) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    // The host's object is itself a link: not followed out of the world.
                    *end = saved;
                    return refuseUnserved(ELOOP, "escape symlink to a link (%s)", text);
                }
                linkCount++;
                *end = saved;
                position = end;
                continue;
            }
            memcpy(newText, text, (size_t)textLength + 1);
        } else {
            size_t prefixLength = (size_t)(position - path);
            if (prefixLength + (size_t)textLength > kPathBufferSize) {
                *end = saved;
                return ENAMETOOLONG;
            }
            memcpy(newText, path, prefixLength);
            memcpy(newText + prefixLength, text, (size_t)textLength + 1);
        }
        *end = saved;

        // A relative text goes on from the link's own directory, which keeps its place (also
        // outside the current root, in a working directory left there by chroot): only an
        // absolute text is put under the current root.
        char rerooted[kPathBufferSize + 1];
        if (relative) {
            memcpy(rerooted, newText, strlen(newText) + 1);
        } else if (int error = rerootLinkText(newText, rerooted, world, current)) {
            return error;
        }
        size_t rerootedLength = strlen(rerooted);
        size_t restLength = strlen(end);
        if (rerootedLength + restLength + 1 > size) {
            return ENAMETOOLONG;
        }
        size_t resume = relative ? (size_t)(position - path)
                                 : resumeOffset(path, rerooted, current->length,
                                                (size_t)(position - path));
        memmove(path + rerootedLength, end, restLength + 1);
        memcpy(path, rerooted, rerootedLength);
        linkCount++;
        if (!relative) {
            floor = current->length;
        }
        position = path + resume;
    }
    collapseSlashRuns(path);
    return 0;
}

void BaseFuse::setProcLinkTarget(ProcLinkTarget target)
{
    procLinkTarget.store(target, std::memory_order_release);
}

int BaseFuse::buildCwdRelativePath(const char* subjectPath, char* out, size_t outSize,
                                   char** start)
{
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(WORLD_ROOT);
    if (!getcwd(out, outSize)) {
        return errno == ERANGE ? ENAMETOOLONG : errno;
    }
    size_t used = strlen(out);
    // The walk starts behind the working directory, which the kernel gave without links;
    // one outside the world is put under the world root and walked as well, since its
    // components there may be links.
    size_t walkFrom;
    if (!pathHasComponentPrefix(out, world->text, world->length)) {
        if (world->length + used + 1 > outSize) {
            return ENAMETOOLONG;
        }
        memmove(out + world->length, out, used + 1);
        memcpy(out, world->text, world->length);
        used += world->length;
        walkFrom = world->length;
    } else {
        walkFrom = (size_t)-1;
    }
    if (used + 1 >= outSize) {
        return ENAMETOOLONG;
    }
    out[used++] = '/';
    out[used] = '\0';
    size_t pathLength = strlen(subjectPath);
    if (used + pathLength + 1 > outSize) {
        return ENAMETOOLONG;
    }
    memcpy(out + used, subjectPath, pathLength + 1);
    *start = out + (walkFrom == (size_t)-1 ? used : walkFrom);
    return 0;
}

int BaseFuse::canonicalisePath(const char* subjectPath, char* out, size_t outSize,
                               CanonicaliseFlags flags, char** subjectPart)
{
    if (subjectPart) {
        *subjectPart = nullptr;
    }
    if (subjectPath[0] == '\0') {
        if (outSize > 0) {
            out[0] = '\0';
        }
        if (subjectPart) {
            *subjectPart = out;
        }
        return 0;
    }
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(WORLD_ROOT);
    const SubjectWorldRootRecord* current = currentRootRecord(CURRENT_ROOT);
    if (outSize < world->length + 1) {
        return ENAMETOOLONG;
    }
    char* start;
    if (subjectPath[0] == '/') {
        size_t pathLength = strlen(subjectPath);
        if (current->length + pathLength + 1 > outSize) {
            return ENAMETOOLONG;
        }
        memcpy(out, current->text, current->length);
        memcpy(out + current->length, subjectPath, pathLength + 1);
        start = out + current->length;
    } else {
        int error = buildCwdRelativePath(subjectPath, out, outSize, &start);
        if (error) {
            return error;
        }
    }
    if (subjectPart) {
        *subjectPart = out + world->length;
    }
    return resolveTargetPath(out, outSize, flags, start, 0);
}
