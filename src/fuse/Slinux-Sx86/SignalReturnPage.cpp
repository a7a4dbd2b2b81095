/*
 * Reserves the last host page of the subject space and fills it with the two signal return
 * sequences. map holds the region lock while it checks that the range is free, maps and records
 * it, writes the code and then takes write access away. Only when each of these steps succeeded
 * does it store the page's start, which the two entry functions read, so both give 0 until then.
 */
#include "fuse/Slinux-Sx86/SignalReturnPage.h"

#include "fuse/Slinux-Sx86/CodeManagerAccess.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

namespace {

using Mapper = MultiRangePosixMemoryMapper;

// The bytes of the kernel's __kernel_sigreturn and __kernel_rt_sigreturn.
constexpr uint8_t kSigreturn[] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80};
constexpr uint8_t kRtSigreturn[] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80};
// The first sequence takes 8 bytes, so one placed at 16 cannot overlap it.
constexpr uint32_t kRtOffset = 16;

uint32_t pageStart = 0;

void storeCode(uint32_t at, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        storeSubjectU8(at + i, bytes[i]);
}

} // namespace

namespace signalReturnPage {

bool map(ThreadContext* t)
{
    const uint32_t length = Mapper::hostPageSize();
    const uint32_t start = uint32_t(RangeMemoryManager::kSubjectSpaceEnd - length);
    lockSubjectRegions(t);
    bool mapped = RangeMemoryManager::isRangeFree(start, RangeMemoryManager::kSubjectSpaceEnd);
    int error = 0;
    if (mapped)
        mapped = Mapper::mapAnonymousRegion(t, start, length, 1, true, true, true, false, &error,
                                            0) != -1;
    if (mapped) {
        RangeMemoryManager::addArea(start, length, true, true, true, VMArea::KIND_ANONYMOUS,
                                    false, nullptr, -1, 0, 0);
        // The bytes must go in before the protection change below, which leaves the page without
        // write access.
        storeCode(start, kSigreturn, sizeof kSigreturn);
        storeCode(start + kRtOffset, kRtSigreturn, sizeof kRtSigreturn);
        // Read-only from here on, as the program sees it.
        lockCodeManager(t);
        mapped = RangeMemoryManager::changeProtection(t, start, length, true, false, true,
                                                      length - 1) == 0;
        unlockCodeManager(t);
    }
    if (mapped)
        pageStart = start;
    unlockSubjectRegions(t);
    return mapped;
}

uint32_t sigreturnEntry()
{
    return pageStart;
}

uint32_t rtSigreturnEntry()
{
    // Without the test an unmapped page would give 16, which a caller could not tell from a real
    // entry.
    return pageStart != 0 ? pageStart + kRtOffset : 0;
}

} // namespace signalReturnPage
