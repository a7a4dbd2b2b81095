// The program names only its own descriptors: before a call's handler runs, every argument
// that names a descriptor is looked up in the program's descriptor table. The translator's
// descriptors (its log, the daemon channel's socket) have no entry there and answer EBADF like
// descriptors that are not open.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTORARGUMENTGUARD_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTORARGUMENTGUARD_H

#include <stdint.h>

class ThreadContext;

// True when `fd` has an entry in the thread's descriptor table.
bool isProgramDescriptor(ThreadContext* t, int fd);

// 0, or EBADF when call `number` names a descriptor the program does not hold (or the error
// Linux gives first for another of its arguments). Calls without descriptor arguments, and
// threads without a table (before start-up made one), pass.
int checkDescriptorArguments(ThreadContext* t, uint32_t number);

#endif
