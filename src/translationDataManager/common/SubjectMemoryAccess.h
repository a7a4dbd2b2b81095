// Smallest subject-memory accessors: little-endian loads and stores through the page-range table
// or at a host address, fenced forms, and the 64-bit compare-exchange of CMPXCHG8B.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTMEMORYACCESS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTMEMORYACCESS_H

#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>


// None of these split: the caller keeps each access within one page.

// Host address of a subject address through the page-range table.
inline uint64_t mappedHostAddress(SubjectAddress address)
{
    const SubjectAddress page = static_cast<SubjectAddress>(
        address & MultiRangePosixMemoryMapper::hostPageMask());
    return MultiRangePosixMemoryMapper::hostAddressIn(
        MultiRangePosixMemoryMapper::getPageRange(page), address);
}

// --- Fenced accessors at a host address: isync after loads, lwsync before stores. The access
// goes through r0, which holds the host address: a fault on a page that lives in another window
// is repaired by pointing r0 there and running the access again. ---

uint8_t loadSubjectLE8(uint64_t host);
uint16_t loadSubjectLE16(uint64_t host);
uint32_t loadSubjectLE32(uint64_t host);
uint64_t loadFenced64(uint64_t host);
uint16_t loadFenced16(uint64_t host);
uint32_t loadFenced32(uint64_t host);
void storeSubjectLE8(uint64_t host, uint8_t value);
void storeSubjectLE16(uint64_t host, uint16_t value);
void storeSubjectLE32(uint64_t host, uint32_t value);
void storeFenced64(uint64_t host, uint64_t value);
void storeFenced16(uint64_t host, uint16_t value);
void storeFenced32(uint64_t host, uint32_t value);

inline uint64_t loadSubjectLE64(uint64_t host)
{
    return __builtin_bswap64(loadFenced64(host));
}

inline void storeSubjectLE64(uint64_t host, uint64_t value)
{
    storeFenced64(host, __builtin_bswap64(value));
}

inline uint8_t loadFenced8(uint64_t host)
{
    return loadSubjectLE8(host);
}

inline void storeFenced8(uint64_t host, uint8_t value)
{
    storeSubjectLE8(host, value);
}

// --- Page-map accessors: no barrier, byte order converted. ---

uint8_t loadMappedAt8(uint64_t host);
uint16_t loadMappedAtLE16(uint64_t host);
uint32_t loadMappedAtLE32(uint64_t host);
void storeMappedAt8(uint64_t host, uint8_t value);
void storeMappedAtLE16(uint64_t host, uint16_t value);
void storeMappedAtLE32(uint64_t host, uint32_t value);
void storeMappedAt64(uint64_t host, uint64_t value);

inline uint8_t loadMapped8(SubjectAddress address)
{
    return loadMappedAt8(mappedHostAddress(address));
}

inline uint16_t loadMappedLE16(SubjectAddress address)
{
    return loadMappedAtLE16(mappedHostAddress(address));
}

inline uint32_t loadMappedLE32(SubjectAddress address)
{
    return loadMappedAtLE32(mappedHostAddress(address));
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
    storeMappedAt8(mappedHostAddress(address), value);
}

inline void storeMappedLE16(SubjectAddress address, uint16_t value)
{
    storeMappedAtLE16(mappedHostAddress(address), value);
}

inline void storeMappedLE32(SubjectAddress address, uint32_t value)
{
    storeMappedAtLE32(mappedHostAddress(address), value);
}

// One 64-bit store of the byte-reversed value.
inline void storeMappedLE64(SubjectAddress address, uint64_t value)
{
    storeMappedAt64(mappedHostAddress(address), __builtin_bswap64(value));
}

// The 4-aligned word at `host` stored back unchanged, indivisibly, at fault sites: tries a page
// for writing without changing it (page-mapped and fenced forms).
void touchMappedWordAt(uint64_t host);
void touchFencedWordAt(uint64_t host);

// CMPXCHG8B: writes `newValue` when memory holds `expected`, otherwise writes the old value
// back (x86 always writes its destination). *oldValue receives what memory held.
bool compareExchangeMappedLE64(SubjectAddress address, uint64_t expected, uint64_t newValue,
                               uint64_t* oldValue);

// Enters every load and store of these accessors in the known-fault-site table (page-mapped
// ones as kind 0, fenced ones as kind 9). False when the table could not take them all.
bool registerSubjectAccessSites();

#endif
