// A host path for one look-up of the text walk (stat, lstat, statfs, readlink), short enough
// for the host.
#ifndef HELIART_FUSE_COMMON_LOOKUPPATH_H
#define HELIART_FUSE_COMMON_LOOKUPPATH_H

#include "fuse/common/BaseFuse.h"

// A subject path of up to the kernel's limit lies under the world root, so its host text may
// be longer than the host accepts; the walk's dots also leave slash runs in it. The look-up
// path has the runs collapsed and, when still too long, starts at a descriptor of a directory
// on it: /proc/thread-self/fd/N/rest. The directories on the way are those the walk has
// already resolved; the calls that act on the result pin it again.
class LookupPath {
public:
    explicit LookupPath(const char* hostPath);
    ~LookupPath();
    LookupPath(const LookupPath&) = delete;
    LookupPath& operator=(const LookupPath&) = delete;

    // 0, or the errno the look-up answers instead of being made.
    int error() const { return error_; }
    // The path for the look-up (valid when error() is 0).
    const char* path() const { return text_; }

private:
    int shortenFromDescriptor();

    int error_ = 0;
    int descriptor_ = -1;
    char text_[BaseFuse::kPathBufferSize + 32];
};

#endif
