// Which form of positions a descriptor's directory has, decided once per descriptor entry (dup
// and fork share it) and kept there.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYPOSITIONFORMS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYPOSITIONFORMS_H

#include "fuse/syscalls-Slinux/DirectoryPositions.h"

class ThreadContext;

// HighHalf for an ext2/3/4 directory read by hash (also through an overlay), Exact for anything
// else (a linear or merged directory, another file system, a file that is no directory).
DirectoryPositionForm directoryPositionFormOf(ThreadContext* t, int fd);

#endif
