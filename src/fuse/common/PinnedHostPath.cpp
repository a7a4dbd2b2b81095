// The descriptor walk behind a pinned host path: one component at a time, links read and
// resolved here under the current root, ".." taken on the walked text and never above the root.
#include "fuse/common/PinnedHostPath.h"

#include "fuse/common/PathComparison.h"
#include "utility/PrivateDescriptors.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW with O_DIRECTORY makes a symbolic link fail with ENOTDIR, which run() takes as the
// sign to read the link itself.
constexpr int kDirectoryStep = O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// Without O_DIRECTORY, O_PATH and O_NOFOLLOW open a symbolic link as an object of its own, so its
// type and text can be read from one descriptor.
constexpr int kObjectStep = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kNameMax = 255;
constexpr size_t kTextSize = BaseFuse::kPathBufferSize;
// Holds a link's text joined to the unwalked rest of the path; replacePending() still tests the
// sum.
constexpr size_t kPendingSize = 2 * BaseFuse::kPathBufferSize + 2;

using Last = PinnedHostPath::LastComponent;

// Walks `pending_` from `dirFd_`, one name per step, and records in `walked_` the names passed
// since `baseFd_`. Links and ".." do not recurse: they rewrite `pending_` and the loop in run()
// goes on. Call start(), then run(), and takeResult() only when both returned 0. The object keeps
// the two record pointers, so the records must outlive it.
class DescriptorWalk {
public:
    DescriptorWalk(const SubjectWorldRootRecord* world, const SubjectWorldRootRecord* current,
                   bool worldOnly)
        : world_(world), current_(current), worldOnly_(worldOnly)
    {
        // Strings, each read only up to its terminator: clearing the whole buffers cost more
        // than a short walk.
        baseText_[0] = walked_[0] = pending_[0] = name_[0] = '\0';
    }
    ~DescriptorWalk()
    {
        closeOwned(dirFd_);
        closeOwned(objectFd_);
        // With a current root equal to the world root both members hold the same descriptor, which
        // may be closed only once.
        if (rootFd_ >= 0 && rootFd_ != worldFd_) {
            close(rootFd_);
        }
        if (worldFd_ >= 0) {
            close(worldFd_);
        }
    }
    DescriptorWalk(const DescriptorWalk&) = delete;
    DescriptorWalk& operator=(const DescriptorWalk&) = delete;

    // `below` is the path behind the world root.
    int start(const char* below);
    int run(Last last);

    // Results: the object itself, or the last component's name in its parent.
    bool named() const { return named_; }
    const char* name() const { return name_; }
    // Hands the result's descriptor over to the caller.
    int takeResult();

private:
    // `dirFd_` and `objectFd_` may merely borrow one of the two roots. The roots stay open for the
    // whole walk, because climb() and absolute links return to them.
    bool isRootDescriptor(int fd) const { return fd >= 0 && (fd == worldFd_ || fd == rootFd_); }
    void closeOwned(int fd)
    {
        if (fd >= 0 && !isRootDescriptor(fd)) {
            close(fd);
        }
    }
    void moveTo(int fd)
    {
        // Moving to the descriptor already held must not close it.
        if (fd != dirFd_) {
            closeOwned(dirFd_);
        }
        dirFd_ = fd;
    }
    int descendFromWorld(const char* text);
    int replacePending(const char* text, const char* rest);
    int appendWalked(const char* name);
    int climb();
    int followLink(char* text, ssize_t length, bool last, bool trailing);
    bool isEscapeLink(const char* text) const;

