// Where the kinds that act on the host's own files (utmp, wtmp) find them. The product uses the
// host's paths unchanged; a test points the kinds at fixture files by setting a directory
// that is put in front of every such path.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_HOSTSIDEFILES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_HOSTSIDEFILES_H

#include <stddef.h>

// Empty in the product.
extern const char* hostSideFileRoot;

// The host's file for a jailed path: the world root removed, hostSideFileRoot put in front.
// False when it does not fit in `size` bytes.
bool hostSideFilePath(const char* jailedPath, char* out, size_t size);

#endif
