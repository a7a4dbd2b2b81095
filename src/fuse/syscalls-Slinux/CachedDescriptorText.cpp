/*
 * Keeps and serves up to two malloc'd blocks in a descriptor's table entry, plus the entry's
 * offset. Access goes through lockedEntry, which hands back an entry with entriesLock still held,
 * so each path after a non-null result has to end in unlock. The entry owns its blocks: replacing
 * one frees the old one, and readers get bytes copied under the lock, never a pointer into the
 * entry.
 */
#include "fuse/syscalls-Slinux/CachedDescriptorText.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <stdlib.h>
#include <string.h>

namespace cachedText {

namespace {

// The entry of fd with the table locked; null (and the lock released) without one.
FileDescriptorEntry* lockedEntry(ThreadContext* thread, int fd)
{
    FileDescriptorTable* table = thread->descriptorTable;
    SpinLock::lock(&table->entriesLock, thread);
    // The range test has to come first, since it guards the index into entries.
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr)
        return table->entries[fd];
    SpinLock::unlock(&table->entriesLock, thread);
    return nullptr;
}

// Only for use after a non-null lockedEntry; after null the lock is already released.
void unlock(ThreadContext* thread)
{
    SpinLock::unlock(&thread->descriptorTable->entriesLock, thread);
}

} // namespace

// The values are those of one moment: once the lock is released another thread may change the
// entry, so a later copy must take its size from the copying call.
Snapshot look(ThreadContext* thread, int fd)
{
    Snapshot snapshot = {false, false, 0, 0};
    if (FileDescriptorEntry* entry = lockedEntry(thread, fd)) {
        snapshot.found = true;
        snapshot.cached = entry->cached[0].bytes != nullptr;
        snapshot.offset = entry->offset;
        snapshot.size = entry->cached[0].size;
        unlock(thread);
    }
    return snapshot;
}

bool copyOut(ThreadContext* thread, int fd, void* buffer, size_t count, bool advance,
             uint64_t at, size_t* copied)
{
    *copied = 0;
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr)
        return false;
    const CachedFileContent& text = entry->cached[0];
    if (text.bytes == nullptr) {
        unlock(thread);
        return false;
    }
    const uint64_t from = advance ? entry->offset : at;
    // At or past the end nothing is copied and the offset stays put, yet the result is true: end
    // of text differs from having no text.
    if (from < text.size) {
        // Comparing with what is left avoids a sum that could overflow. With size 10, offset 8 and
        // count 5, left is 2: two bytes are copied and the offset becomes 10.
        const uint64_t left = text.size - from;
        *copied = size_t(left < count ? left : count);
        memcpy(buffer, text.bytes + from, *copied);
        if (advance)
            entry->offset = from + *copied;
    }
    unlock(thread);
    return true;
}

bool recordWithText(ThreadContext* thread, int fd, int32_t type, const char* path,
                    const char* bytes, size_t size)
{
    uint8_t* block = nullptr;
    // The block is allocated before the entry is recorded, so running out of memory leaves the
    // table untouched.
    if (bytes != nullptr) {
        // One byte more: an empty text still has a block, which tells it from a missing one.
        block = static_cast<uint8_t*>(malloc(size + 1));
        if (block == nullptr)
            return false;
        memcpy(block, bytes, size);
    }
    descriptorEntries::record(thread, fd, type, path, 0);
    // Takes the lock itself and takes over the block, freeing it if the entry is not there.
    return replace(thread, fd, block, block != nullptr ? size : 0, true, 0);
}

bool replace(ThreadContext* thread, int fd, uint8_t* bytes, uint64_t size, bool setOffset,
             uint64_t offset)
{
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr) {
        free(bytes);
        return false;
    }
    // The new block must not be the one already held, which is freed here.
    free(entry->cached[0].bytes);
    entry->cached[0].bytes = bytes;
    entry->cached[0].size = size;
    if (setOffset)
        entry->offset = offset;
    unlock(thread);
    return true;
}

uint8_t* copyBlock(ThreadContext* thread, int fd, uint64_t room, uint64_t* size)
{
    *size = 0;
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr)
        return nullptr;
    const CachedFileContent& text = entry->cached[0];
    uint8_t* copy = nullptr;
    if (text.bytes != nullptr) {
        // With size 40, room 100 allocates 101 bytes and room 10 allocates 41; 40 are copied
        // either way and the rest is uninitialised.
        const uint64_t bytes = room > text.size ? room : text.size;
        copy = static_cast<uint8_t*>(malloc(size_t(bytes) + 1));
        if (copy != nullptr) {
            memcpy(copy, text.bytes, size_t(text.size));
            *size = text.size;
        }
    }
    unlock(thread);
    return copy;
}

// The offset is not checked against the size; beyond the end, copyOut yields zero bytes.
bool setOffset(ThreadContext* thread, int fd, uint64_t offset)
{
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr)
        return false;
    entry->offset = offset;
    unlock(thread);
    return true;
}

bool replaceSecond(ThreadContext* thread, int fd, uint8_t* bytes, uint64_t size)
{
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr) {
        free(bytes);
        return false;
    }
    free(entry->cached[1].bytes);
    entry->cached[1].bytes = bytes;
    // A null block drops the record, and its size is forced to 0 whatever was passed.
    entry->cached[1].size = bytes != nullptr ? size : 0;
    unlock(thread);
    return true;
}

uint8_t* copySecond(ThreadContext* thread, int fd, uint64_t* size)
{
    *size = 0;
    FileDescriptorEntry* entry = lockedEntry(thread, fd);
    if (entry == nullptr)
        return nullptr;
    const CachedFileContent& block = entry->cached[1];
    uint8_t* copy = nullptr;
    if (block.bytes != nullptr) {
        // The extra byte keeps the request above zero, so an empty record still yields a non-null
        // copy.
        copy = static_cast<uint8_t*>(malloc(size_t(block.size) + 1));
        if (copy != nullptr) {
            memcpy(copy, block.bytes, size_t(block.size));
            *size = block.size;
        }
    }
    unlock(thread);
    return copy;
}

} // namespace cachedText
