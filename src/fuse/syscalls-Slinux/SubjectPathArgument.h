// A path argument of a file call: read from subject memory into a bounded host copy, and
// brought into the subject world.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTPATHARGUMENT_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTPATHARGUMENT_H

#include "fuse/common/BaseFuse.h"

#include <stdint.h>

class ThreadContext;

class SubjectPathArgument {
public:
    // At most this many bytes are read, the NUL included.
    static constexpr uint32_t kCopyLimit = BaseFuse::kSubjectPathMax;

    // 0, or the errno: EFAULT when a byte of the string is not readable subject memory,
    // ENAMETOOLONG when there is no NUL within kCopyLimit bytes.
    int read(ThreadContext* thread, uint32_t address);
    const char* text() const { return copy; }

    // read, then the jailed path into `jailed` (kPathBufferSize bytes): 0 or the errno.
    int resolve(ThreadContext* thread, uint32_t address, char* jailed, bool followLastLink);

private:
    int readOnce(ThreadContext* thread, uint32_t address);
    // Whether the subject's bytes still match the copy (its NUL included), with no fault.
    bool readsBackAlike(uint32_t address) const;

    char copy[kCopyLimit];
};

#endif
