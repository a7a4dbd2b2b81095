// Library descriptors and cache headers: key text, request form, headers of this process and
// which stored headers fit it.
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

// Fields have distinct values so that a swapped pair shows in the key text. The memset also clears
// bytes no field sets, which the byte comparisons below rely on.
LibraryDescriptor sampleLibrary()
{
    LibraryDescriptor d;
    memset(&d, 0, sizeof d);
    d.device = 0x801;
    d.inode = 0x1234;
    d.modificationTime[0] = 0x5f5e1000;
    d.modificationTime[1] = 7;
    d.fileOffset = 0x2000;
    d.loadAddr = 0x40000000;
    d.size = 0x1000;
    d.version = 3;
    d.setRequiresAllocation(true);
    return d;
}

// Numbers take 16 hex digits each, except the load address, which is padded with blanks to 16
// characters including its 0x. Then come the allocation and fixed-address flags as one digit each,
// the version in decimal after v, and the second time word after t.
TEST(LibraryDescriptorRecord, KeyTextNamesEveryFieldInItsWidth)
{
    LibraryDescriptor d = sampleLibrary();
    char* key = d.makeKey();
    EXPECT_STREQ("0000000000000801"
                 "0000000000001234"
                 "000000005f5e1000"
                 "0000000000002000"
                 "      0x40000000"
                 "0000000000001000"
                 "1"
                 "0"
                 "v3"
                 "t0000000000000007",
                 key);
    // makeKey hands over a new array, which the caller frees with delete[].
    delete[] key;
    // The version is printed as a signed number, so 0x80000000 becomes -2147483648, the longest
    // text 32 bits can give. Together with sixteen f digits it tests that the buffer is large
    // enough.
    d.version = 0x80000000u;
    d.modificationTime[1] = ~uint64_t(0);
    key = d.makeKey();
    const std::string widest = "10v-2147483648tffffffffffffffff";
    EXPECT_EQ(widest, std::string(key).substr(std::string(key).size() - widest.size()))
        << "the widest version and time stamp are kept whole";
    delete[] key;
}

// The flags word starts at byte 80 of the descriptor and is stored most significant byte first.
// Allocation is 0x80 and fixed address 0x40, together 0xC0, and clearing one must leave the other.
TEST(LibraryDescriptorRecord, FlagBitsAreTheTopTwoOfTheFlagsWord)
{
    LibraryDescriptor d;
    memset(&d, 0, sizeof d);
    d.setRequiresAllocation(true);
    EXPECT_EQ(0x80u, reinterpret_cast<const uint8_t*>(&d)[80]) << "bit 63 is the first byte's top";
    d.setRequiresFixedAddress(true);
    EXPECT_EQ(0xC0u, reinterpret_cast<const uint8_t*>(&d)[80]);
    d.setRequiresAllocation(false);
    EXPECT_EQ(0x40u, reinterpret_cast<const uint8_t*>(&d)[80]);
}

// The form has 104 bytes: 84 from the descriptor, four zeros, the value in bytes 88 to 95 and
// eight more zeros.
TEST(LibraryDescriptorRecord, RequestFormCopiesUpToTheFlagsUpperHalfAndAddsTheValue)
{
    LibraryDescriptor d = sampleLibrary();
    // Fills the lower half of the flags word, which is otherwise zero. Without this the check of
    // bytes 84 to 87 would pass even if they were copied.
    d.flags |= 0x12345678u;
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, 0x1122334455667788ull);
    EXPECT_EQ(0, memcmp(wire.bytes, &d, 84));
    for (int i = 84; i < 88; i++)
        EXPECT_EQ(0, wire.bytes[i]) << "the flags word's lower half is not copied";
    EXPECT_EQ(0x11, wire.bytes[88]) << "big-endian value at 88";
    EXPECT_EQ(0x1122334455667788ull, wire.value());
    for (int i = 96; i < 104; i++)
        EXPECT_EQ(0, wire.bytes[i]);
    EXPECT_TRUE(wire.descriptor().requiresAllocation());
}

// Modes 0, 1 and 2 all give the code 0, so caches made under any of them count as the same when
// headers are compared; 3 and 4 keep their own code.
TEST(CacheHeader, ConsistencyModesOneAndTwoAreWrittenAsZero)
{
    const uint32_t saved = memoryConsistencyMode;
    const struct {
        uint32_t mode;
        uint32_t written;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 3}, {4, 4}};
    LibraryDescriptor d = sampleLibrary();
    for (const auto& c : cases) {
        memoryConsistencyMode = c.mode;
        SbcHeader h;
        SbcRepository::buildHeader(nullptr, &d, &h);
        EXPECT_EQ(c.written, h.memoryConsistentCode) << "mode " << c.mode;
    }
    // The mode is a global of the process and later tests build headers from it as well.
    memoryConsistencyMode = saved;
}

// The type is 1 when the library requires allocation, 2 when it does not and 0 when there is no
// descriptor at all. With a descriptor, its raw bytes serve as the resources id.
TEST(CacheHeader, ResourcesTypeFollowsTheDescriptor)
{
    LibraryDescriptor d = sampleLibrary();
    SbcHeader h;
    SbcRepository::buildHeader(nullptr, &d, &h);
    EXPECT_EQ(1u, h.resourcesType);
    EXPECT_EQ(0, memcmp(h.resourcesId, &d, sizeof d));
    d.setRequiresAllocation(false);
    SbcRepository::buildHeader(nullptr, &d, &h);
    EXPECT_EQ(2u, h.resourcesType);
    SbcRepository::buildHeader(nullptr, nullptr, &h);
    EXPECT_EQ(0u, h.resourcesType);
    EXPECT_EQ(0u, h.version);
    EXPECT_NE('\0', h.vellocVersionString[0]);
    // The build text sits in a field of 512 bytes whose last byte stays zero.
    EXPECT_EQ('\0', h.vellocVersionString[511]);
}

// Each case changes a freshly built header in one respect. Block count and version may differ, as
// they describe the cache and not the build. The build text is compared over its whole field, so a
// changed last byte is enough to refuse it.
TEST(CacheHeader, OnlyHeadersOfThisBuildAndItsModesAreCompatible)
{
    LibraryDescriptor d = sampleLibrary();
    const struct {
        const char* what;
        void (*change)(SbcHeader& h);
        bool compatible;
    } cases[] = {
        {"as built", [](SbcHeader&) {}, true},
        {"more blocks elsewhere", [](SbcHeader& h) { h.blockCount = 999; h.version = 8; }, true},
        {"another build", [](SbcHeader& h) { h.vellocVersionString[0] ^= 1; }, false},
        {"a difference past the text's end", [](SbcHeader& h) { h.vellocVersionString[511] = 'x'; },
         false},
        {"another precise code", [](SbcHeader& h) { h.preciseCode ^= 1; }, false},
        {"another consistency mode", [](SbcHeader& h) { h.memoryConsistentCode = 3; }, false},
        {"another resources type", [](SbcHeader& h) { h.resourcesType = 2; }, false},
    };
    for (const auto& c : cases) {
        SbcHeader h;
        SbcRepository::buildHeader(nullptr, &d, &h);
        c.change(h);
        EXPECT_EQ(c.compatible, SbcRepository::isCompatible(h, d)) << c.what;
    }
}

} // namespace