    const SubjectWorldRootRecord* world_;
    const SubjectWorldRootRecord* current_;
    bool worldOnly_;
    int worldFd_ = -1;
    int rootFd_ = -1;
    int baseFd_ = -1; // where `walked_` starts: the current root, or the world root
    int dirFd_ = -1;
    int objectFd_ = -1;
    // Set when the result is a name inside `dirFd_`; otherwise the result is `objectFd_`.
    bool named_ = false;
    // Counts over the whole walk and is not reset when climb() starts again at the base, so a link
    // cycle ends in ELOOP.
    int links_ = 0;
    char baseText_[kTextSize];  // the base behind the world root
    char walked_[kTextSize];    // real directories and escape links below the base
    size_t walkedLength_ = 0;
    char pending_[kPendingSize]; // what is still to walk
    // Stops directly behind the name just taken, so `pending_ + at_` is empty or begins with '/',
    // and a text can be put in front of it without adding a separator.
    size_t at_ = 0;
    char name_[kNameMax + 1];
};

// The current root's components below the world root are real directories: a chroot
// accepted nothing else.
int DescriptorWalk::descendFromWorld(const char* text)
{
    int fd = worldFd_;
    char name[kNameMax + 1];
    while (*text) {
        text += strspn(text, "/");
        size_t length = strcspn(text, "/");
        if (length == 0) {
            break;
        }
        if (length > kNameMax) {
            closeOwned(fd);
            return -ENAMETOOLONG;
        }
        memcpy(name, text, length);
        name[length] = '\0';
        text += length;
        int next = privateDescriptors::openAt(fd, name, kDirectoryStep);
        // Saved first, because close() may change errno.
        int error = errno;
        closeOwned(fd);
        if (next < 0) {
            return -error;
        }
        fd = next;
    }
    return fd;
}

