// Subject-memory copies, halfword stores and the little-endian loads of the system calls, in
// memory-consistency mode 0 (at the subject address itself) and mode 3 (through the page map,
// on two pages held in different host ranges).
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include "MemoryModes.h"
#include "../machineStart/SplitPages.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

namespace {

// Checks how a subject copy is cut into bytes and words, then what copies, stores and loads leave
// in memory in modes 3 and 0. The arithmetic test touches no memory. PagedCopies works around
// pageEnd(), where one access can touch two host pages, and DirectCopies maps its own page at the
// subject address. Both fixtures choose the mode once their memory is set up and restore it before
// that memory is torn down. Bytes are set or read through host pointers as well, so an error
// shared by a store and a load still shows.
TEST(SubjectCopySplit, BytesUpToTheFirstWordBoundaryThenWordsThenTheTail)
{
    // The head runs to the next multiple of 4, or to the end of the copy if that comes sooner:
    // 0x1003 with 9 bytes gives 4 - 3 = 1 head byte, and the other 8 make two words. In the last
    // case the copy ends at 0xffffffff, so address plus count wraps to 0.
    struct Case {
        uint32_t address, count, head, words, tail;
    } cases[] = {
        {0x1001, 3, 3, 0, 0},   // low bits 01: three single bytes, no word
        {0x1002, 10, 2, 2, 0},  // low bits 10: two bytes and two words, no tail
        {0x1000, 0, 0, 0, 0},
        {0x1003, 0, 0, 0, 0},
        {0x1000, 11, 0, 2, 3},
        {0x1003, 1, 1, 0, 0},
        {0x1003, 9, 1, 2, 0},
        {0x1001, 2, 2, 0, 0},   // the run ends before the boundary
        {0xfffffffd, 3, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SubjectCopySplit split = splitSubjectCopy(c.address, c.count);
        EXPECT_EQ(split.headBytes, c.head) << std::hex << c.address << " " << c.count;
        EXPECT_EQ(split.words, c.words) << std::hex << c.address << " " << c.count;
        EXPECT_EQ(split.tailBytes, c.tail) << std::hex << c.address << " " << c.count;
        // At most six single-byte accesses per copy.
        EXPECT_LE(split.headBytes + split.tailBytes, 6u);
    }
}

// Mode 3 on the split pages.
class PagedCopies : public SplitPages {
protected:
    void SetUp() override
    {
        SplitPages::SetUp();
        mode_.set(3);
    }
    void TearDown() override
    {
        mode_.restore();
        SplitPages::TearDown();
    }
    MemoryMode mode_;
};

TEST_F(PagedCopies, BytesArriveUnswappedAcrossThePageEnd)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // With back at 1 a single byte lies on the first page, with 11 all of them do, so the page end
    // falls after each byte in turn and the start takes every alignment.
    for (uint32_t back = 1; back <= 11; ++back) {
        SubjectAddress at = pageEnd() - back;
        // Refilled each round, and wide enough for both guard bytes checked below: the lowest is
        // pageEnd() - 12 when back is 11, the highest pageEnd() + 10 when back is 1.
        for (SubjectAddress a = pageEnd() - 12; a < pageEnd() + 12; ++a)
            *hostByte(a) = 0xee;  // the two pages are not adjacent on the host
        copyTargetToSubject(bytes, at, sizeof bytes);
        for (uint32_t i = 0; i < sizeof bytes; ++i)
            EXPECT_EQ(*hostByte(at + i), bytes[i]) << "back " << back << " byte " << i;
        EXPECT_EQ(*hostByte(at - 1), 0xee) << back;
        EXPECT_EQ(*hostByte(at + sizeof bytes), 0xee) << back;
        uint8_t back_out[sizeof bytes] = {};
        // The host bytes are compared before this, because a swap made in both directions would
        // cancel out in the round trip.
        copySubjectToTarget(at, back_out, sizeof bytes);
        EXPECT_EQ(memcmp(back_out, bytes, sizeof bytes), 0) << back;
    }
}

TEST_F(PagedCopies, AZeroCountCopiesNothing)
{
    *hostByte(kFirst + 8) = 0x77;
    uint8_t source = 0x11, target = 0x22;
    copyTargetToSubject(&source, kFirst + 8, 0);
    copySubjectToTarget(kFirst + 8, &target, 0);
    EXPECT_EQ(*hostByte(kFirst + 8), 0x77);
    EXPECT_EQ(target, 0x22);
}

TEST_F(PagedCopies, HalfwordAtAPagesLastByteIsSplitOntoBothPages)
{
    storeSubjectU16(pageEnd() - 1, 0x1234);
    EXPECT_EQ(*hostByte(pageEnd() - 1), 0x34);
    EXPECT_EQ(*hostByte(pageEnd()), 0x12);
    EXPECT_EQ(loadSubjectU16(pageEnd() - 1), 0x1234);
    // This halfword lies wholly on the first page, the case without a split.
    storeSubjectU16(pageEnd() - 4, 0xabcd);
    EXPECT_EQ(*hostByte(pageEnd() - 4), 0xcd);
    EXPECT_EQ(*hostByte(pageEnd() - 3), 0xab);
    EXPECT_EQ(loadSubjectU16(pageEnd() - 4), 0xabcd);
    storeSubjectU8(pageEnd(), 0x5e);
    EXPECT_EQ(*hostByte(pageEnd()), 0x5e);
}

TEST_F(PagedCopies, SignedWordsAreWidenedAndSplitWhereTheyCross)
{
    // The expected value is 64 bits wide so that a missing sign extension fails: 00 00 00 80 must
    // give -2147483648, not 2147483648.
    struct Case {
        uint8_t bytes[4];
        int64_t value;
    } cases[] = {
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {{0x00, 0x00, 0x00, 0x80}, -2147483648LL},
        {{0xff, 0xff, 0xff, 0xff}, -1},
        {{0xfe, 0xff, 0xff, 0x7f}, 0x7ffffffe},
    };
    for (const Case& c : cases) {
        // 1, 2 and 3 put that many bytes on the first page, 4 ends exactly at the page end, and 8
        // stays clear of it.
        for (uint32_t back : {1u, 2u, 3u, 4u, 8u}) {
            SubjectAddress at = pageEnd() - back;
            for (int i = 0; i < 4; ++i)
                *hostByte(at + i) = c.bytes[i];
            EXPECT_EQ(loadSubjectS32(at), c.value) << "back " << back;
        }
    }
}

// Mode 0: the subject address is the host address (window 0).
class DirectCopies : public ::testing::Test {
protected:
    static constexpr SubjectAddress kPage = 0x06100000;
    void SetUp() override
    {
        size_ = MultiRangePosixMemoryMapper::hostPageSize();
        // MAP_FIXED_NOREPLACE refuses an occupied address instead of replacing what is there, and
        // the assertion below also catches a mapping placed elsewhere.
        host_ = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(uint64_t(kPage)), size_,
                                           PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                           -1, 0));
        ASSERT_EQ(reinterpret_cast<void*>(uint64_t(kPage)), host_);
        mode_.set(0);
    }
    void TearDown() override
    {
        mode_.restore();
        munmap(host_, size_);
    }
    uint8_t* host_ = nullptr;
    uint32_t size_ = 0;
    MemoryMode mode_;
};

TEST_F(DirectCopies, CopiesStoresAndLoadsWorkAtTheSubjectAddressItself)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    copyTargetToSubject(bytes, kPage + 1, 4);
    EXPECT_EQ(memcmp(host_ + 1, bytes, 4), 0) << "no swap";
    uint8_t out[4] = {};
    copySubjectToTarget(kPage + 1, out, 4);
    EXPECT_EQ(memcmp(out, bytes, 4), 0);
    storeSubjectU16(kPage + 9, 0x1234);
    EXPECT_EQ(host_[9], 0x34);
    EXPECT_EQ(host_[10], 0x12);
    EXPECT_EQ(loadSubjectU16(kPage + 9), 0x1234);
    const uint8_t word[] = {0x00, 0x00, 0x00, 0x80};
    memcpy(host_ + 16, word, 4);
    EXPECT_EQ(loadSubjectS32(kPage + 16), -2147483648LL);
    const uint8_t positive[] = {0x78, 0x56, 0x34, 0x12};
    // Offset 21 is not a multiple of 4, so this load is unaligned, unlike the one at 16.
    memcpy(host_ + 21, positive, 4);
    EXPECT_EQ(loadSubjectS32(kPage + 21), 0x12345678);
}

} // namespace
