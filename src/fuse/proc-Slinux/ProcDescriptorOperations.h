// The operations of the emulated /proc descriptor kind, by file-operation slot.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCDESCRIPTOROPERATIONS_H
#define HELIART_FUSE_PROC_SLINUX_PROCDESCRIPTOROPERATIONS_H

#include "fuse/Slinux/FileSyscallType.h"

// The kind's own operation for a slot; null for the slots it leaves to the shared cells.
SpecialFileMethod procDescriptorOperation(FileSyscallType slot);

#endif
