// The cache header's unaligned descriptor and its file-name check.
#include "daemonProtocol/SbcHeader.h"

#include <string.h>

// Moves the library descriptor in and out of the header by memcpy, because resourcesId starts at
// offset 516, where a typed pointer could be misaligned.
LibraryDescriptor SbcHeader::descriptor() const
{
    LibraryDescriptor descriptor;
    memcpy(&descriptor, resourcesId, sizeof descriptor);
    return descriptor;
}

void SbcHeader::setDescriptor(const LibraryDescriptor& descriptor)
{
    memcpy(resourcesId, &descriptor, sizeof descriptor);
}

bool SbcHeader::fileNameTerminated() const
{
    // The search is bounded by the array, so an unterminated name is not read past its end.
    return memchr(cacheFileName, '\0', sizeof cacheFileName) != nullptr;
}
