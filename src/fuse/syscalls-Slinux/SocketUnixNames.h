// Local socket names to the host: paths into the subject world, abstract names behind the root.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETUNIXNAMES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETUNIXNAMES_H

#include <stdint.h>

#include <stddef.h>

// The jailed host path of a local socket's path `name` (as the program gave it, terminated):
// the last component followed (connect, sendto) or not (bind). 0 or the errno.
int mapUnixSocketPath(const char* name, char* out, size_t size, bool followLast);
// An abstract name (the bytes after its leading 0) to its host name: the current root, '/',
// then the name's own bytes; the length or an errno with *isError set.
int getSafeAbstractName(bool* isError, const char* name, char* out, uint32_t nameLength,
                        uint32_t outSize);
// How many leading bytes of an abstract host name (after its 0 byte, `length` bytes) are the
// mapping's (a root and its '/'), so that the rest is the subject's name; 0 for a name the
// mapping did not make (another program's, or one the kernel chose).
size_t subjectAbstractName(const char* hostName, size_t length);

#endif
