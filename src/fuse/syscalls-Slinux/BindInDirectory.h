// bind of a local socket by its last name alone, made in a directory held by a descriptor.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_BINDINDIRECTORY_H
#define HELIART_FUSE_SYSCALLS_SLINUX_BINDINDIRECTORY_H

#include <stdint.h>

// A socket name is at most 108 bytes, so a long name behind its directory's pinned form
// (/proc/self/fd/N/) may not fit. The bind then runs in a short-lived host thread of its own
// working directory (its file-system state unshared from the process), moved to the held
// directory: the name is resolved there and nowhere else, whatever the program's threads do
// with the process's working directory meanwhile. `record` is the host record naming the last
// component only. 0, or the errno of the bind (or of the thread's set-up).
int bindInDirectory(int socketFd, int directoryFd, const void* record, uint32_t length);

#endif
