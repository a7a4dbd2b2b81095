// The subject's limit on open files: the host's less the room kept for the translator's own
// descriptors above it; the subject's descriptor table follows every change.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTFILELIMIT_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTFILELIMIT_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class FileDescriptorTable;
class ThreadContext;

constexpr uint32_t kResourceOpenFiles = 7;

// Sets the subject's soft and hard limits (host values, all ones unlimited): EPERM for
// unlimited, otherwise the host's limits higher by the translator's room and the table resized
// to the soft limit.
SyscallReturn setSubjectFileLimit(ThreadContext* t, bool* isError, uint64_t soft, uint64_t hard);

// The host's limit as the subject sees it: less the translator's room, unless 0 or unlimited.
uint64_t subjectFileLimit(uint64_t hostLimit);

// Under the table's lock: a table of `capacity` slots keeping the first entries; the entries of
// slots that fall away lose their reference (their host descriptors stay open).
void resizeDescriptorTable(FileDescriptorTable* table, uint32_t capacity);

#endif
