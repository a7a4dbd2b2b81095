// The links of the own process's /proc directory (root, cwd, exe, fd/<n>, also below
// task/<tid>) turned into host paths inside the subject world. Nothing here follows a host link:
// every path it gives is built from the subject's own state and walked by the jail.
#ifndef HELIART_FUSE_PROC_SLINUX_OWNPROCESSLINKS_H
#define HELIART_FUSE_PROC_SLINUX_OWNPROCESSLINKS_H

#include <stddef.h>

class ThreadContext;

namespace ownProcessLinks {

// True for the indices of root, cwd, exe and fd.
bool isLinkEntry(int index);
// Whether `rest` (behind the entry's name) holds more than slashes.
bool hasRest(const char* rest);
// For fd: the descriptor number behind "/", or -1; `below` is what follows the number.
int descriptorNumber(const char* rest, const char** below);
// Whether the subject has descriptor `fd` (the translator's own descriptors are not its).
// Without a thread context there is no table to ask, and the answer is yes.
bool subjectHasDescriptor(ThreadContext* thread, int fd);
// The descriptor's path as recorded (a jailed host path), copied into out; false when none.
bool descriptorPath(ThreadContext* thread, int fd, char* out, size_t size);

// The host path that the link with its rest names. `followLast` follows a link at the end of
// the rest. Without a rest: root the current root, cwd the working directory, exe the program,
// fd/<n> the descriptor's recorded path (or the host's descriptor link for an object without
// one). Returns 0 or the errno.
int resolve(ThreadContext* thread, int index, const char* rest, bool followLast, char* out,
            size_t size);
// The link's text as the subject reads it (no terminator); the length or -errno.
long readLinkText(ThreadContext* thread, int index, const char* procPath, const char* rest,
                  char* out, size_t size);

} // namespace ownProcessLinks

#endif
