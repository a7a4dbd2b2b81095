// Subject accessors of the process environment: little-endian and raw forms, page ends split
// onto pages of different ranges, and the direct path that never reads the page map.
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include "SplitPages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace {

class SubjectMemoryAccessors : public SplitPages {};

// With back from 1 to 3 the word is cut 1+3, 2+2 and 3+1 bytes across the page end. With back 4 it
// ends exactly at the boundary, so that pass covers the unsplit word.
TEST_F(SubjectMemoryAccessors, WordsAtPageEndsReadBackAndLieOnTheirPages)
{
    for (uint32_t back = 1; back <= 4; ++back) {
        SubjectAddress at = pageEnd() - back;
        storeSubjectU32(at, 0x44332211);
        // Checking the host bytes one by one proves the layout apart from the load: 0x44332211
        // must put 0x11 at the lowest address, and the bytes past the boundary must sit on the
        // second page.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(0x11 * (i + 1), *hostByte(at + i)) << "back " << back << " byte " << i;
        EXPECT_EQ(0x44332211u, loadSubjectU32(at)) << back;
    }
}

TEST_F(SubjectMemoryAccessors, RawFormsKeepMemoryOrder)
{
    // Back 8 keeps the word wholly on the first page, beside the three ways of splitting it.
    for (uint32_t back : {1u, 2u, 3u, 8u}) {
        SubjectAddress at = pageEnd() - back;
        for (uint32_t i = 0; i < 4; ++i)
            *hostByte(at + i) = uint8_t(i + 1);
        // Bytes 01 02 03 04 read raw give 0x01020304, first byte highest. The little-endian load
        // of the same bytes gives 0x04030201.
        EXPECT_EQ(0x01020304u, loadSubjectU32Raw(at)) << back;
        EXPECT_EQ(0x04030201u, loadSubjectU32(at)) << back;
        storeSubjectU32Raw(at, 0xA0B0C0D0);
        EXPECT_EQ(0xA0, *hostByte(at));
        EXPECT_EQ(0xD0, *hostByte(at + 3));
    }
}

TEST_F(SubjectMemoryAccessors, HalfwordsSplitOnlyAtTheLastByte)
{
    *hostByte(pageEnd() - 1) = 0x12;
    *hostByte(pageEnd()) = 0x34;
    EXPECT_EQ(0x1234, loadSubjectU16Raw(pageEnd() - 1));
    storeSubjectU16Raw(pageEnd() - 1, 0xABCD);
    EXPECT_EQ(0xAB, *hostByte(pageEnd() - 1));
    EXPECT_EQ(0xCD, *hostByte(pageEnd()));
    // Two bytes before the end the halfword fits on the first page, and its second byte replaces
    // the 0xAB stored there above.
    storeSubjectU16Raw(pageEnd() - 2, 0x5678);
    EXPECT_EQ(0x5678, loadSubjectU16Raw(pageEnd() - 2));
    EXPECT_EQ(0x56, *hostByte(pageEnd() - 2));
}

TEST(SubjectMemoryAccessorsDirect, DirectAccessNeverReadsThePageMap)
{
    // A page with no page-map entry: only the direct path can reach it.
    const uint32_t page = 0x06000000;
    const uint32_t size = MultiRangePosixMemoryMapper::hostPageSize();
    void* host = mmap(reinterpret_cast<void*>(uint64_t(page)), size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Without the exact address the test must stop here, before the global flag is changed.
    ASSERT_EQ(reinterpret_cast<void*>(uint64_t(page)), host);
    // The flag is global, so the old value is put back at the end for the tests that follow in
    // this process.
    const uint8_t saved = directSubjectAccess;
    directSubjectAccess = 1;
    storeSubjectU32(page + 6, 0x0A0B0C0D);
    EXPECT_EQ(0x0A0B0C0Du, loadSubjectU32(page + 6));
    EXPECT_EQ(0x0D, static_cast<uint8_t*>(host)[6]);
    EXPECT_EQ(0x0A, static_cast<uint8_t*>(host)[9]);
    directSubjectAccess = saved;
    munmap(host, size);
}

} // namespace
