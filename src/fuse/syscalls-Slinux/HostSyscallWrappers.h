// Plain host calls shared by several handlers: no signal handling, error flag first. Results and
// errno values are the host's, unchanged.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_HOSTSYSCALLWRAPPERS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_HOSTSYSCALLWRAPPERS_H

#include <stdint.h>

uint64_t hostTruncate(bool* isError, const char* path, int64_t length);
uint64_t hostFtruncate(bool* isError, int fd, int64_t length);
// The buffer receives the host's statfs64 record.
uint64_t hostStatfs64(bool* isError, const char* path, uint64_t size, void* buffer);
uint64_t hostFstatfs64(bool* isError, int fd, uint64_t size, void* buffer);
// 0 and the new position in *position on success; the errno on failure, *position untouched.
uint64_t hostLseek(bool* isError, int fd, int64_t offset, int64_t* position, int whence);

#endif
