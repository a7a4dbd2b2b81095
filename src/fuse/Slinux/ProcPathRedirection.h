// The /proc redirection of a jailed path, as far as the process environment needs it.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_PROCPATHREDIRECTION_H
#define HELIART_FUSE_SLINUX_PROCPATHREDIRECTION_H

#include <stddef.h>

class ProcFileDescriptor {
public:
    // Mode stays 3 for an ordinary path and becomes 4 for a descriptor path of the own
    // process (/proc/self/fd/<n>, /proc/<own pid>/fd/<n>); non-zero results are errno values.
    static int redirectPath(const char* jailedPath, char* out, size_t size, int* mode);
};

#endif
