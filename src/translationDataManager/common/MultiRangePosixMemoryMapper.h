// Which 4 GB host window (range) holds each 4 KB subject page, and with which protection.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MULTIRANGEPOSIXMEMORYMAPPER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MULTIRANGEPOSIXMEMORYMAPPER_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;

// Static state and operations only; generated code indexes the range table directly.
class MultiRangePosixMemoryMapper {
public:
    static constexpr uint32_t kSubjectPageShift = 12;
    static constexpr uint32_t kSubjectPageSize = 1u << kSubjectPageShift;
    static constexpr uint32_t kPageCount = 1u << (32 - kSubjectPageShift);

    // Range byte: bits 0-6 the range; range 0 is stored with bit 7 set.
    static constexpr uint8_t kRangeMask = 127;
    static constexpr uint8_t kUnmappedRange = 127;
    static constexpr uint8_t kRangeZeroEntry = 128;
    static constexpr uint32_t kLastPrivateRange = 126;

    // Protection byte: the host PROT_* bits plus the pinned bit.
    static constexpr uint8_t kProtectionRead = 1;
    static constexpr uint8_t kProtectionWrite = 2;
    static constexpr uint8_t kProtectionExecute = 4;
    static constexpr uint8_t kProtectionPinned = 16;
    static constexpr uint8_t kProtectionLowBits = 15;

    // Called once per run: host address of the run (the subject address itself for unmapped
    // pages), run length in bytes and the two caller arguments. Returning false stops the walk.
    typedef bool (*RunFunction)(void* context, uint64_t hostAddress, uint32_t runLength,
                                uint64_t firstArgument, uint64_t secondArgument);

    // munmap as the recording of a mapping uses it: 0 or the positive errno.
    typedef int (*HostUnmapFunction)(uint64_t hostAddress, uint64_t length);

    static uint32_t getPageRange(SubjectAddress address);
    static uint32_t getPageProtection(SubjectAddress address);
    static uint8_t* getPageRangeTable();
    static uint8_t* getPageProtectionTable();
    static uint32_t markPageSeparate(SubjectAddress address);
    static void clearPageRanges(SubjectAddress start, uint32_t length);
    static bool forEachMappedRun(void* context, SubjectAddress start, uint32_t length,
                                 RunFunction function, uint64_t firstArgument,
                                 uint64_t secondArgument);
    static void clearAndUpdatePageMapRegion(ThreadContext* thread, SubjectAddress start,
                                            SubjectAddress length, int protection,
                                            unsigned char range);

    // Host address of a subject address in a range.
    static uint64_t hostAddressIn(uint32_t range, SubjectAddress address)
    {
        return static_cast<uint64_t>(address) + (static_cast<uint64_t>(range) << 32);
    }

    // Replaces the unmap of stale views (tests provoke its failure); null restores the host's.
    static void setHostUnmapFunction(HostUnmapFunction function);

    // Host page size and its negated mask, recorded at static initialisation.
    static uint32_t hostPageSize();
    static uint64_t hostPageMask();
};

#endif
