// The emulated /proc descriptor kind: its name, operation getter and adoption hook, and the
// /proc redirection of a jailed path before a program is examined (the links of the own
// process name the file they lead to; other paths are unchanged).
#ifndef HELIART_FUSE_SLINUX_PROCPATHREDIRECTION_H
#define HELIART_FUSE_SLINUX_PROCPATHREDIRECTION_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>

class ThreadContext;

class ProcFileDescriptor {
public:
    static const char* getName();
    static SpecialFileMethod getMethod(FileSyscallType type);
    static void handlePreviouslyOpenedFile(ThreadContext* thread, unsigned int fd);

    // Mode stays 3 for a path to examine as it is and becomes 4 for a descriptor of the own
    // process (/proc/self/fd/<n>); non-zero results are errno values.
    static int redirectPath(const char* jailedPath, char* out, size_t size, int* mode);
    static int translatePath(const char* path, char* out, size_t size, int* status);
};

#endif
