// Code fetch through the page-range and protection tables of the subject space.
#include "irConstructor/Sx86/SubjectMemoryCodeReader.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

bool SubjectMemoryCodeReader::readCodeByte(uint32_t address, uint8_t* byte)
{
    using Mapper = MultiRangePosixMemoryMapper;
    if (Mapper::getPageRange(address) == Mapper::kUnmappedRange)
        return false;
    if (!(Mapper::getPageProtection(address) & Mapper::kProtectionRead))
        return false;
    *byte = loadMapped8(address);
    return true;
}
