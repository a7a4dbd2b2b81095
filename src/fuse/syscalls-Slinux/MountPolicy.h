// Which mounts a program may make: only those that stay inside its world. A new file system
// that lives in memory alone (tmpfs, ramfs) and a bind mount of one world path onto another
// are served; every other (proc, sysfs, devtmpfs, a block device's file system, a network
// source, moves, remounts and propagation changes of mounts the host made) is refused, so
// that no host file or disk appears inside the world through a mount.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MOUNTPOLICY_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MOUNTPOLICY_H

#include <stdint.h>

enum class MountService : uint8_t {
    kMemory,   // a new memory file system of the given type on the target
    kBind,     // the source path bound onto the target
    kRefused,  // EPERM
};

// The service for mount's flags (the old magic in the upper half allowed) and its type text
// (null when the program gave none).
MountService mountServiceFor(uint32_t flags, const char* type);

// The flags handed to the host for a served mount: the magic dropped, and for a bind only the
// flags a bind takes (MS_BIND, MS_REC).
uint32_t hostMountFlags(MountService service, uint32_t flags);

#endif
