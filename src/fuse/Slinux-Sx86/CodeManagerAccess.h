// The subject code manager as the process environment reaches it: its lock (when the process
// has a manager) and the notice of a loaded range.
#ifndef HELIART_FUSE_SLINUX_SX86_CODEMANAGERACCESS_H
#define HELIART_FUSE_SLINUX_SX86_CODEMANAGERACCESS_H

#include <stdint.h>

class ThreadContext;
struct LibraryDescriptor;

// Taken after the subject region lock, released before it.
void lockCodeManager(ThreadContext* thread);
void unlockCodeManager(ThreadContext* thread);

// Drops translations of [low, high] under the manager's lock; the descriptor is only read.
void noteLoadedRange(ThreadContext* thread, uint32_t low, uint32_t high, bool writable,
                     const LibraryDescriptor* descriptor);

#endif
