// The host's directory records rewritten in the subject's layouts: getdents and getdents64
// records at the same offsets and lengths, readdir's one record. `directory` (the jailed path
// of the directory, or null) lets escape symlinks show the host object they stand for.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYRECORDS_H

#include <stdint.h>

void convertGetdents(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory);
// Every entry is examined on file systems that may leave the type out (magic 0, ReiserFS),
// only links elsewhere; there an escape symlink also takes its target's type.
void convertGetdents64(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                       uint64_t magic);
// The bytes written (0 when they would not fit in `count`).
uint32_t convertReaddir(const uint8_t* host, uint8_t* out, uint32_t count, const char* directory);

#endif
