// The direct-access and consistency flags, and the CMPXCHG8B substitute.
#include "translationDataManager/common/SubjectMemoryAccess.h"

uint8_t directSubjectAccess = 1;
uint8_t memoryConsistencyActive = 0;

bool compareExchangeMappedLE64(SubjectAddress address, uint64_t expected, uint64_t newValue,
                               uint64_t* oldValue)
{
    const uint64_t host = mappedHostAddress(address);
    const uint64_t expectedStored = __builtin_bswap64(expected);
    const uint64_t newStored = __builtin_bswap64(newValue);
    uint64_t loaded;
    uint64_t toStore;
    // The unequal case stores the loaded word back unchanged, so the destination is always
    // written, as on x86.
    __asm__ volatile(
        "sync\n"
        "1:\tldarx %0,0,%2\n\t"
        "cmpd %0,%3\n\t"
        "mr %1,%0\n\t"
        "bne 2f\n\t"
        "mr %1,%4\n"
        "2:\tstdcx. %1,0,%2\n\t"
        "bne- 1b\n\t"
        "sync"
        : "=&r"(loaded), "=&r"(toStore)
        : "r"(host), "r"(expectedStored), "r"(newStored)
        : "cr0", "memory");
    *oldValue = __builtin_bswap64(loaded);
    return *oldValue == expected;
}
