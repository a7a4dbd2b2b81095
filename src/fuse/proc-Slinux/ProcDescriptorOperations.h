// The operations of the emulated /proc descriptor kind, by file-operation slot.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCDESCRIPTOROPERATIONS_H
#define HELIART_FUSE_PROC_SLINUX_PROCDESCRIPTOROPERATIONS_H

#include "fuse/Slinux/FileSyscallType.h"

class ThreadContext;

// The kind's own operation for a slot; null for the slots it leaves to the shared cells.
SpecialFileMethod procDescriptorOperation(FileSyscallType slot);
// Completes the entry of a /proc descriptor inherited at start-up: its path behind the world
// root and the process it names.
void adoptProcDescriptor(ThreadContext* thread, unsigned int fd);

#endif
