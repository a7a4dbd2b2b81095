// The abstract-name form of the local socket path mapping (see getSafeUnixPath).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SOCKETUNIXNAMES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SOCKETUNIXNAMES_H

#include <stdint.h>

// An abstract name (the bytes after its leading 0) to its host name under the world root,
// absolute whether or not the subject gave it so; the length or an errno with *isError set.
int getSafeAbstractName(bool* isError, const char* name, char* out, uint32_t nameLength,
                        uint32_t outSize);

#endif
