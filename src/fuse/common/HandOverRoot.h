// The current root that an exec hand-over file names, checked before the jail takes it.
#ifndef HELIART_FUSE_COMMON_HANDOVERROOT_H
#define HELIART_FUSE_COMMON_HANDOVERROOT_H

#include <stddef.h>

// True when `root` names an existing directory inside the world: every component behind the
// world root is a real directory entry (no "." or "..", no symbolic link), reached downwards
// from the world root, and the text itself leads to that same directory (device and inode).
// The file comes from the previous process, which may be an unprivileged caller: its text is
// never trusted by prefix alone.
bool isAcceptableHandOverRoot(const char* root, const char* world, size_t worldLength);

#endif
