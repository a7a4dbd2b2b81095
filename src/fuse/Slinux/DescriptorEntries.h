// Changes of the process's descriptor table: entries made, shared by duplicates and released.
// The "Locked" forms expect the table's SpinLock held by the caller; the others take it.
#ifndef HELIART_FUSE_SLINUX_DESCRIPTORENTRIES_H
#define HELIART_FUSE_SLINUX_DESCRIPTORENTRIES_H

#include <stdint.h>

class FileDescriptorTable;
class ThreadContext;

namespace descriptorEntries {

bool isInTable(const FileDescriptorTable* table, int fd);
// Drops fd's reference (the last frees the entry) and clears the slot; nothing beyond the
// capacity.
void releaseLocked(FileDescriptorTable* table, int fd);
// `to` takes `from`'s entry (or none), counted once more, after releasing its own.
void shareLocked(FileDescriptorTable* table, int from, int to);

// A new entry (count 1) for fd below the capacity, replacing any stale one.
void record(ThreadContext* thread, int fd, int32_t type, const char* hostPath, uint64_t magic);
// fd's type code under the lock; -1 without an entry.
int32_t typeOf(ThreadContext* thread, int fd);
// True when fd has an entry (of any type, an unknown one too), under the lock.
bool hasEntry(ThreadContext* thread, int fd);
// How many slots hold an entry.
uint32_t occupiedSlots(ThreadContext* thread);

} // namespace descriptorEntries

#endif
