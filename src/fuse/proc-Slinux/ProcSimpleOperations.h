// The plain /proc kind: the host's own /proc entries that the x86 view does not change
// (fdinfo, sys, the process entries it does not know), served read-only.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCSIMPLEOPERATIONS_H
#define HELIART_FUSE_PROC_SLINUX_PROCSIMPLEOPERATIONS_H

#include "fuse/Slinux/FileSyscallType.h"

// The kind's own operation for a slot (open, statfs64); null for the others.
SpecialFileMethod procSimpleOperation(FileSyscallType slot);
// The host call on the path behind the world root for a slot that only looks; a refusal
// (EACCES) for one that would change the host's /proc; null for a slot without a path. The
// kmsg and mem kinds use the same for their path calls.
SpecialFileMethod procSimpleUnjailedOperation(FileSyscallType slot);

#endif
