// Adoption of inherited descriptors.
#include "fuse/Slinux/DescriptorAdoption.h"

#include "fuse/Slinux/EmulatedFileRegistry.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/TranslatorDescriptors.h"
#include "utility/PrivateDescriptors.h"
#include "fuse/common/BaseFuse.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

// Rebuilds the thread's descriptor table from what is open on the host. A bitmap records the open
// descriptors, an empty array replaces the old one under the table's lock, and the marked
// descriptors are then classified, entered and passed to the adoption hooks one by one. entryFor
// takes over the host's current file position; where lseek fails, as on a pipe, the entry keeps
// the offset it was created with.
FileDescriptorEntry* entryFor(int fd, int32_t kind, const char* name, uint64_t magic)
{
    FileDescriptorEntry* entry = FileDescriptorEntry::create(kind, name[0] ? name : nullptr, magic);
    off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset >= 0)
        entry->offset = uint64_t(offset);
    return entry;
}

} // namespace

void adoptInheritedDescriptors(ThreadContext* thread)
{
    FileDescriptorTable* table = thread->descriptorTable;
    const int limit = getdtablesize();
    const uint32_t capacity = uint32_t(programFileLimit(limit > 0 ? uint64_t(limit) : 0));
    if (table == nullptr || capacity < 1)
        return;
    FileDescriptorEntry** entries =
        static_cast<FileDescriptorEntry**>(calloc(capacity, sizeof(FileDescriptorEntry*)));
    // Rounds limit - 1 bits up to whole bytes, then to a multiple of 8: a limit of 1025 gives 128
    // bytes, 1026 gives 136.
    const uint32_t bitmapSize = ((uint32_t(limit) + 6) / 8 + 7) & ~7u;
    FileDescriptorBitmap bitmap{bitmapSize, static_cast<uint8_t*>(calloc(bitmapSize, 1))};
    if (entries == nullptr || bitmap.bits == nullptr)
        reportAllocationFailure(HELIART_REPORT_STATE());
    Utility::markOpenFileDescriptors(&bitmap, int(capacity));

    // Array and capacity change under one lock, so a holder of the lock cannot pair the new
    // capacity with the old array. The old entries are released after the unlock.
    SpinLock::lock(&table->entriesLock, thread);
    FileDescriptorEntry** old = table->entries;
    const uint32_t oldCapacity = table->capacity;
    table->entries = entries;
    table->capacity = capacity;
    SpinLock::unlock(&table->entriesLock, thread);
    privateDescriptors::setFloor(capacity);
    for (uint32_t fd = 0; fd < oldCapacity; ++fd) {
        if (old[fd] != nullptr)
            old[fd]->release();
    }
    free(old);

    for (int next = Utility::nextMarkedDescriptor(&bitmap, 0, int(capacity)); next < int(capacity);
         next = Utility::nextMarkedDescriptor(&bitmap, next + 1, int(capacity))) {
        const uint32_t fd = uint32_t(next);
        char name[BaseFuse::kPathBufferSize] = {};
        uint64_t magic = 0;
        // Classification makes host calls and runs outside the lock, which covers just the store
        // into the slot.
        const int32_t kind = classifyHostDescriptor(int(fd), name, sizeof name, &magic);
        if (kind != FD_TYPE_UNKNOWN) {
            FileDescriptorEntry* entry = entryFor(int(fd), kind, name, magic);
            SpinLock::lock(&table->entriesLock, thread);
            table->entries[fd] = entry;
            SpinLock::unlock(&table->entriesLock, thread);
        }
        // Runs for an unknown kind too, although such a descriptor gets no entry.
        runAdoptionHooks(thread, fd, kind);
    }
    free(bitmap.bits);
}