int DescriptorWalk::start(const char* below)
{
    worldFd_ = privateDescriptors::open(world_->length != 0 ? world_->text : "/",
                                        O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (worldFd_ < 0) {
        return errno;
    }
    // The current root as seen from the world root: world "/w" and current "/w/a" give "/a", equal
    // roots give "".
    const char* currentBelow = pathBelowPrefix(current_->text, world_->text, world_->length);
    if (currentBelow == nullptr) {
        currentBelow = "";
    }
    rootFd_ = descendFromWorld(currentBelow);
    if (rootFd_ < 0) {
        int error = -rootFd_;
        // The negative value was an error code and must not stay behind as a descriptor.
        rootFd_ = -1;
        return error;
    }
    // Continuing the example, `below` "/a/x" leaves "x" with its slash, "/x", to be walked from
    // `rootFd_`.
    const char* rest = pathBelowPrefix(below, currentBelow, strlen(currentBelow));
    if (rest != nullptr) {
        baseFd_ = rootFd_;
        size_t length = strlen(currentBelow);
        if (length >= sizeof(baseText_)) {
            return ENAMETOOLONG;
        }
        memcpy(baseText_, currentBelow, length + 1);
    } else {
        // A path in the world but outside the current root (a working directory left there
        // by chroot): ".." stops at the world root, absolute links go to the current root.
        baseFd_ = worldFd_;
        rest = below;
    }
    dirFd_ = baseFd_;
    return replacePending(rest, "");
}

int DescriptorWalk::replacePending(const char* text, const char* rest)
{
    size_t textLength = strlen(text);
    size_t restLength = strlen(rest);
    // The extra byte is the terminator.
    if (textLength + restLength + 1 > sizeof(pending_)) {
        return ENAMETOOLONG;
    }
    // `rest` lies in pending_ itself.
    memmove(pending_ + textLength, rest, restLength + 1);
    memcpy(pending_, text, textLength);
    at_ = 0;
    return 0;
}

int DescriptorWalk::appendWalked(const char* name)
{
    size_t length = strlen(name);
    // Two extra bytes: the '/' in front of the name and the terminator.
    if (walkedLength_ + length + 2 > sizeof(walked_)) {
        return ENAMETOOLONG;
    }
    walked_[walkedLength_++] = '/';
    memcpy(walked_ + walkedLength_, name, length + 1);
    walkedLength_ += length;
    return 0;
}

// ".." leaves the last walked component; at the base it stays. The walk starts again at the
// base with the parent's components in front of what is left, so that no descriptor's own
// ".." (which may lie outside the world) is ever taken.
int DescriptorWalk::climb()
{
    if (walkedLength_ == 0) {
        return 0;
    }
    char* slash = strrchr(walked_, '/');
    walkedLength_ = (size_t)(slash - walked_);
    walked_[walkedLength_] = '\0';
    // A copy is needed because `walked_` is emptied before the parent goes back into `pending_`.
    // Example: walked "/a/b" with "/c" left becomes pending "/a/c" and walked "", and "a" is
    // opened anew from the base. An escape link among the parents is read and counted again.
    char parent[kTextSize];
    memcpy(parent, walked_, walkedLength_ + 1);
    walkedLength_ = 0;
    walked_[0] = '\0';
    moveTo(baseFd_);
    return replacePending(parent, pending_ + at_);
}

// A link at <world>/X whose text is /X stands for the host's own /X.
bool DescriptorWalk::isEscapeLink(const char* text) const
{
    char own[2 * kTextSize + kNameMax + 4];
    // `walked_` is empty or begins with '/', so the joined text may hold slash runs; the
    // comparison counts each as one.
    int length = snprintf(own, sizeof(own), "%s/%s/%s", baseText_, walked_, name_);
    return length > 0 && (size_t)length < sizeof(own) && pathsEqualCollapsingSlashes(text, own);
}

int DescriptorWalk::followLink(char* text, ssize_t length, bool last, bool trailing)
{
    if (++links_ > BaseFuse::kMaxLinksFollowed) {
        return ELOOP;
    }
    // A text that fills the buffer may have been cut short by readlinkat, and it would leave no
    // room for the terminator.
    if ((size_t)length >= kTextSize) {
        return ENAMETOOLONG;
    }
    if (length == 0) {
        return ENOENT;
    }
    text[length] = '\0';
    const char* rest = pending_ + at_;
    if (text[0] != '/') {
        // The link's own name was never added to `walked_`, so the text goes on from the link's
        // directory: "b/c" with "/d" left becomes "b/c/d", and a leading ".." removes the right
        // component.
        return replacePending(text, rest);
    }
    if (isEscapeLink(text)) {
        // Under WORLD_ONLY a link that stands for a host object is refused instead of opened.
        if (worldOnly_) {
            return EPERM;
        }
        // With more path behind it, or a trailing slash, the link must lead to a directory. This
        // open carries no O_NOFOLLOW, so the host resolves the text itself.
        bool object = last && !trailing;
        int fd =
            privateDescriptors::open(text, O_PATH | O_CLOEXEC | (object ? 0 : O_DIRECTORY));
        if (fd < 0) {
            return errno;
        }
        if (object) {
            objectFd_ = fd;
            return 0;
        }
        moveTo(fd);
        // The link's name is recorded like a directory's, so a later ".." returns to the directory
        // holding the link and not to the host's parent of the target.
        return appendWalked(name_);
    }
    // A text that already names the current or the world root loses that prefix, since the walk
    // restarts at the current root: with current root "/w/a", "/w/a/etc" and "/etc" both leave
    // "/etc".
    const char* inRoot = pathBelowPrefix(text, current_->text, current_->length);
    if (inRoot == nullptr) {
        inRoot = pathBelowPrefix(text, world_->text, world_->length);
    }
    if (inRoot == nullptr) {
        inRoot = text;
    }
    const char* currentBelow = pathBelowPrefix(current_->text, world_->text, world_->length);
    size_t baseLength = currentBelow ? strlen(currentBelow) : 0;
    if (baseLength >= sizeof(baseText_)) {
        return ENAMETOOLONG;
    }
    // Base text, base descriptor and `walked_` change together. A walk that began at the world
    // root is from here on bounded by the current root, and isEscapeLink() compares against the
    // new base.
    memcpy(baseText_, currentBelow ? currentBelow : "", baseLength + 1);
    baseFd_ = rootFd_;
    moveTo(rootFd_);
    walkedLength_ = 0;
    walked_[0] = '\0';
    return replacePending(inRoot, rest);
}

int DescriptorWalk::run(Last last)
{
    char text[kTextSize];
    for (;;) {
        at_ += strspn(pending_ + at_, "/");
        if (pending_[at_] == '\0') {
            // The path ends on the directory reached.
            if (last == PinnedHostPath::KEEP_LAST) {
                named_ = true;
                // The directory reached has no name left to keep, so it is named as "." within
                // itself.
                memcpy(name_, ".", 2);
            } else {
                objectFd_ = dirFd_;
                // Ownership moves to `objectFd_`; two members holding it would close it twice in
                // the destructor.
                dirFd_ = -1;
            }
            return 0;
        }
        size_t length = strcspn(pending_ + at_, "/");
        if (length > kNameMax) {
            return ENAMETOOLONG;
        }
        memcpy(name_, pending_ + at_, length);
        name_[length] = '\0';
        at_ += length;
        // Looks past the slashes without moving `at_`, so that a trailing slash stays in
        // `pending_` and still applies to a link's target.
        size_t after = at_ + strspn(pending_ + at_, "/");
        bool isLast = pending_[after] == '\0';
        bool trailing = isLast && after != at_;

        if (strcmp(name_, ".") == 0) {
            continue;
        }
        if (strcmp(name_, "..") == 0) {
            if (int error = climb()) {
                return error;
            }
            continue;
        }
        if (isLast && last == PinnedHostPath::KEEP_LAST) {
            if (trailing) {
                // A trailing slash asks for a directory; the name itself stays unfollowed.
                struct stat st;
                // A failing fstatat is let through: a missing name is left to the call that uses
                // the path, such as one creating "new/".
                if (fstatat(dirFd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISDIR(st.st_mode)) {
                    return ENOTDIR;
                }
            }
            named_ = true;
            return 0;
        }
        ssize_t textLength;
        if (!isLast) {
            // The common case needs one open per directory; links are looked for only after it
            // fails.
            int fd = privateDescriptors::openAt(dirFd_, name_, kDirectoryStep);
            if (fd >= 0) {
                moveTo(fd);
                if (int error = appendWalked(name_)) {
                    return error;
                }
                continue;
            }
            if (errno != ENOTDIR) {
                return errno;
            }
            // Not a directory: a link to read, or a file in the middle of the path.
            textLength = readlinkat(dirFd_, name_, text, sizeof(text));
            if (textLength < 0) {
                // EINVAL from readlinkat means the name is no link, so a plain file stands in the
                // middle of the path.
                return errno == EINVAL ? ENOTDIR : errno;
            }
        } else {
            int fd = privateDescriptors::openAt(dirFd_, name_, kObjectStep);
            if (fd < 0) {
                int error = errno;
                // Only the last name may be missing, and only for a creating open. A dangling link
                // gets here too: its text was walked first, so the answer names the missing target
                // in the target's directory.
                if (error == ENOENT && last == PinnedHostPath::FOLLOW_OR_CREATE) {
                    if (trailing) {
                        return EISDIR;
                    }
                    named_ = true;
                    return 0;
                }
                return error;
            }
            struct stat st;
            if (fstat(fd, &st) != 0) {
                int error = errno;
                close(fd);
                return error;
            }
            if (!S_ISLNK(st.st_mode)) {
                if (trailing && !S_ISDIR(st.st_mode)) {
                    close(fd);
                    return ENOTDIR;
                }
                objectFd_ = fd;
                return 0;
            }
            // The empty name reads the link behind `fd` itself, so the text belongs to the object
            // that fstat examined even if the name has changed since.
            textLength = readlinkat(fd, "", text, sizeof(text));
            int error = errno;
            close(fd);
            if (textLength < 0) {
                return error;
            }
        }
        if (int error = followLink(text, textLength, isLast, trailing)) {
            return error;
        }
        // An escape link in last place has already been opened as the result. Otherwise `pending_`
        // or `dirFd_` was changed and the loop goes on.
        if (objectFd_ >= 0) {
            return 0;
        }
    }
}

int DescriptorWalk::takeResult()
{
    // The result may also be held as a root descriptor. Each member equal to it is cleared, so the
    // destructor does not close what the caller now owns.
    int fd = named_ ? dirFd_ : objectFd_;
    if (fd == worldFd_) {
        worldFd_ = -1;
    }
    if (fd == rootFd_) {
        rootFd_ = -1;
    }
    if (fd == dirFd_) {
        dirFd_ = -1;
    }
    if (fd == objectFd_) {
        objectFd_ = -1;
    }
    return fd;
}

} // namespace

PinnedHostPath::PinnedHostPath()
    : error_(0), descriptor_(-1), namedInParent_(false), nameOffset_(0)
{
    text_[0] = '\0';
}

PinnedHostPath::PinnedHostPath(const char* hostPath, LastComponent last, Reach reach)
    : PinnedHostPath()
{
    // Failure is kept in `error_`, since a constructor returns nothing. The delegated constructor
    // has set `descriptor_` to -1, which pin() tests before closing.
    pin(hostPath, last, reach);
}

int PinnedHostPath::pin(const char* hostPath, LastComponent last, Reach reach)
{
    // An object can be pinned again: the earlier descriptor is closed and the old text dropped
    // before `hostPath` is read, so `hostPath` must not point into this object's own text.
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    error_ = 0;
    descriptor_ = -1;
    namedInParent_ = false;
    nameOffset_ = 0;
    text_[0] = '\0';
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(BaseFuse::WORLD_ROOT);
    const SubjectWorldRootRecord* current = currentRootRecord(BaseFuse::CURRENT_ROOT);
    const char* below = world->length != 0
                            ? pathBelowPrefix(hostPath, world->text, world->length)
                            : nullptr;
    // Without a world root, or for a path outside it, the text is kept as written and no
    // descriptor is held.
    if (below == nullptr) {
        size_t length = strlen(hostPath);
        if (length >= sizeof(text_)) {
            error_ = ENAMETOOLONG;
            return error_;
        }
        memcpy(text_, hostPath, length + 1);
        return 0;
    }
    // Declared after the guard, so the walk is destroyed before the guard is released.
    DescriptorWalk walk(world, current, reach == WORLD_ONLY);
    error_ = walk.start(below);
    if (error_ == 0) {
        error_ = walk.run(last);
    }
    if (error_ != 0) {
        return error_;
    }
    descriptor_ = walk.takeResult();
    namedInParent_ = walk.named();
    // The text is valid only while `descriptor_` stays open, and it goes through the calling
    // thread's own descriptor table. A result named "x" under descriptor 7 reads
    // "/proc/thread-self/fd/7/x".
    int length = namedInParent_
                     ? snprintf(text_, sizeof(text_), "/proc/thread-self/fd/%d/%s", descriptor_,
                                walk.name())
                     : snprintf(text_, sizeof(text_), "/proc/thread-self/fd/%d", descriptor_);
    if (length < 0 || (size_t)length >= sizeof(text_)) {
        error_ = ENAMETOOLONG;
    } else if (namedInParent_) {
        // Where the name begins in the text: in that example the length is 24 and the name 1 byte
        // long, so the offset is 23.
        nameOffset_ = (size_t)length - strlen(walk.name());
    }
    return error_;
}

PinnedHostPath::~PinnedHostPath()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

PinnedHostPath::LastComponent PinnedHostPath::forOpenFlags(int hostFlags)
{
    // In both cases the open does not follow a link in last place: O_NOFOLLOW rejects one, and
    // O_CREAT with O_EXCL fails on any existing name.
    if ((hostFlags & O_NOFOLLOW) || ((hostFlags & O_CREAT) && (hostFlags & O_EXCL))) {
        return KEEP_LAST;
    }
    return (hostFlags & O_CREAT) ? FOLLOW_OR_CREATE : FOLLOW_LAST;
}

int PinnedHostPath::openFlags(int hostFlags) const
{
    // The walk has already resolved the links for a named result, so a link that appears under
    // that name afterwards must not be followed. A result without a name is reached through its
    // /proc link, which O_NOFOLLOW would refuse.
    return namedInParent_ ? hostFlags | O_NOFOLLOW : hostFlags;
}
