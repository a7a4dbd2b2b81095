// Region headers and the region type names.
#include "translationDataManager/common/MemoryRegion.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

namespace {

// Fills in region headers and carves space from a region by moving its used count forward; nothing
// here gives space back. The name table is indexed by region type, so its order must follow the
// MemoryRegionType numbers, with null at 0 because types start at 1.
const char* const kRegionTypeNames[] = {
    nullptr,           "BASICBLOCK",     "SUCC-INFO",
    "SUCC-ARRAY",      "BBTARGETCODE",   "GBTARGETCODE",
    "BBEXTRAINFO",     "ENTRY",          "EXIT",
    "BLOCKSTORE",      "POOLARRAY",      "POOLITEM",
    "BLOCKDIRECTORY",  "TAREGIONINFO",   "MEMORYSOURCE",
    "BBTARGETCODE_DATASTRUCT", "GBTARGETCODE_DATASTRUCT", "SUBJECTCODE_BACKUP",
    "PLT_MAP",
};

}  // namespace

void MemoryRegion::checkType(uint32_t regionType)
{
    if (!isValidType(regionType)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "MemoryRegion::MemoryRegion:MemoryRegion created with invalid type %d\n",
            static_cast<int>(regionType));
    }
}

MemoryRegion::MemoryRegion(uint32_t regionType, uint64_t regionSize, uint64_t initialUsed)
{
    checkType(regionType);
    type = regionType;
    size = regionSize;
    used = initialUsed;
    next = nullptr;
    spare = 0;
}

const char* MemoryRegion::typeName(uint32_t regionType)
{
    return isValidType(regionType) ? kRegionTypeNames[regionType] : nullptr;
}

void* MemoryRegion::take(uint64_t bytes)
{
    // With size 100 and used 40, a request for 60 bytes fits, while 61 gives null and leaves used
    // unchanged.
    if (bytes > freeBytes()) {
        return nullptr;
    }
    void* result = nextFree();
    // The count is not rounded, so the next piece's alignment depends on the sizes requested.
    used += bytes;
    return result;
}
