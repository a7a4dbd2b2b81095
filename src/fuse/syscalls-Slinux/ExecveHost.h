// The host calls of execve that tests replace: the exec itself and the stat of the route
// through the host kernel.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVEHOST_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVEHOST_H

#include <sys/stat.h>

struct ExecveHost {
    // The host execve: it returns only when the exec failed, with the errno.
    static int (*execute)(const char* path, char* const* argv, char* const* envp);
    // stat(2): 0 or -1.
    static int (*statPath)(const char* path, struct stat* out);
};

#endif
