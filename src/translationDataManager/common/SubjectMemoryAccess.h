// Smallest subject-memory accessors: little-endian loads and stores through the page-range table
// or at a host address, fenced forms, and the 64-bit compare-exchange of CMPXCHG8B.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTMEMORYACCESS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTMEMORYACCESS_H

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

// True when every subject address is also the host address of its data (all in range 0).
extern uint8_t directSubjectAccess;
// True when the memory-consistency mode is not 0; the subject-memory copy routines read it.
extern uint8_t memoryConsistencyActive;

// None of these split: the caller keeps each access within one page.

// Host address of a subject address through the page-range table.
inline uint64_t mappedHostAddress(SubjectAddress address)
{
    const SubjectAddress page = static_cast<SubjectAddress>(
        address & MultiRangePosixMemoryMapper::hostPageMask());
    return MultiRangePosixMemoryMapper::hostAddressIn(
        MultiRangePosixMemoryMapper::getPageRange(page), address);
}

// --- Fenced accessors at a host address: isync after loads, lwsync before stores. ---

inline uint8_t loadSubjectLE8(uint64_t host)
{
    uint32_t value;
    __asm__ volatile("lbz %0,0(%1)\n\tisync" : "=r"(value) : "b"(host) : "memory");
    return static_cast<uint8_t>(value);
}

inline uint16_t loadSubjectLE16(uint64_t host)
{
    uint32_t value;
    __asm__ volatile("lhbrx %0,0,%1\n\tisync" : "=r"(value) : "r"(host) : "memory");
    return static_cast<uint16_t>(value);
}

inline uint32_t loadSubjectLE32(uint64_t host)
{
    uint32_t value;
    __asm__ volatile("lwbrx %0,0,%1\n\tisync" : "=r"(value) : "r"(host) : "memory");
    return value;
}

inline uint64_t loadFenced64(uint64_t host)
{
    uint64_t value;
    __asm__ volatile("ld %0,0(%1)\n\tisync" : "=r"(value) : "b"(host) : "memory");
    return value;
}

inline uint64_t loadSubjectLE64(uint64_t host)
{
    return __builtin_bswap64(loadFenced64(host));
}

inline void storeSubjectLE8(uint64_t host, uint8_t value)
{
    __asm__ volatile("lwsync\n\tstb %0,0(%1)" : : "r"(value), "b"(host) : "memory");
}

inline void storeSubjectLE16(uint64_t host, uint16_t value)
{
    __asm__ volatile("lwsync\n\tsthbrx %0,0,%1" : : "r"(value), "r"(host) : "memory");
}

inline void storeSubjectLE32(uint64_t host, uint32_t value)
{
    __asm__ volatile("lwsync\n\tstwbrx %0,0,%1" : : "r"(value), "r"(host) : "memory");
}

inline void storeFenced64(uint64_t host, uint64_t value)
{
    __asm__ volatile("lwsync\n\tstd %0,0(%1)" : : "r"(value), "b"(host) : "memory");
}

inline void storeSubjectLE64(uint64_t host, uint64_t value)
{
    storeFenced64(host, __builtin_bswap64(value));
}

inline uint8_t loadFenced8(uint64_t host)
{
    return loadSubjectLE8(host);
}

inline uint16_t loadFenced16(uint64_t host)
{
    uint32_t value;
    __asm__ volatile("lhz %0,0(%1)\n\tisync" : "=r"(value) : "b"(host) : "memory");
    return static_cast<uint16_t>(value);
}

inline uint32_t loadFenced32(uint64_t host)
{
    uint32_t value;
    __asm__ volatile("lwz %0,0(%1)\n\tisync" : "=r"(value) : "b"(host) : "memory");
    return value;
}

inline void storeFenced8(uint64_t host, uint8_t value)
{
    storeSubjectLE8(host, value);
}

inline void storeFenced16(uint64_t host, uint16_t value)
{
    __asm__ volatile("lwsync\n\tsth %0,0(%1)" : : "r"(value), "b"(host) : "memory");
}

inline void storeFenced32(uint64_t host, uint32_t value)
{
    __asm__ volatile("lwsync\n\tstw %0,0(%1)" : : "r"(value), "b"(host) : "memory");
}

// --- Page-map accessors: no barrier, byte order converted. ---

inline uint8_t loadMapped8(SubjectAddress address)
{
    return *reinterpret_cast<volatile uint8_t*>(mappedHostAddress(address));
}

inline uint16_t loadMappedLE16(SubjectAddress address)
{
    uint32_t value;
    __asm__ volatile("lhbrx %0,0,%1" : "=r"(value) : "r"(mappedHostAddress(address)) : "memory");
    return static_cast<uint16_t>(value);
}

inline uint32_t loadMappedLE32(SubjectAddress address)
{
    uint32_t value;
    __asm__ volatile("lwbrx %0,0,%1" : "=r"(value) : "r"(mappedHostAddress(address)) : "memory");
    return value;
}

// Two 32-bit little-endian loads; the word at the lower address is the low half.
inline uint64_t loadMappedLE64(SubjectAddress address)
{
    uint64_t low = loadMappedLE32(address);
    uint64_t high = loadMappedLE32(address + 4);
    return low | (high << 32);
}

inline void storeMapped8(SubjectAddress address, uint8_t value)
{
    *reinterpret_cast<volatile uint8_t*>(mappedHostAddress(address)) = value;
}

inline void storeMappedLE16(SubjectAddress address, uint16_t value)
{
    __asm__ volatile("sthbrx %0,0,%1" : : "r"(value), "r"(mappedHostAddress(address)) : "memory");
}

inline void storeMappedLE32(SubjectAddress address, uint32_t value)
{
    __asm__ volatile("stwbrx %0,0,%1" : : "r"(value), "r"(mappedHostAddress(address)) : "memory");
}

// One 64-bit store of the byte-reversed value.
inline void storeMappedLE64(SubjectAddress address, uint64_t value)
{
    *reinterpret_cast<volatile uint64_t*>(mappedHostAddress(address)) = __builtin_bswap64(value);
}

// CMPXCHG8B: writes `newValue` when memory holds `expected`, otherwise writes the old value
// back (x86 always writes its destination). *oldValue receives what memory held.
bool compareExchangeMappedLE64(SubjectAddress address, uint64_t expected, uint64_t newValue,
                               uint64_t* oldValue);

#endif
