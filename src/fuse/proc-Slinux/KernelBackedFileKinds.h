// The kinds of three files the kernel backs: /proc/kmsg (a read that waits for messages that
// never come), /proc/<pid>/mem and /dev/log (the system's own log socket). Each gives its own
// operation for a slot, or null where the shared cells serve.
#ifndef HELIART_FUSE_PROC_SLINUX_KERNELBACKEDFILEKINDS_H
#define HELIART_FUSE_PROC_SLINUX_KERNELBACKEDFILEKINDS_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>

SpecialFileMethod procKmsgOperation(FileSyscallType slot);
SpecialFileMethod procMemOperation(FileSyscallType slot);
SpecialFileMethod devLogOperation(FileSyscallType slot);

// The host path that stands for the subject's /dev/log (the system's log socket).
const char* devLogTarget();

#endif
