// Page-range and page-protection tables of the subject space, and the walk over runs of pages.
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/PageRangeTableLayout.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

#include <string.h>
#include <unistd.h>

namespace {

const uint64_t kHostNrMunmap = 91;

uint32_t recordedHostPageSize;
uint64_t recordedHostPageMask;

int unmapThroughHost(uint64_t hostAddress, uint64_t length)
{
    bool isError = false;
    uint64_t result = rawHostSyscall(&isError, kHostNrMunmap, hostAddress, length);
    return isError ? static_cast<int>(result) : 0;
}

MultiRangePosixMemoryMapper::HostUnmapFunction hostUnmap = unmapThroughHost;

// Runs before ordinary static initialisers. Both tables start filled in the program's data:
// every page unmapped (PageRangeTableData.S), no protection (zero in static storage).
struct PageTableInitialiser {
    PageTableInitialiser()
    {
        recordedHostPageSize = static_cast<uint32_t>(getpagesize());
        recordedHostPageMask = ~static_cast<uint64_t>(recordedHostPageSize - 1);
    }
};
PageTableInitialiser pageTableInitialiser __attribute__((init_priority(200)));

uint8_t rangeEntryFor(uint32_t range)
{
    return range == 0 ? MultiRangePosixMemoryMapper::kRangeZeroEntry
                      : static_cast<uint8_t>(range);
}

}  // namespace

// Generated code reads the range table through a pointer; both tables live as long as the
// process, so static storage is enough. The range table is defined in PageRangeTableData.S.
static_assert(MultiRangePosixMemoryMapper::kPageCount == HELIART_PAGE_RANGE_TABLE_ENTRIES,
              "the assembled range table has one entry per subject page");
static_assert(MultiRangePosixMemoryMapper::kUnmappedRange == HELIART_PAGE_RANGE_UNMAPPED,
              "the assembled range table starts with every page unmapped");
uint8_t MultiRangePosixMemoryMapper::pageProtectionTable[MultiRangePosixMemoryMapper::kPageCount];

uint8_t* MultiRangePosixMemoryMapper::getPageRangeTable()
{
    return pageRangeTable;
}

uint8_t* MultiRangePosixMemoryMapper::getPageProtectionTable()
{
    return pageProtectionTable;
}

uint32_t MultiRangePosixMemoryMapper::markPageSeparate(SubjectAddress address)
{
    uint32_t page = address >> kSubjectPageShift;
    pageProtectionTable[page] |= kProtectionPinned;
    return page;
}

void MultiRangePosixMemoryMapper::clearPageRanges(SubjectAddress start, uint32_t length)
{
    // 64-bit end: a range that ends at the top of the space must not wrap to page 0.
    uint64_t endPage = (static_cast<uint64_t>(start) + length) >> kSubjectPageShift;
    for (uint64_t page = start >> kSubjectPageShift; page < endPage; ++page) {
        pageRangeTable[page] = kUnmappedRange;
        pageProtectionTable[page] = 0;
    }
}

bool MultiRangePosixMemoryMapper::forEachMappedRun(void* context, SubjectAddress start,
                                                   uint32_t length, RunFunction function,
                                                   uint64_t firstArgument,
                                                   uint64_t secondArgument)
{
    if (length == 0) {
        uint32_t range = getPageRange(start);
        uint64_t host = range == kUnmappedRange ? start : hostAddressIn(range, start);
        return function(context, host, 0, firstArgument, secondArgument);
    }
    // Computed in 64 bits so that a walk up to the last page of the space ends there.
    const uint64_t end = static_cast<uint64_t>(start) + length;
    const uint64_t endPage = end >> kSubjectPageShift;
    uint64_t runStart = start;
    while (runStart < end) {
        uint64_t page = runStart >> kSubjectPageShift;
        uint8_t keyRange = pageRangeTable[page] & kRangeMask;
        uint8_t keyProtection = pageProtectionTable[page];
        uint64_t pages = 1;
        while (page + pages < endPage &&
               (pageRangeTable[page + pages] & kRangeMask) == keyRange &&
               pageProtectionTable[page + pages] == keyProtection) {
            ++pages;
        }
        uint32_t runLength = static_cast<uint32_t>(pages << kSubjectPageShift);
        uint64_t host = keyRange == kUnmappedRange
                            ? runStart
                            : hostAddressIn(keyRange, static_cast<SubjectAddress>(runStart));
        if (!function(context, host, runLength, firstArgument, secondArgument)) {
            return false;
        }
        runStart += static_cast<uint64_t>(runLength);
    }
    return true;
}

namespace {

// Unmaps the host pages of a run that the new mapping leaves behind in another range.
bool unmapStaleView(void*, uint64_t hostAddress, uint32_t runLength, uint64_t newRange,
                    uint64_t)
{
    uint32_t oldRange = static_cast<uint32_t>(hostAddress >> 32);
    bool mapped = oldRange <= MultiRangePosixMemoryMapper::kLastPrivateRange;
    // An unmapped run is passed with its subject address, whose upper half is 0; only the
    // table tells it from a run in range 0.
    if (mapped && oldRange == 0 &&
        MultiRangePosixMemoryMapper::getPageRange(static_cast<SubjectAddress>(hostAddress)) ==
            MultiRangePosixMemoryMapper::kUnmappedRange) {
        mapped = false;
    }
    if (!mapped || oldRange == newRange) {
        return true;
    }
    if (hostUnmap(hostAddress, runLength) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s: Unable to unmap TVMR",
            "static void MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(ThreadContext*, "
            "SubjectAddress, SubjectAddress, int, unsigned char)");
    }
    return true;
}

}  // namespace

void MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(ThreadContext*,
                                                              SubjectAddress start,
                                                              SubjectAddress length,
                                                              int protection,
                                                              unsigned char range)
{
    forEachMappedRun(nullptr, start, length, unmapStaleView, range, 0);
    const uint64_t end = static_cast<uint64_t>(start) + length;
    const uint8_t entry = rangeEntryFor(range);
    const uint8_t lowBits = static_cast<uint8_t>((protection & kProtectionLowBits) |
                                                 subjectBitsFor(protection));
    // The last, partial page is recorded too.
    for (uint64_t page = start >> kSubjectPageShift; (page << kSubjectPageShift) < end; ++page) {
        pageRangeTable[page] = entry;
        pageProtectionTable[page] =
            static_cast<uint8_t>((pageProtectionTable[page] & kProtectionPinned) | lowBits);
    }
}

void MultiRangePosixMemoryMapper::setHostUnmapFunction(HostUnmapFunction function)
{
    hostUnmap = function ? function : unmapThroughHost;
}

MultiRangePosixMemoryMapper::HostUnmapFunction MultiRangePosixMemoryMapper::hostUnmapFunction()
{
    return hostUnmap;
}

uint32_t MultiRangePosixMemoryMapper::hostPageSize()
{
    return recordedHostPageSize;
}

uint64_t MultiRangePosixMemoryMapper::hostPageMask()
{
    return recordedHostPageMask;
}

// The thread context reads the range table through this hook (its floor lies below).
namespace neighbours {
void* getPageRangeTable()
{
    return MultiRangePosixMemoryMapper::getPageRangeTable();
}
}  // namespace neighbours
