// Default bodies of the neighbours' operations (see ManagerNeighbours.h) and the hooks their
// owners fill at start-up.
#include "translationDataManager/common/ManagerNeighbours.h"

#include "translationDataManager/common/LibraryDescriptor.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <errno.h>
#include <sys/stat.h>

// Supplies fallback operations for partitions and the code manager: page protection over 32-bit
// subject ranges, file identity and the program's entry address. The weak bodies give way to a
// strong definition at link time, while the identity lookup is replaced at run time through a
// stored function pointer. The two range helpers turn inclusive bounds into a start and a length
// for protectRegion.
#define NEIGHBOUR __attribute__((weak))

namespace neighbours {

NEIGHBOUR void protectRegion(uint32_t start, uint64_t length, bool read, bool write,
                             bool execute)
{
    // The whole space (2^32 bytes) does not fit one 32-bit length: its upper half goes first.
    if (length > 0x80000000u) {
        // With start 0 and length 0x100000000 this recurses once, for 0x80000000 bytes at
        // 0x80000000, and the code below then handles the same length at 0.
        protectRegion(start + 0x80000000u, length - 0x80000000u, read, write, execute);
        length = 0x80000000u;
    }
    if (MultiRangePosixMemoryMapper::setCodeProtection(start, static_cast<uint32_t>(length),
                                                       read, write, execute) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "Fuse::protectRegion:Cannot protect region (start 0x%x len 0x%lx). Errno = %d\n",
            start, static_cast<unsigned long>(length), errno);
    }
}

NEIGHBOUR void protectPartitionRange(Partition* partition, bool read, bool write, bool execute)
{
    // high is inclusive, hence the + 1. Widening before the subtraction keeps low 0 and high
    // 0xFFFFFFFF from wrapping to length 0; the result is 0x100000000.
    protectRegion(partition->low, static_cast<uint64_t>(partition->high) - partition->low + 1,
                  read, write, execute);
}

NEIGHBOUR void protectDescriptionRange(PartitionDescription* description, bool read, bool write,
                                       bool execute)
{
    protectRegion(description->low,
                  static_cast<uint64_t>(description->high) - description->low + 1, read, write,
                  execute);
}

NEIGHBOUR void storeMemoryConsistencyMode(LibraryDescriptor* descriptor)
{
    descriptor->noteMemoryConsistencyMode();
}
namespace {
FileIdentityLookup installedIdentityLookup = nullptr;
}

void setFileIdentityLookup(FileIdentityLookup lookup)
{
    installedIdentityLookup = lookup;
}

void lookupFileIdentity(int fd, LibraryDescriptor* out)
{
    if (installedIdentityLookup != nullptr) {
        installedIdentityLookup(fd, out);
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        // On failure the descriptor keeps what the caller had in it, and no error is returned.
        return;
    }
    out->device = status.st_dev;
    out->inode = status.st_ino;
    out->modificationTime[0] = LibraryDescriptor::modificationSeconds(status);
    out->modificationTime[1] = LibraryDescriptor::changeStamp(status);
}

namespace {
uint32_t recordedProgramEntry = 0;
}

void setProgramEntryAddress(uint32_t entry)
{
    recordedProgramEntry = entry;
}

uint32_t programEntryAddress()
{
    return recordedProgramEntry;
}

}  // namespace neighbours
