// The data record of an NFS mount (struct nfs_mount_data): the same offsets on both sides, the
// integers in the subject's byte order on one and the host's on the other.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NFSMOUNTDATA_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NFSMOUNTDATA_H

#include <stdint.h>

// The record up to the end of its root file handle; the fields after it are not carried.
constexpr uint32_t kNfsMountDataCarried = 422;

// From the subject's bytes (as copied from its memory) into a zeroed host record of at least
// kNfsMountDataCarried bytes: the 32-bit integers, the address family and the root handle's
// size byte-swapped; old_root, the port and address (network order on both sides), the host
// name and the handle's bytes copied unchanged.
void convertNfsMountData(const uint8_t* subject, uint8_t* host);

#endif
