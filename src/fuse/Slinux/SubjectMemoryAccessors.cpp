// Page-splitting subject accessors: each page of an access is translated on its own.
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <string.h>

namespace {

// (a + n) mod P: an access of n bytes crosses a page exactly when this lies in 1 .. n - 1.
uint32_t endOffset(SubjectAddress address, uint32_t size)
{
    // The mask gives the remainder only because the host page size is a power of two. With
    // 4096-byte pages, two bytes at 0xFFF end at 0x1001, which leaves 1.
    return (address + size) & (MultiRangePosixMemoryMapper::hostPageSize() - 1);
}

bool crossesPage(SubjectAddress address, uint32_t size)
{
    uint32_t end = endOffset(address, size);
    // An end of 0 means the access stops exactly at the page boundary, so it still lies in one
    // page. With 4096-byte pages, four bytes at 0xFFC give 0 and stay whole, while four at 0xFFE
    // give 2 and are split.
    return end >= 1 && end < size;
}

} // namespace

uint16_t loadSubjectU16Raw(SubjectAddress address)
{
    // Two bytes can straddle a page only with one byte on each side, so the single value 1 is the
    // whole test.
    if (endOffset(address, 2) == 1) {
        uint16_t first = loadFenced8(mappedHostAddress(address));
        uint16_t second = loadFenced8(mappedHostAddress(address + 1));
        // The byte at the lower address becomes the high half, the same order the unsplit 16-bit
        // load yields. The 32-bit raw load relies on both paths agreeing.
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
    // Each half repeats the page test for itself. With 4096-byte pages, a load at 0xFFE becomes
    // two whole halves, while one at 0xFFF has its first half split again into single bytes.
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
    // In direct mode the subject address is used as it stands, with neither translation nor page
    // split.
    if (directSubjectAccess)
        return loadSubjectLE32(address);
    // Raw loads put the lowest address in the top byte, so subject bytes 78 56 34 12 arrive as
    // 0x78563412 and are reversed to 0x12345678.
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

void storeSubjectU16(SubjectAddress address, uint16_t value)
{
    if (directSubjectAccess) {
        storeSubjectLE16(address, value);
        return;
    }
    // This path places the bytes in little-endian order itself, low byte at the lower address, so
    // the value must not be reversed beforehand as the 32-bit store does.
    if (endOffset(address, 2) == 1) {
        storeFenced8(mappedHostAddress(address), uint8_t(value));
        storeFenced8(mappedHostAddress(address + 1), uint8_t(value >> 8));
        return;
    }
    storeSubjectLE16(mappedHostAddress(address), value);
}

namespace {

uint16_t loadMappedU16(SubjectAddress address)
{
    if (endOffset(address, 2) == 1) {
        uint16_t low = loadFenced8(mappedHostAddress(address));
        uint16_t high = loadFenced8(mappedHostAddress(address + 1));
        return uint16_t(low | high << 8);
    }
    return loadSubjectLE16(mappedHostAddress(address));
}

} // namespace

uint16_t loadSubjectU16(SubjectAddress address)
{
    if (directSubjectAccess)
        return loadSubjectLE16(address);
    return loadMappedU16(address);
}

// The result is sign-extended to 64 bits on all three paths through the int32_t cast: subject word
// 0xFFFFFFFF returns -1, not 4294967295.
int64_t loadSubjectS32(SubjectAddress address)
{
    if (directSubjectAccess)
        return int32_t(loadSubjectLE32(address));
    if (crossesPage(address, 4)) {
        uint32_t low = loadMappedU16(address);
        uint32_t high = loadMappedU16(address + 2);
        return int32_t(low | high << 16);
    }
    return int32_t(loadSubjectLE32(mappedHostAddress(address)));
}

SubjectCopySplit splitSubjectCopy(SubjectAddress address, uint32_t count)
{
    SubjectCopySplit split;
    // Bytes needed to reach the next 4-byte boundary; the outer mask turns 4 into 0 for an aligned
    // address. Address 0x1003 with count 10 gives one head byte, two words and one tail byte.
    split.headBytes = (4 - (address & 3)) & 3;
    // A short copy may end before the boundary: two bytes at 0x1001 would want a head of 3, so it
    // is cut to 2, and the subtractions below cannot wrap.
    if (split.headBytes > count)
        split.headBytes = count;
    split.words = (count - split.headBytes) / 4;
    split.tailBytes = (count - split.headBytes) % 4;
    return split;
}

namespace {

// A fenced access that faulted (noted, and skipped) since `before`: the copy ends there.
bool faultedSince(uint32_t before)
{
    return SyscallCopyFaults::count() != before;
}

} // namespace

// Returns how many bytes were copied before the first fault, or count if there was none. The
// unfenced route gets this by subtracting the uncopied remainder that the checked copy reports.
uint32_t copyTargetToSubjectCounted(const void* source, SubjectAddress destination,
                                    uint32_t count)
{
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (!memoryConsistencyActive)
        return count - uint32_t(copyBytesChecked(reinterpret_cast<void*>(uintptr_t(destination)),
                                                 from, count));
    // The snapshot must precede the first access, since faults are detected only as a change from
    // it.
    const uint32_t before = SyscallCopyFaults::count();
    const SubjectCopySplit split = splitSubjectCopy(destination, count);
    SubjectAddress to = destination;
    for (uint32_t i = 0; i < split.headBytes; ++i, ++to, ++from) {
        storeFenced8(mappedHostAddress(to), *from);
        if (faultedSince(before))
            return to - destination;
    }
    for (uint32_t i = 0; i < split.words; ++i, to += 4, from += 4) {
        uint32_t word;
        memcpy(&word, from, 4);  // as it lies: memory order on both sides
        // The head loop has aligned the destination, so a word cannot straddle a page and one
        // translation covers it.
        storeFenced32(mappedHostAddress(to), word);
        // The test runs before the loop advances, so a faulting word adds nothing to the result.
        // With one head byte and a fault in the second word, the result is 5.
        if (faultedSince(before))
            return to - destination;
    }
    for (uint32_t i = 0; i < split.tailBytes; ++i, ++to, ++from) {
        storeFenced8(mappedHostAddress(to), *from);
        if (faultedSince(before))
            return to - destination;
    }
    return count;
}

uint32_t copySubjectToTargetCounted(SubjectAddress source, void* destination, uint32_t count)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    if (!memoryConsistencyActive)
        return count - uint32_t(copyBytesChecked(
                           to, reinterpret_cast<const void*>(uintptr_t(source)), count));
    const uint32_t before = SyscallCopyFaults::count();
    const SubjectCopySplit split = splitSubjectCopy(source, count);
    SubjectAddress from = source;
    for (uint32_t i = 0; i < split.headBytes; ++i, ++from) {
        *to++ = loadFenced8(mappedHostAddress(from));
        // The byte from a faulting load has already been put in the buffer but is not counted, so
        // callers may use only as many bytes as the result says.
        if (faultedSince(before))
            return from - source;
    }
    for (uint32_t i = 0; i < split.words; ++i, from += 4, to += 4) {
        uint32_t word = loadFenced32(mappedHostAddress(from));
        // Tested before the memcpy, so a faulting word leaves its four buffer bytes untouched.
        if (faultedSince(before))
            return from - source;
        memcpy(to, &word, 4);
    }
    for (uint32_t i = 0; i < split.tailBytes; ++i, ++from) {
        *to++ = loadFenced8(mappedHostAddress(from));
        if (faultedSince(before))
            return from - source;
    }
    return count;
}

// False means the copy stopped early; bytes stored before the fault stay in subject memory. Use
// the counted form when the length reached matters.
bool copyTargetToSubject(const void* source, SubjectAddress destination, uint32_t count)
{
    return copyTargetToSubjectCounted(source, destination, count) == count;
}

bool copySubjectToTarget(SubjectAddress source, void* destination, uint32_t count)
{
    return copySubjectToTargetCounted(source, destination, count) == count;
}
