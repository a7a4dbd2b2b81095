// Classification of host descriptors (inherited at start-up or received in a message) and the
// path behind a descriptor.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/SocketDescriptorType.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace {

// Works out which descriptor type a host descriptor should have. classifyHostDescriptor first asks
// getFileDescriptorType, which goes by the fstat mode, the device number or the socket's
// properties, then fetches the name through /proc/self/fd, and for plain and procfs files lets the
// special file registry refine the type by that name. Failed lookups mostly end in a warning and a
// fallback type instead of an error. getDescriptorPath stands apart from this and refreshes a path
// the caller has cached.
constexpr long kProcfsMagic = 0x9fa0;

// A rule holds when the device number, reduced to the mask's bits, equals value. A full mask picks
// a single device, a partial one a group.
struct DeviceRule {
    uint32_t mask;
    uint32_t value;
    int32_t code;
};

// Tested in order; the first rule that holds decides.
const DeviceRule characterDeviceRules[] = {
    {0xe03, 0xe03, 9},     {0x400, 0x400, 11},    {0xff00, 0x200, 11},
    {0x8800, 0x8800, 12},  {0xff00, 0x300, 12},   {0xffffffff, 0xa87, 10},
    {0xffffffff, 0x103, 8}, {0xffffffff, 0x101, 22}, {0xffffffff, 0x105, 15},
    {0xffffffff, 0x109, 13}, {0xffffffff, 0xac8, 23}, {0xffffffff, 0x108, 14},
    {0x900, 0x900, 19},    {0xffffffff, 0xa3f, 21}, {0xffffffff, 0x107, 56},
    {0xffffffff, 0xa90, 17}, {0x6300, 0x6300, 66}, {0xffffffff, 0x104, 67},
};

// Without a fuse or a channel no descriptor counts as the channel's socket.
bool isDaemonChannelSocket(int fd)
{
    VellocServerChannel* channel = theFuse ? theFuse->getDaemonChannel() : nullptr;
    return channel && channel->ctrlFD == fd;
}

// Derives the type from the address family and the socket type, with 0 as the protocol. The
// unknown type returned on a failure does not reach the caller of getFileDescriptorType, which
// turns it into a native one.
int32_t socketType(int fd)
{
    struct sockaddr_storage address;
    socklen_t addressLength = sizeof(address);
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (getsockname(fd, (struct sockaddr*)&address, &addressLength) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s: getsockname(%d,...) failed with errno %d\n",
                                         "getTypeFromAnonymousDescriptor", fd, errno);
        return FD_TYPE_UNKNOWN;
    }
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s: getsockopt(%d,...) failed with errno %d\n",
                                         "getTypeFromAnonymousDescriptor", fd, errno);
        return FD_TYPE_UNKNOWN;
    }
    return getSocketDescriptorType(address.ss_family, type, 0);
}

// An inherited inotify, eventfd, signalfd or timerfd descriptor keeps the kind that rewrites its bytes.
int32_t anonymousInodeKind(int fd)
{
    char link[64];
    char name[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t length = readlink(link, name, sizeof(name) - 1);
    if (length < 0)
        return FD_TYPE_ANONYMOUS_INODE;
    name[length] = '\0';
    return anonymousInodeType(name, FD_TYPE_ANONYMOUS_INODE);
}

// Chooses by the file-type bits of the mode. Regular files and directories share the native type,
// which getFileDescriptorType may still change to procfs.
int32_t typeFromStat(int fd, const struct stat& st)
{
    switch (st.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR:
        return FD_TYPE_NATIVE;
    case S_IFIFO:
        return FD_TYPE_FIFO;
    case S_IFSOCK:
        return socketType(fd);
    case S_IFCHR:
        return characterDeviceType((uint32_t)st.st_rdev);
    case S_IFBLK:
        return blockDeviceType((uint32_t)st.st_rdev);
    case 0:
        // An anonymous inode (epoll, eventfd, ...) has no file-type bits.
        return (st.st_mode == 0600 && st.st_rdev == 0) ? anonymousInodeKind(fd) : FD_TYPE_UNKNOWN;
    default:
        return FD_TYPE_UNKNOWN;
    }
}

} // namespace

// Compares whole names, and the inotify name has no brackets, unlike the other three.
// "anon_inode:[eventpoll]" matches none of them and gives the caller's fallback.
int32_t anonymousInodeType(const char* linkName, int32_t otherwise)
{
    if (strcmp(linkName, "anon_inode:inotify") == 0)
        return kInotifyDescriptorType;
    if (strcmp(linkName, "anon_inode:[eventfd]") == 0)
        return kEventfdDescriptorType;
    if (strcmp(linkName, "anon_inode:[signalfd]") == 0)
        return kSignalfdDescriptorType;
    if (strcmp(linkName, "anon_inode:[timerfd]") == 0)
        return kTimerfdDescriptorType;
    return otherwise;
}

int32_t characterDeviceType(uint32_t rdev)
{
    // The order matters where masks overlap: 0xe03 gives 9 by the first rule, though the second,
    // which tests 0x400 alone, holds for it too. 0x103 fails the rules before its own exact entry
    // and gives 8.
    for (const DeviceRule& rule : characterDeviceRules) {
        if ((rdev & rule.mask) == rule.value) {
            return rule.code;
        }
    }
    return FD_TYPE_UNKNOWN;
}

// Tests single bits in order, so a number with both 0x100 and 0x800 set, such as 0x900, gives 16,
// while 0x801 gives 18. The last test needs the three bits of 0x1600 together.
int32_t blockDeviceType(uint32_t rdev)
{
    if (rdev & 0x100) {
        return 16;
    }
    if (rdev & 0x800) {
        return 18;
    }
    return (rdev & 0x1600) == 0x1600 ? 20 : FD_TYPE_UNKNOWN;
}

