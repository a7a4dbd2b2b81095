// Little-endian subject accessors: byte-reversed forms, fenced host-order forms, accessors
// through the page-range table and the CMPXCHG8B compare-exchange.
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

namespace {

// Checks memory accessors against byte arrays whose layout is written out by hand, so a wrong byte
// order shows up as a wrong number. The first tests pass host addresses of local buffers straight
// to the accessors. The mapped tests share a fixture that maps one page in a chosen range and
// registers it, and then use subject addresses alone. The last tests change global layout
// settings, run the initialiser again and put the settings back.
typedef MultiRangePosixMemoryMapper Mapper;

uint64_t hostOf(const void* p)
{
    return reinterpret_cast<uint64_t>(p);
}

TEST(SubjectMemoryAccess, LittleEndianLoadsReverseEverySize)
{
    // The buffer is aligned to 8 so that the 64-bit loads are naturally aligned. Read low byte
    // first, the eight bytes give 9A BC DE F0 12 34 56 78 from the top down, and the shorter loads
    // take the tail of that number.
    alignas(8) uint8_t bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    EXPECT_EQ(0x78u, loadSubjectLE8(hostOf(bytes)));
    EXPECT_EQ(0x5678u, loadSubjectLE16(hostOf(bytes)));
    EXPECT_EQ(0x12345678u, loadSubjectLE32(hostOf(bytes)));
    EXPECT_EQ(0x9ABCDEF012345678ull, loadSubjectLE64(hostOf(bytes)));
    // The host-order forms see the same bytes big-endian.
    EXPECT_EQ(0x78u, loadFenced8(hostOf(bytes)));
    EXPECT_EQ(0x7856u, loadFenced16(hostOf(bytes)));
    EXPECT_EQ(0x78563412u, loadFenced32(hostOf(bytes)));
    EXPECT_EQ(0x78563412F0DEBC9Aull, loadFenced64(hostOf(bytes)));
}

TEST(SubjectMemoryAccess, LittleEndianStoresLayBytesLowFirst)
{
    struct Case {
        int size;
        uint64_t value;
        uint8_t expected[8];
    };
    const Case cases[] = {
        {1, 0xAB, {0xAB, 0, 0, 0, 0, 0, 0, 0}},
        {2, 0xBEEF, {0xEF, 0xBE, 0, 0, 0, 0, 0, 0}},
        {4, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
        {8, 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        // A fresh zeroed buffer for each case: all eight bytes are compared, so a short store that
        // puts anything non-zero behind its own bytes fails too.
        alignas(8) uint8_t bytes[8] = {};
        switch (c.size) {
        case 1: storeSubjectLE8(hostOf(bytes), static_cast<uint8_t>(c.value)); break;
        case 2: storeSubjectLE16(hostOf(bytes), static_cast<uint16_t>(c.value)); break;
        case 4: storeSubjectLE32(hostOf(bytes), static_cast<uint32_t>(c.value)); break;
        // The remaining case is size 8, which needs no narrowing of the value.
        default: storeSubjectLE64(hostOf(bytes), c.value); break;
        }
        EXPECT_EQ(0, memcmp(c.expected, bytes, 8)) << "size " << c.size;
    }
}

TEST(SubjectMemoryAccess, FencedStoresKeepHostOrder)
{
    alignas(8) uint8_t bytes[8] = {};
    storeFenced16(hostOf(bytes), 0x1122);
    // Offset 4 leaves bytes 2 and 3 untouched, and the zeros expected there show that the 16-bit
    // store stayed within two bytes.
    storeFenced32(hostOf(bytes) + 4, 0x33445566);
    const uint8_t expected[8] = {0x11, 0x22, 0, 0, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(0, memcmp(expected, bytes, 8));
    storeFenced64(hostOf(bytes), 0x0102030405060708ull);
    EXPECT_EQ(0x0102030405060708ull, loadFenced64(hostOf(bytes)));
    // Byte 0 held 0x01, the top byte of the 64-bit value stored before, so 0xEE can only come from
    // this store.
    storeFenced8(hostOf(bytes), 0xEE);
    EXPECT_EQ(0xEE, bytes[0]);
}

// A subject page held in range 3: its data lies at subject address + 3 << 32.
class MappedAccess : public ::testing::Test {
protected:
    static constexpr SubjectAddress kPage = 0x02000000;
    static constexpr uint32_t kRange = 3;

    void SetUp() override
    {
        // MAP_FIXED_NOREPLACE refuses an address that is already occupied instead of replacing
        // what is mapped there. A kernel that doesn't know the flag treats the address as a hint
        // and may map elsewhere, which the comparison below also catches.
        host_ = mmap(reinterpret_cast<void*>(Mapper::hostAddressIn(kRange, kPage)), 4096,
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                     -1, 0);
        ASSERT_EQ(reinterpret_cast<void*>(Mapper::hostAddressIn(kRange, kPage)), host_);
        // Registering comes after the mapping, so the table gets an entry for memory that exists.
        // The mapped accessors receive no range argument, so they depend on this entry to reach
        // range 3.
        Mapper::clearAndUpdatePageMapRegion(nullptr, kPage, 4096, PROT_READ | PROT_WRITE, kRange);
    }

    void TearDown() override
    {
        // The table entry goes before the memory does, so the table is not left naming an unmapped
        // page.
        Mapper::clearPageRanges(kPage, 4096);
        munmap(host_, 4096);
    }

    uint8_t* bytes() { return static_cast<uint8_t*>(host_); }

    void* host_ = nullptr;
};

TEST_F(MappedAccess, LoadsGoThroughTheRangeOfThePage)
{
    const uint8_t data[8] = {0x78, 0x56, 0x34, 0x12, 0x21, 0x43, 0x65, 0x87};
    memcpy(bytes() + 16, data, sizeof data);
    EXPECT_EQ(0x78u, loadMapped8(kPage + 16));
    EXPECT_EQ(0x5678u, loadMappedLE16(kPage + 16));
    EXPECT_EQ(0x12345678u, loadMappedLE32(kPage + 16));
    // The word at the lower address is the low half.
    EXPECT_EQ(0x8765432112345678ull, loadMappedLE64(kPage + 16));
}

TEST_F(MappedAccess, StoresGoThroughTheRangeOfThePage)
{
    // The stores sit side by side at offsets 1, 2, 4 and 8, each aligned to its own size. Byte 0
    // is not written and is expected to keep the zero of a fresh anonymous page.
    storeMapped8(kPage + 1, 0x5A);
    storeMappedLE16(kPage + 2, 0xBEEF);
    storeMappedLE32(kPage + 4, 0x12345678);
    storeMappedLE64(kPage + 8, 0x0102030405060708ull);
    const uint8_t expected[16] = {0, 0x5A, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12,
                                  8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(expected, bytes(), sizeof expected));
}

TEST_F(MappedAccess, CompareExchangeWritesOnlyOnAMatch)
{
    storeMappedLE64(kPage + 64, 0x1111222233334444ull);
    // Starts at a value different from the stored one, so the check on old proves that the call
    // wrote it.
    uint64_t old = 0;
    EXPECT_TRUE(compareExchangeMappedLE64(kPage + 64, 0x1111222233334444ull,
                                          0xAAAABBBBCCCCDDDDull, &old));
    EXPECT_EQ(0x1111222233334444ull, old);
    EXPECT_EQ(0xAAAABBBBCCCCDDDDull, loadMappedLE64(kPage + 64));

    // The expected value 5 does not match, so 6 must not be stored, and old must receive the value
    // found in memory, as CMPXCHG8B hands it back.
    EXPECT_FALSE(compareExchangeMappedLE64(kPage + 64, 5, 6, &old));
    EXPECT_EQ(0xAAAABBBBCCCCDDDDull, old);
    EXPECT_EQ(0xAAAABBBBCCCCDDDDull, loadMappedLE64(kPage + 64));
    // Little-endian in memory.
    EXPECT_EQ(0xDD, bytes()[64]);
}

TEST(TargetMemoryLayout, DirectAccessFollowsTheConsistencyMode)
{
    const uint32_t savedMode = memoryConsistencyMode;
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        memoryConsistencyMode = mode;
        initialiseTargetMemoryLayout(nullptr);
        // Of the modes 0 to 4, mode 3 alone turns direct access off, and mode 0 alone turns
        // consistency off.
        EXPECT_EQ(mode != 3, directSubjectAccess != 0) << "mode " << mode;
        EXPECT_EQ(mode != 0, memoryConsistencyActive != 0) << "mode " << mode;
    }
    memoryConsistencyMode = savedMode;
    // Restoring the mode is not enough: the two flags are derived from it by the initialiser, so
    // it has to run once more for later tests.
    initialiseTargetMemoryLayout(nullptr);
}

TEST(TargetMemoryLayout, ChunkBaseIsRaisedAboveTheWindowsOnly)
{
    const uint64_t saved = memorySourceChunkBase;
    // One below 0x9000000000, so the initialiser must raise it to exactly that limit. The second
    // value, 0x9400000000, already lies above the limit and must stay as it is.
    memorySourceChunkBase = 0x8FFFFFFFFFull;
    initialiseTargetMemoryLayout(nullptr);
    EXPECT_EQ(0x9000000000ull, memorySourceChunkBase);
    memorySourceChunkBase = 0x9400000000ull;
    initialiseTargetMemoryLayout(nullptr);
    EXPECT_EQ(0x9400000000ull, memorySourceChunkBase);
    memorySourceChunkBase = saved;
}

}  // namespace
