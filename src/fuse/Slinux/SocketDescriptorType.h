// The descriptor type code of a socket, by domain, type and protocol.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_SOCKETDESCRIPTORTYPE_H
#define HELIART_FUSE_SLINUX_SOCKETDESCRIPTORTYPE_H

#include <stdint.h>

// -1 for a combination without a code.
int32_t getSocketDescriptorType(int domain, int type, int protocol);

#endif
