// Descriptor records: made with one reference, freed with the last.
#include "subjectMachineStateManager/common/FileDescriptorEntry.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <stdlib.h>
#include <string.h>

// Builds a record from zeroed memory with its own copy of the path, and counts references so that
// the release() dropping the last one frees path, cached blocks and record together.
FileDescriptorEntry* FileDescriptorEntry::create(int32_t type, const char* hostPath,
                                                 uint64_t magic)
{
    FileDescriptorEntry* entry = static_cast<FileDescriptorEntry*>(calloc(1, sizeof *entry));
    char* path = hostPath ? strdup(hostPath) : nullptr;
    if (entry == nullptr || (hostPath && path == nullptr))
        reportAllocationFailure(HELIART_REPORT_STATE());
    entry->type = type;
    entry->hostPath = path;
    entry->fileSystemMagic = magic;
    entry->referenceCount = 1;
    return entry;
}

bool FileDescriptorEntry::release()
{
    // A count of 2 becomes 1 and answers false; 1 becomes 0 and goes on to the frees.
    if (referenceCount != 0 && --referenceCount != 0)
        return false;
    free(hostPath);
    for (CachedFileContent& content : cached)
        free(content.bytes);
    free(this);
    return true;
}
