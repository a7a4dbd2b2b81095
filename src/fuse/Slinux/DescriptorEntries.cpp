// Changes of the process's descriptor table.
#include "fuse/Slinux/DescriptorEntries.h"

#include "fuse/Slinux/FileDescriptorEntry.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

namespace descriptorEntries {

// Keeps reference-counted entries in a slot array indexed by descriptor number. The functions that
// start from a ThreadContext find its table, do their slot work while holding entriesLock, and
// treat a null thread or table as having nothing recorded. record and shareLocked both go through
// releaseLocked, so a slot's old reference is given up before a new entry is stored.
bool isInTable(const FileDescriptorTable* table, int fd)
{
    return table != nullptr && fd >= 0 && uint32_t(fd) < table->capacity;
}

void releaseLocked(FileDescriptorTable* table, int fd)
{
    if (!isInTable(table, fd) || table->entries[fd] == nullptr)
        return;
    table->entries[fd]->release();
    table->entries[fd] = nullptr;
}

void shareLocked(FileDescriptorTable* table, int from, int to)
{
    // Sharing a slot with itself must stop here: the release below would drop the very reference
    // that is then to be shared, and could free the entry.
    if (from == to || !isInTable(table, to))
        return;
    releaseLocked(table, to);
    // The target was already released, so a source without an entry leaves the target empty and
    // not with a stale type.
    if (!isInTable(table, from) || table->entries[from] == nullptr)
        return;
    table->entries[to] = table->entries[from];
    table->entries[to]->retain();
}

void record(ThreadContext* thread, int fd, int32_t type, const char* hostPath, uint64_t magic)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (!isInTable(table, fd))
        return;
    // Created before the lock is taken, so the lock covers just the swap; the range test comes
    // first, so no entry is made that has no slot to own it.
    FileDescriptorEntry* entry = FileDescriptorEntry::create(type, hostPath, magic);
    SpinLock::lock(&table->entriesLock, thread);
    releaseLocked(table, fd);
    table->entries[fd] = entry;
    SpinLock::unlock(&table->entriesLock, thread);
}

int32_t typeOf(ThreadContext* thread, int fd)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    int32_t type = FD_TYPE_UNKNOWN;
    if (table == nullptr)
        return type;
    SpinLock::lock(&table->entriesLock, thread);
    if (isInTable(table, fd) && table->entries[fd] != nullptr)
        type = table->entries[fd]->type;
    SpinLock::unlock(&table->entriesLock, thread);
    return type;
}

bool hasEntry(ThreadContext* thread, int fd)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (table == nullptr)
        return false;
    SpinLock::lock(&table->entriesLock, thread);
    const bool found = isInTable(table, fd) && table->entries[fd] != nullptr;
    SpinLock::unlock(&table->entriesLock, thread);
    return found;
}

uint32_t occupiedSlots(ThreadContext* thread)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (table == nullptr)
        return 0;
    uint32_t count = 0;
    SpinLock::lock(&table->entriesLock, thread);
    for (uint32_t fd = 0; fd < table->capacity; ++fd)
        count += table->entries[fd] != nullptr;
    SpinLock::unlock(&table->entriesLock, thread);
    return count;
}

} // namespace descriptorEntries
