// Copies of library descriptors for partitions and their descriptions.
#include "translationDataManager/common/LibraryDescriptor.h"

#include "utility/pools/PoolErrors.h"

#include <stdlib.h>
#include <string.h>

// Makes malloc copies of library descriptors and frees them again, so whoever receives a copy owns
// it and hands it to release. A null source gives a null copy.
LibraryDescriptor* LibraryDescriptor::copyOf(const LibraryDescriptor* source)
{
    if (source == nullptr) {
        return nullptr;
    }
    LibraryDescriptor* copy = static_cast<LibraryDescriptor*>(malloc(sizeof(LibraryDescriptor)));
    if (copy == nullptr) {
        reportPoolExhausted();
    }
    memcpy(copy, source, sizeof(LibraryDescriptor));
    return copy;
}

// Only the copy gets the new flag; the source keeps its own.
LibraryDescriptor* LibraryDescriptor::copyOf(const LibraryDescriptor* source, uint8_t cacheable)
{
    LibraryDescriptor* copy = copyOf(source);
    if (copy != nullptr) {
        copy->cacheable = cacheable;
    }
    return copy;
}

void LibraryDescriptor::release(LibraryDescriptor* descriptor)
{
    free(descriptor);
}
