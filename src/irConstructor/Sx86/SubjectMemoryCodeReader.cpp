// Code fetch through the page-range and protection tables of the subject space.
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"

#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

bool SubjectMemoryCodeReader::readCodeByte(uint32_t address, uint8_t* byte)
{
    if (codeFetchAt(address) != CodeFetch::kAllowed)
        return false;
    *byte = loadMapped8(address);
    return true;
}
