// Host *at calls through the C library's generic entry (-1 and errno on failure), for the
// path walker.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_ATHOSTWRAPPERS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_ATHOSTWRAPPERS_H

#include <stddef.h>
#include <sys/stat.h>

int targetReadlinkat(int dirfd, const char* path, char* buffer, size_t size);
int targetFstatat(int dirfd, const char* path, struct stat* buffer, int flags);
int targetFaccessat(int dirfd, const char* path, int mode, int flags);

#endif
