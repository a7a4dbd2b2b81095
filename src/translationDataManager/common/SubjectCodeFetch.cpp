/*
 * Classifies a subject address for instruction fetch: a missing page range is reported first, and
 * only then are the page's read and execute bits tested, both being required.
 */
#include "translationDataManager/common/SubjectCodeFetch.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

CodeFetch codeFetchAt(uint32_t address)
{
    using Mapper = MultiRangePosixMemoryMapper;
    if (Mapper::getPageRange(address) == Mapper::kUnmappedRange)
        return CodeFetch::kUnmapped;
    constexpr uint32_t kNeeded = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    if ((Mapper::getPageProtection(address) & kNeeded) != kNeeded)
        return CodeFetch::kDenied;
    return CodeFetch::kAllowed;
}
