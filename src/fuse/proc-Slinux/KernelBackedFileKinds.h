// The kinds of three files the kernel backs: /proc/kmsg (a read that waits for messages that
// never come), /proc/<pid>/mem and /dev/log (the system's own log socket). Each gives its own
// operation for a slot, or null where the shared cells serve.
#ifndef HELIART_FUSE_PROC_SLINUX_KERNELBACKEDFILEKINDS_H
#define HELIART_FUSE_PROC_SLINUX_KERNELBACKEDFILEKINDS_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stddef.h>

class ThreadContext;

SpecialFileMethod procKmsgOperation(FileSyscallType slot);
SpecialFileMethod procMemOperation(FileSyscallType slot);
SpecialFileMethod devLogOperation(FileSyscallType slot);

// fd/<held> of the own process when `held` is a mem file: a new mem file of the same process
// (Linux opens the file the link names afresh), never a plain host descriptor, whose offsets
// would be the translator's own addresses. False, untouched, when `held` is no mem file.
bool reopenMemoryFile(ThreadContext* t, bool* isError, int held, int flags, int mode,
                      SyscallReturn* result);

// The host path that stands for the subject's /dev/log (the system's log socket).
const char* devLogTarget();

#endif
