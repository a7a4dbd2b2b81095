// The descriptor identity table.
#include "fuse/Slinux/FileIdentityTable.h"

#include "daemonProtocol/LibraryDescriptor.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "utility/SpinLock.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Keeps one record per host descriptor number so that a file's device, inode and times are fetched
// at most when somebody asks for them. Opening, duplicating and closing only reset, copy or empty
// a record; the first lookup that finds device 0 runs fstat and stores the answer for later ones.
// Records are read and changed under one spin lock, which is also taken around a fork, and the
// array grows when a reset or copy names a descriptor past its end.
FileIdentityTable identityTable;

// A fork copies the table: no other thread may be changing it then.
static const bool identityLockHeldAcrossFork =
    (setForkLeafLock(kForkLeafFileIdentities,
                     [](ThreadContext*) { SimpleSpinLock::lock(&identityTable.lock); },
                     [](ThreadContext*) { SimpleSpinLock::unlock(&identityTable.lock); }),
     true);

FileIdentityTable::FileIdentityTable()
    : capacity(kInitialCapacity),
      records(static_cast<FileIdentity*>(calloc(kInitialCapacity, sizeof(FileIdentity)))),
      lock(0)
{
    // Capacity 0 makes lookups answer zeros; a later growFor starts again from the initial
    // capacity.
    if (records == nullptr)
        capacity = 0;
}

FileIdentityTable::~FileIdentityTable()
{
    free(records);
    records = nullptr;
    capacity = 0;
}

bool FileIdentityTable::growFor(int fd)
{
    if (fd < capacity)
        return true;
    // With 32 records and fd 100 the size goes to 64, then 128. The 64-bit type lets the doubling
    // pass INT32_MAX without overflowing, so the test below can refuse it.
    int64_t grown = capacity > 0 ? int64_t(capacity) * 2 : kInitialCapacity;
    while (grown <= fd)
        grown *= 2;
    // Without the memory the record is simply not kept: a later lookup then answers an empty
    // record, never a wrong one.
    if (grown > INT32_MAX)
        return false;
    // Zeroed memory means that the added records have device 0 and count as empty.
    FileIdentity* larger = static_cast<FileIdentity*>(calloc(size_t(grown), sizeof(FileIdentity)));
    if (larger == nullptr)
        return false;
    if (records != nullptr)
        memcpy(larger, records, size_t(capacity) * sizeof(FileIdentity));
    free(records);
    records = larger;
    capacity = int32_t(grown);
    return true;
}

void FileIdentityTable::lookup(FileIdentity* out, FileIdentityTable* table, int fd)
{
    memset(out, 0, sizeof *out);
    if (fd < 0 || fd >= table->capacity)
        return;
    SimpleSpinLock::lock(&table->lock);
    FileIdentity& record = table->records[fd];
    // When fstat fails, device stays 0 and the next lookup tries again.
    if (record.device == 0) {
        struct stat status;
        if (fstat(fd, &status) == 0) {
            record.device = status.st_dev;
            record.inode = status.st_ino;
            record.modificationTime = LibraryDescriptor::modificationSeconds(status);
            record.secondTimeWord = LibraryDescriptor::changeStamp(status);
        }
    }
    *out = record;
    SimpleSpinLock::unlock(&table->lock);
}

void FileIdentityTable::clearEntry(FileIdentityTable* table, int fd)
{
    if (fd < 0 || fd >= table->capacity)
        return;
    SimpleSpinLock::lock(&table->lock);
    // Device 0 is enough to make the next lookup call fstat, which overwrites the old inode and
    // times.
    table->records[fd].device = 0;
    table->records[fd].flags = 0;
    SimpleSpinLock::unlock(&table->lock);
}

void FileIdentityTable::copyEntry(FileIdentityTable* table, int oldFd, int newFd)
{
    if (oldFd < 0 || newFd < 0 || oldFd == newFd)
        return;
    SimpleSpinLock::lock(&table->lock);
    // Growing may move the array, so both records are indexed only afterwards.
    if (table->growFor(newFd)) {
        if (oldFd < table->capacity)
            table->records[newFd] = table->records[oldFd];
        else
            memset(&table->records[newFd], 0, sizeof(FileIdentity));
    }
    SimpleSpinLock::unlock(&table->lock);
}

void FileIdentityTable::resetEntry(FileIdentityTable* table, int fd, uint32_t flags)
{
    if (fd < 0)
        return;
    SimpleSpinLock::lock(&table->lock);
    if (table->growFor(fd)) {
        // Inode and times are overwritten by the next fill.
        table->records[fd].device = 0;
        table->records[fd].flags = flags;
    }
    SimpleSpinLock::unlock(&table->lock);
}
