// The host's directory records rewritten in the subject's layouts: getdents and getdents64
// records at the same offsets and lengths, readdir's one record, positions shown in the
// directory's form. `directory` (the jailed path of the directory, or null) lets escape
// symlinks show the host object they stand for.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYRECORDS_H

#include <stdint.h>

enum class DirectoryPositionForm : uint8_t;

// The bytes converted: whole records up to the first whose inode does not fit 32 bits, which
// sets *overflowed. *resume is then the host position of that record (the last converted
// record's d_off), untouched when none was converted.
uint32_t convertGetdents(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                         DirectoryPositionForm form, bool* overflowed, uint64_t* resume);
// Every entry is examined on file systems that may leave the type out (magic 0, ReiserFS),
// only links elsewhere; there an escape symlink also takes its target's type.
void convertGetdents64(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                       uint64_t magic, DirectoryPositionForm form);
// The bytes written: 0 when they would not fit in `count`, or when the inode does not fit 32
// bits (*overflowed; the record's own host position is at host + 8).
uint32_t convertReaddir(const uint8_t* host, uint8_t* out, uint32_t count, const char* directory,
                        DirectoryPositionForm form, bool* overflowed);

#endif
