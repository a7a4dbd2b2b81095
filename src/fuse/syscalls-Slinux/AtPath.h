// A path argument of an *at call: the subject's string, its jailed form (relative to the
// dirfd or a full host path) and the full jailed copy that the kinds receive.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_ATPATH_H
#define HELIART_FUSE_SYSCALLS_SLINUX_ATPATH_H

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"

#include <stdint.h>
#include <stdlib.h>

class ThreadContext;

class AtPath {
public:
    AtPath() = default;
    AtPath(const AtPath&) = delete;
    AtPath& operator=(const AtPath&) = delete;
    ~AtPath() { free(copy); }

    // Reads the subject's string (EFAULT, ENAMETOOLONG): 0 or the errno.
    int read(ThreadContext* t, uint32_t address) { return subject.read(t, address); }
    // Brings `text` (by default the string read) into the world relative to dirfd: 0 or the
    // errno (ENOENT for an empty path, EBADF or ENOTDIR for a bad dirfd).
    int resolve(ThreadContext* t, int dirfd, bool followLastLink, const char* text = nullptr);
    // Brings the string read into the world as the name a call acts on (unlink, rmdir,
    // rename): trailing slashes never make the walk follow a link there, they ask for a
    // directory, which pin() then checks (ENOTDIR).
    int resolveName(ThreadContext* t, int dirfd);
    // The name had trailing slashes (valid after resolveName).
    bool endsInSlash() const { return mustBeDirectory; }
    // An escape symlink is replaced by the host path it stands for.
    void followEscapeSymlink(ThreadContext* t);
    // An emulated kind was given the copy: one that does not fit a path buffer ends the process.
    void checkCopyLength(const char* signature) const;

    // Pins the jailed path (the full copy when the jailed form is relative) for the host
    // call: 0 or the errno. hostPath() is then absolute, so the host ignores the dirfd.
    int pin(PinnedHostPath::LastComponent last);
    const char* hostPath() const { return pinned.path(); }
    // The last component is named in a pinned parent (see PinnedHostPath).
    bool lastNamedInParent() const { return pinned.namesLastInParent(); }

    const char* text() const { return subject.text(); }

    char jailed[BaseFuse::kPathBufferSize];
    char* copy = nullptr;

private:
    SubjectPathArgument subject;
    PinnedHostPath pinned;
    bool mustBeDirectory = false;
};

// An open that creates, of a name with trailing slashes: Linux answers EISDIR once the
// directories above it are found, whatever the name is. 0 when `text` ends in no slash,
// else the errno to answer.
int createdNameEndsInSlash(ThreadContext* t, int dirfd, const char* text);

#endif
