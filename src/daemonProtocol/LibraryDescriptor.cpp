// Library descriptors: key text, request form, copies and the modes noted into them.
#include "daemonProtocol/LibraryDescriptor.h"

#include "utility/pools/PoolErrors.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Both sources stay null until setDescriptorModeSources runs; while one is null, its note method
// leaves the descriptor's field as it was.
DescriptorModeSource preciseCodeSource = nullptr;
DescriptorModeSource memoryConsistencySource = nullptr;

// The request form copies the descriptor up to the lower half of its flags word.
constexpr size_t kCopiedBytes = 84;
// The value starts at 88 although the copy ends at 84; from() leaves the four bytes between them
// zero.
constexpr size_t kValueOffset = 88;
constexpr size_t kUidOffset = 96;

} // namespace

char* LibraryDescriptor::makeKey() const
{
    char* key = new char[kKeyBufferSize];
    // Minimum widths keep the numeric fields in fixed columns. The version has no fixed width, so
    // "v" and "t" delimit it: both flags set and version 7 give "11v7t" before the change stamp.
    // The size enters with its low 32 bits only, and cacheable, identityFlags and the two code
    // modes are not part of the key. Changing the format changes the name under which a cache is
    // found.
    snprintf(key, kKeyBufferSize, "%16.16llx%16.16lx%16.16lx%16.16lx%16p%16.16x%1.1d%1.1dv%dt%16.16llx",
             static_cast<unsigned long long>(device), static_cast<unsigned long>(inode),
             static_cast<unsigned long>(modificationTime[0]),
             static_cast<unsigned long>(fileOffset),
             reinterpret_cast<void*>(static_cast<uintptr_t>(loadAddr)),
             static_cast<unsigned>(size & 0xffffffffu), requiresAllocation() ? 1 : 0,
             requiresFixedAddress() ? 1 : 0, static_cast<int>(version),
             static_cast<unsigned long long>(modificationTime[1]));
    return key;
}

uint64_t LibraryDescriptor::modificationSeconds(const struct stat& status)
{
    return static_cast<uint64_t>(status.st_mtim.tv_sec);
}

// Change time in nanoseconds, XORed with the scaled modification nanoseconds. The multiplier is
// odd, so different nanosecond counts give different products even after wrapping at 64 bits. With
// a change time of 5 s and 7 ns and zero modification nanoseconds, the stamp is 5000000007.
uint64_t LibraryDescriptor::changeStamp(const struct stat& status)
{
    const uint64_t changed = static_cast<uint64_t>(status.st_ctim.tv_sec) * 1000000000u +
                             static_cast<uint64_t>(status.st_ctim.tv_nsec);
    return changed ^ (static_cast<uint64_t>(status.st_mtim.tv_nsec) * 0x9E3779B97F4A7C15ull);
}

void LibraryDescriptor::notePreciseCodeMode()
{
    if (preciseCodeSource != nullptr)
        preciseCode = preciseCodeSource();
}

void LibraryDescriptor::noteMemoryConsistencyMode()
{
    if (memoryConsistencySource != nullptr)
        memoryConsistentCode = memoryConsistencySource();
}

// Plain globals without locking: install the sources before other threads note modes. Passing null
// turns noting off again.
void setDescriptorModeSources(DescriptorModeSource preciseCode,
                              DescriptorModeSource memoryConsistentCode)
{
    preciseCodeSource = preciseCode;
    memoryConsistencySource = memoryConsistentCode;
}

// The copy is raw malloc memory filled by memcpy, so it goes back through release(), not delete.
LibraryDescriptor* LibraryDescriptor::copyOf(const LibraryDescriptor* source)
{
    if (source == nullptr)
        return nullptr;
    LibraryDescriptor* copy = static_cast<LibraryDescriptor*>(malloc(sizeof(LibraryDescriptor)));
    if (copy == nullptr)
        reportPoolExhausted();
    memcpy(copy, source, sizeof(LibraryDescriptor));
    return copy;
}

LibraryDescriptor* LibraryDescriptor::copyOf(const LibraryDescriptor* source, uint8_t cacheable)
{
    LibraryDescriptor* copy = copyOf(source);
    if (copy != nullptr)
        copy->cacheable = cacheable;
    return copy;
}

// Takes null as well, as free() does, so the result of copying a null source can be released
// unchecked.
void LibraryDescriptor::release(LibraryDescriptor* descriptor)
{
    free(descriptor);
}

LibraryDescriptorWire LibraryDescriptorWire::from(const LibraryDescriptor& descriptor,
                                                  uint64_t value)
{
    LibraryDescriptorWire wire;
    memset(wire.bytes, 0, sizeof wire.bytes);
    // On the big-endian host, bytes 80 to 83 are the upper half of flags, which holds bits 63 and
    // 62. Both requirement flags therefore survive the cut.
    memcpy(wire.bytes, &descriptor, kCopiedBytes);
    memcpy(wire.bytes + kValueOffset, &value, sizeof value);
    return wire;
}

LibraryDescriptor LibraryDescriptorWire::descriptor() const
{
    LibraryDescriptor descriptor;
    // Only 84 bytes are copied next; without the clearing, the lower half of flags would be
    // indeterminate.
    memset(&descriptor, 0, sizeof descriptor);
    memcpy(&descriptor, bytes, kCopiedBytes);
    return descriptor;
}

uint64_t LibraryDescriptorWire::value() const
{
    uint64_t value;
    memcpy(&value, bytes + kValueOffset, sizeof value);
    return value;
}

// Reads 0 until setUid has run, because from() clears the word.
uint32_t LibraryDescriptorWire::uid() const
{
    uint32_t uid;
    memcpy(&uid, bytes + kUidOffset, sizeof uid);
    return uid;
}

// Writes bytes 96 to 99 only, leaving the descriptor part and the value at 88 to 95 intact.
void LibraryDescriptorWire::setUid(uint32_t uid)
{
    memcpy(bytes + kUidOffset, &uid, sizeof uid);
}
