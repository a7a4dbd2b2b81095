// A jailed host path held by descriptors for the one host call that uses it.
#ifndef HELIART_FUSE_COMMON_PINNEDHOSTPATH_H
#define HELIART_FUSE_COMMON_PINNEDHOSTPATH_H

#include "fuse/common/BaseFuse.h"

#include <stdint.h>

// The walk that made a subject path canonical worked on text; between it and the host call a
// directory of the path may become a link that leads out of the world, and the host would
// follow it. A pin walks the jailed path again one component at a time through descriptors
// (no link is ever left to the host: each is read and resolved under the current root) and
// gives the host a path that starts at a held descriptor: /proc/thread-self/fd/P/name (the
// last component named in its parent) or /proc/thread-self/fd/F (the object itself). Paths
// outside the world (the translator's own, the host /proc it redirects to, the host objects
// of escape symlinks) pass unchanged, as does everything when no world root is set.
class PinnedHostPath {
public:
    enum LastComponent : int32_t {
        KEEP_LAST = 0,        // named in its parent, never followed (lstat, unlink, mkdir...)
        FOLLOW_LAST = 1,      // followed; must exist (stat, chmod, exec...)
        FOLLOW_OR_CREATE = 2, // followed; when missing, named in its parent (open O_CREAT)
    };

    // Whether an escape symlink (a world link standing for the host's own object) may be
    // followed: a call that would change the host's tree through one (mount) must stay in the
    // world and is refused there (EPERM).
    enum Reach : int32_t {
        ESCAPES_FOLLOWED = 0,
        WORLD_ONLY = 1,
    };

    PinnedHostPath();
    PinnedHostPath(const char* hostPath, LastComponent last, Reach reach = ESCAPES_FOLLOWED);
    ~PinnedHostPath();
    // Pins `hostPath` (letting go of what was pinned before): 0 or the errno.
    int pin(const char* hostPath, LastComponent last, Reach reach = ESCAPES_FOLLOWED);
    PinnedHostPath(const PinnedHostPath&) = delete;
    PinnedHostPath& operator=(const PinnedHostPath&) = delete;

    // 0, or the errno the call answers instead of being made.
    int error() const { return error_; }
    // The path for the host call (valid when error() is 0).
    const char* path() const { return text_; }
    // The last component is named in a pinned parent: a call that would follow a link there
    // must not (open adds O_NOFOLLOW), since the walk found none and one made since is a race.
    bool namesLastInParent() const { return namedInParent_; }
    // The descriptor the path starts at, -1 when the path passed unchanged.
    int descriptor() const { return descriptor_; }
    // The last component's name in the pinned parent (valid when namesLastInParent()).
    const char* lastName() const { return text_ + nameOffset_; }

    // How an open with these host flags treats the last component: O_NOFOLLOW and
    // O_CREAT|O_EXCL keep it, O_CREAT follows it or names it for creation.
    static LastComponent forOpenFlags(int hostFlags);
    // The host flags of that open on the pinned path (O_NOFOLLOW added where the last
    // component is named in its parent).
    int openFlags(int hostFlags) const;

private:
    int error_;
    int descriptor_;
    bool namedInParent_;
    size_t nameOffset_;
    char text_[BaseFuse::kPathBufferSize + 32];
};

#endif
