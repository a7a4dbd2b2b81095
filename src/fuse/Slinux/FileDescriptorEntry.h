// A subject descriptor's record and the type codes that the process environment gives host
// descriptors.
#ifndef HELIART_FUSE_SLINUX_FILEDESCRIPTORENTRY_H
#define HELIART_FUSE_SLINUX_FILEDESCRIPTORENTRY_H

#include "subjectMachineStateManager/common/FileDescriptorEntry.h"

#include <stdint.h>

enum FileDescriptorTypeCode : int32_t {
    FD_TYPE_UNKNOWN = -1,
    FD_TYPE_NATIVE = 0,
    FD_TYPE_ANONYMOUS_INODE = 1,
    FD_TYPE_PROCFS = 3,
    FD_TYPE_FIFO = 5,
};

#endif
