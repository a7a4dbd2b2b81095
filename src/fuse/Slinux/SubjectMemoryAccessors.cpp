// Page-splitting subject accessors: each page of an access is translated on its own.
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

namespace {

// (a + n) mod P: an access of n bytes crosses a page exactly when this lies in 1 .. n - 1.
uint32_t endOffset(SubjectAddress address, uint32_t size)
{
    return (address + size) & (MultiRangePosixMemoryMapper::hostPageSize() - 1);
}

bool crossesPage(SubjectAddress address, uint32_t size)
{
    uint32_t end = endOffset(address, size);
    return end >= 1 && end < size;
}

} // namespace

uint16_t loadSubjectU16Raw(SubjectAddress address)
{
    if (endOffset(address, 2) == 1) {
        uint16_t first = loadFenced8(mappedHostAddress(address));
        uint16_t second = loadFenced8(mappedHostAddress(address + 1));
        return uint16_t(first << 8 | second);
    }
    return loadFenced16(mappedHostAddress(address));
}

void storeSubjectU16Raw(SubjectAddress address, uint16_t value)
{
    if (endOffset(address, 2) == 1) {
        storeFenced8(mappedHostAddress(address), uint8_t(value >> 8));
        storeFenced8(mappedHostAddress(address + 1), uint8_t(value));
        return;
    }
    storeFenced16(mappedHostAddress(address), value);
}

uint32_t loadSubjectU32Raw(SubjectAddress address)
{
    if (crossesPage(address, 4))
        return uint32_t(loadSubjectU16Raw(address)) << 16 | loadSubjectU16Raw(address + 2);
    return loadFenced32(mappedHostAddress(address));
}

void storeSubjectU32Raw(SubjectAddress address, uint32_t value)
{
    if (crossesPage(address, 4)) {
        storeSubjectU16Raw(address, uint16_t(value >> 16));
        storeSubjectU16Raw(address + 2, uint16_t(value));
        return;
    }
    storeFenced32(mappedHostAddress(address), value);
}

uint32_t loadSubjectU32(SubjectAddress address)
{
    if (directSubjectAccess)
        return loadSubjectLE32(address);
    return reverseBytes(loadSubjectU32Raw(address));
}

void storeSubjectU32(SubjectAddress address, uint32_t value)
{
    if (directSubjectAccess) {
        storeSubjectLE32(address, value);
        return;
    }
    storeSubjectU32Raw(address, reverseBytes(value));
}

uint8_t loadSubjectU8(SubjectAddress address)
{
    if (directSubjectAccess)
        return loadSubjectLE8(address);
    return loadFenced8(mappedHostAddress(address));
}

void storeSubjectU8(SubjectAddress address, uint8_t value)
{
    if (directSubjectAccess)
        storeSubjectLE8(address, value);
    else
        storeFenced8(mappedHostAddress(address), value);
}
