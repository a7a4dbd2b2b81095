// The descriptor-table entry of a FUTEX_FD descriptor.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FUTEXDESCRIPTORRECORD_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FUTEXDESCRIPTORRECORD_H

class ThreadContext;

// Gives the new host descriptor its entry (type code 6, the anonymous inode's name as its
// path): 0. A descriptor the table has no slot for is closed again and gives EMFILE, so no host
// descriptor stays open behind the subject's back.
int recordFutexDescriptor(ThreadContext* thread, int descriptor);

#endif
