// Helpers of the fault tests.
#include "FaultTestSupport.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <unistd.h>

namespace {
// Fills the subject page-range and page-protection tables for two neighbouring host pages, and
// sends error reports to standard error. Callers name a page by index, which is turned into a
// subject address from the fixed base: with 64 KiB host pages, page 1 starts at 0x40010000.
constexpr uint32_t kFirstSubjectPage = 0x40000000;
}

SubjectPageTables::SubjectPageTables() : hostPageSize_(uint64_t(getpagesize())) {}

uint32_t SubjectPageTables::subjectAddress(unsigned page) const
{
    return kFirstSubjectPage + uint32_t(page * hostPageSize_);
}

uint64_t SubjectPageTables::hostAddress(unsigned page) const
{
    return MultiRangePosixMemoryMapper::hostAddressIn(kTestWindow, subjectAddress(page));
}

void SubjectPageTables::map(unsigned page, uint32_t window, uint8_t protection)
{
    using Mapper = MultiRangePosixMemoryMapper;
    // A host page can span several subject pages, so each subject page inside it gets its own
    // entry.
    for (uint64_t offset = 0; offset < hostPageSize_; offset += Mapper::kSubjectPageSize) {
        uint32_t entry = (subjectAddress(page) + uint32_t(offset)) >> Mapper::kSubjectPageShift;
        Mapper::getPageRangeTable()[entry] = uint8_t(window);
        Mapper::getPageProtectionTable()[entry] = protection;
    }
}

void SubjectPageTables::clear()
{
    using Mapper = MultiRangePosixMemoryMapper;
    for (unsigned page = 0; page < 2; ++page)
        map(page, Mapper::kUnmappedRange, 0);
}

void reportErrorsOnStandardError()
{
    LOGFILE_STREAM = LOG_TO_STDERR;
}
