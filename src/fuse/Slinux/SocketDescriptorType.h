// The descriptor type code of a socket, by domain, type and protocol. The codes are the type
// words of the descriptor table's socket entries (24 to 55, 52 being inotify's).
#ifndef HELIART_FUSE_SLINUX_SOCKETDESCRIPTORTYPE_H
#define HELIART_FUSE_SLINUX_SOCKETDESCRIPTORTYPE_H

#include <stdint.h>

// -1 for a combination without a code: a socket the process inherited or received is then
// served as a plain host descriptor. The type is compared whole (flag bits included).
int32_t getSocketDescriptorType(int domain, int type, int protocol);

// The code of a netlink socket, from its protocol alone; another protocol ends the process
// ("Unhandled netlink protocol").
int32_t classifySocketDescriptor(int domain, int type, int protocol);

#endif