// Answers the unknown type in two cases: the daemon channel's socket and a failed fstat. fsTypeOut
// may be null and is written just when fstatfs succeeds, so a caller that reads it afterwards must
// initialise it.
int32_t getFileDescriptorType(int fd, uint64_t* fsTypeOut)
{
    struct stat st;
    if (isDaemonChannelSocket(fd) || fstat(fd, &st) != 0) {
        return FD_TYPE_UNKNOWN;
    }
    int32_t type = typeFromStat(fd, st);
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0) {
        if (fsTypeOut) {
            *fsTypeOut = (uint64_t)fs.f_type;
        }
        // Restricted to native files, so a socket or device keeps its type whatever file system it
        // is on.
        if (type == FD_TYPE_NATIVE && fs.f_type == kProcfsMagic) {
            type = FD_TYPE_PROCFS;
        }
    }
    if (type == FD_TYPE_UNKNOWN) {
        // A descriptor the subject was given must not end the process: it is served as a plain
        // host descriptor.
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "getFileDescriptorType: Unable to determine file descriptor type for fd(%d), "
            "statBuf.mode = 0x%x, statBuf.rdev = 0x%x\n",
            fd, (unsigned)st.st_mode, (unsigned)st.st_rdev);
        type = FD_TYPE_NATIVE;
    }
    return type;
}

// Leaves a terminated name in buf unless size is 0; a failure other than EACCES, or a name that
// does not fit behind the root, leaves it empty. A link target longer than size - 1 is cut.
void getNameFromAnonymousDescriptor(int fd, char* buf, size_t size)
{
    if (size == 0) {
        return;
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, buf, size - 1);
    if (length < 0) {
        // When the link may not be read, a name made of the descriptor number and the time stands
        // in, and it goes through the world root handling below like a real one.
        if (errno == EACCES) {
            snprintf(buf, size, "blah:%d:%d", fd, (int)time(nullptr));
        } else {
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "getNameFromAnonymousDescriptor: readlink('%s') failed with errno %d", link,
                errno);
            buf[0] = '\0';
            return;
        }
    } else {
        buf[length] = '\0';
    }
    if (BaseFuse::isPathInSubjectWorld(buf, BaseFuse::WORLD_ROOT)) {
        return;
    }
    // The matchers compare behind the world root; names from outside (pipe:[n], socket:[n],
    // host paths) are put behind it so that they are seen as subject paths.
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    size_t nameLength = strlen(buf);
    // The 1 is for the terminator: a root of 10 characters and "pipe:[4711]" with 11 need 22
    // bytes.
    if (rootLength + nameLength + 1 > size) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "getNameFromAnonymousDescriptor: path name too long for buffer");
        buf[0] = '\0';
        return;
    }
    // The name moves up first, terminator included, because the root is then copied over its old
    // place. Source and target overlap, which memcpy would not allow.
    memmove(buf + rootLength, buf, nameLength + 1);
    memcpy(buf, BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT), rootLength);
}

// On the unknown type name is left untouched, so the caller must have initialised it. For the
// other types it is filled in, also where it plays no part in the choice.
int32_t classifyHostDescriptor(int fd, char* name, size_t size, uint64_t* fsTypeOut)
{
    int32_t type = getFileDescriptorType(fd, fsTypeOut);
    if (type == FD_TYPE_UNKNOWN) {
        return type;
    }
    getNameFromAnonymousDescriptor(fd, name, size);
    // Sockets, pipes and devices are settled by now. The registry sees native and procfs
    // descriptors, and its first matching entry decides.
    if (type != FD_TYPE_NATIVE && type != FD_TYPE_PROCFS) {
        return type;
    }
    for (const SpecialFileKind& kind : specialFileRegistry) {
        if (kind.matchesPath(name)) {
            return kind.typeCode;
        }
    }
    return type;
}

// Replaces *cachedPath when the descriptor now leads to a different path. The cached string must
// come from malloc, as it is freed here, and ownership of the new one passes to the caller. A null
// cached path stays null.
void getDescriptorPath(int fd, char** cachedPath)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    size_t size = BaseFuse::kPathBufferSize;
    char* text = nullptr;
    ssize_t length;
    for (;;) {
        char* grown = (char*)realloc(text, size);
        if (!grown) {
            // A failed realloc leaves the old block allocated, so it is freed here; the cached
            // path stays as it was.
            free(text);
            return;
        }
        text = grown;
        length = readlink(link, text, size);
        // A result that fills the buffer may have been cut, so the loop tries again with a larger
        // one. A shorter result also leaves room for the terminator written at text[length].
        if (length < 0 || (size_t)length < size) {
            break;
        }
        size += BaseFuse::kPathBufferSize;
    }
    if (length < 0) {
        // The descriptor may have been closed by another thread meanwhile; the cached path
        // stays.
        if (errno != EACCES) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "readlink of %s failed with %d\n", link, errno);
        }
        free(text);
        return;
    }
    text[length] = '\0';
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    // Both paths must lie in the subject world and differ behind its root. Otherwise the cached
    // spelling is kept and the new text freed.
    if (*cachedPath && BaseFuse::isPathInSubjectWorld(text, BaseFuse::WORLD_ROOT) &&
        BaseFuse::isPathInSubjectWorld(*cachedPath, BaseFuse::WORLD_ROOT) &&
        !pathsEqualCollapsingSlashes(matchPathPrefix(text, root, rootLength),
                                     matchPathPrefix(*cachedPath, root, rootLength))) {
        free(*cachedPath);
        *cachedPath = text;
        return;
    }
    free(text);
}
