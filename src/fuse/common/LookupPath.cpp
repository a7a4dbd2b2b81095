// Look-up paths of the text walk: collapsed, and named from a directory descriptor when long.
#include "fuse/common/LookupPath.h"

#include "fuse/common/PathComparison.h"
#include "utility/PrivateDescriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// The host's limit, its NUL included, less room for the descriptor's own prefix.
constexpr size_t kHostLimit = BaseFuse::kSubjectPathMax;
constexpr size_t kPrefixRoom = 32;

} // namespace

LookupPath::LookupPath(const char* hostPath)
{
    size_t length = strlen(hostPath);
    if (length >= sizeof(text_)) {
        error_ = ENAMETOOLONG;
        text_[0] = '\0';
        return;
    }
    memcpy(text_, hostPath, length + 1);
    if (collapseSlashRuns(text_) >= kHostLimit) {
        error_ = shortenFromDescriptor();
    }
}

LookupPath::~LookupPath()
{
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

// Opens directories along the path, each step no longer than the host takes, until the rest
// fits behind a descriptor's name.
int LookupPath::shortenFromDescriptor()
{
    char rest[sizeof(text_)];
    memcpy(rest, text_, strlen(text_) + 1);
    char* at = rest;
    while (strlen(at) + kPrefixRoom >= kHostLimit) {
        // The last '/' within the host's limit ends the step (not the leading one).
        char* split = nullptr;
        for (char* p = at + 1; p < at + kHostLimit - 1 && *p; p++) {
            if (*p == '/') {
                split = p;
            }
        }
        if (split == nullptr) {
            return ENAMETOOLONG;
        }
        *split = '\0';
        int fd = descriptor_ < 0 ? privateDescriptors::open(at, O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : privateDescriptors::openAt(descriptor_, at,
                                                              O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = errno;
        if (fd < 0) {
            return error;
        }
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = fd;
        at = split + 1;
    }
    int length = snprintf(text_, sizeof(text_), "/proc/thread-self/fd/%d/%s", descriptor_, at);
    return length < 0 || (size_t)length >= kHostLimit ? ENAMETOOLONG : 0;
}
