// The key under which the daemon keeps a program's persistent hints: the file's identity as
// the block cache names it (device, inode, modification time to the nanosecond, size), folded
// into the protocol's one 64-bit word. A deleted program's hints never reach a new file that
// happens to get the same inode, nor a program rewritten in place.
#ifndef HELIART_DAEMONPROTOCOL_PROGRAMHINTKEY_H
#define HELIART_DAEMONPROTOCOL_PROGRAMHINTKEY_H

#include <stdint.h>
#include <sys/stat.h>

// Never 0 (0 means "no key" to the senders).
uint64_t programHintKey(const struct stat& status);

#endif
