// The subject's time records in both widths, byte for byte: timespec, itimerspec and timex in
// and out, at the edges of each field.
#include "HandlerFixture.h"

#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"

#include <algorithm>
#include <errno.h>
#include <iterator>
#include <string.h>

namespace {

// Checks the conversion between the subject's time records and the host's structures, in the
// widths kOld and kTime64. Records are laid down and inspected as raw little-endian words in
// kBuffer, so the layout is tested apart from the converters. Each buffer is first filled with a
// pattern, which shows a write that goes too far or a read from the wrong place. The timespec
// functions answer 0 or EFAULT, while the itimerspec and timex ones are called for their effect
// alone. The fixture adds 64-bit access made of two 32-bit words, the low one first.
class TimeRecords : public HandlerFixture {
protected:
    void putU64(SubjectAddress a, uint64_t v)
    {
        putU32(a, uint32_t(v));
        putU32(a + 4, uint32_t(v >> 32));
    }
    // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Words 0x3039 and 1 give 0x100003039.
    uint64_t u64(SubjectAddress a) { return uint64_t(u32(a)) | uint64_t(u32(a + 4)) << 32; }
};

TEST_F(TimeRecords, TimespecsAreReadAsTheKernelReadsThem)
{
    // The same nanosecond word 0xffffffff reads as -1 from the old record and as 4294967295 from
    // the 64-bit one. Both reads still answer 0, so a caller that needs nanoseconds below
    // 1000000000 has to check the range itself.
    struct Case {
        TimeWidth width;
        uint64_t first, second;  // the record's two fields, as 32-bit or 64-bit words
        int64_t seconds, nanoseconds;
    } cases[] = {
        {TimeWidth::kOld, 5, 6, 5, 6},
        {TimeWidth::kOld, 0x7fffffff, 999999999, 0x7fffffff, 999999999},
        {TimeWidth::kOld, 0x80000000, 0xffffffff, -0x80000000LL, -1},
        {TimeWidth::kTime64, 0x100003039, 500, 0x100003039, 500},
        {TimeWidth::kTime64, ~0ull, 0, -1, 0},
        // Only the low word of the nanoseconds counts, unsigned, as for a 32-bit program.
        {TimeWidth::kTime64, 1, 0xffffffff00000007ull, 1, 7},
        {TimeWidth::kTime64, 1, 0xffffffffull, 1, 0xffffffffLL},
    };
    for (const Case& c : cases) {
        fill(kBuffer, 32, 0xAA);
        if (c.width == TimeWidth::kOld) {
            putU32(kBuffer, uint32_t(c.first));
            putU32(kBuffer + 4, uint32_t(c.second));
        } else {
            putU64(kBuffer, c.first);
            putU64(kBuffer + 8, c.second);
        }
        // No case expects -5, so a field the read leaves untouched fails the comparison.
        struct timespec host = {-5, -5};
        ASSERT_EQ(readSubjectTimespec(&t_.thread, kBuffer, c.width, &host), 0);
        EXPECT_EQ(int64_t(host.tv_sec), c.seconds) << c.first;
        EXPECT_EQ(int64_t(host.tv_nsec), c.nanoseconds) << c.second;
    }
    EXPECT_EQ(timespecBytes(TimeWidth::kOld), 8u);
    EXPECT_EQ(timespecBytes(TimeWidth::kTime64), 16u);
}

TEST_F(TimeRecords, TimespecsAreWrittenInTheirWidthAndNoFurther)
{
    // The seconds are 2^32 + 12345, one bit more than the old field holds; cut to 32 bits they
    // become 12345, which is 0x3039.
    const struct timespec after2106 = {0x100003039, 999999999};
    fill(kBuffer, 32, 0xAA);
    ASSERT_EQ(writeSubjectTimespec(&t_.thread, kBuffer, TimeWidth::kTime64, after2106), 0);
    EXPECT_EQ(u64(kBuffer), 0x100003039ull);
    EXPECT_EQ(u64(kBuffer + 8), 999999999ull);
    EXPECT_EQ(u32(kBuffer + 16), 0xAAAAAAAAu);
    const struct timespec before1970 = {-2, 3};
    ASSERT_EQ(writeSubjectTimespec(&t_.thread, kBuffer, TimeWidth::kTime64, before1970), 0);
    EXPECT_EQ(u64(kBuffer), ~1ull);
    fill(kBuffer, 32, 0xAA);
    ASSERT_EQ(writeSubjectTimespec(&t_.thread, kBuffer, TimeWidth::kOld, after2106), 0);
    EXPECT_EQ(u32(kBuffer), 0x3039u);  // the low 32 bits, as Linux stores the old record
    EXPECT_EQ(u32(kBuffer + 4), 999999999u);
    EXPECT_EQ(u32(kBuffer + 8), 0xAAAAAAAAu);
    // A record that reaches past the pages is refused whole, nothing written.
    const SubjectAddress last = pages_.unmappedAddress() - 8;
    // Only 8 bytes remain before the unmapped page: room for a whole old record, but for just the
    // seconds of a 64-bit one. The pattern must survive the refused write, which rules out storing
    // the first half before the second is checked.
    fill(last, 8, 0xAA);
    EXPECT_EQ(writeSubjectTimespec(&t_.thread, last, TimeWidth::kTime64, after2106), EFAULT);
    EXPECT_EQ(u32(last), 0xAAAAAAAAu);
    EXPECT_EQ(writeSubjectTimespec(&t_.thread, last, TimeWidth::kOld, after2106), 0);
    struct timespec host;
    EXPECT_EQ(readSubjectTimespec(&t_.thread, last, TimeWidth::kTime64, &host), EFAULT);
}

TEST_F(TimeRecords, TimerSettingsAreTwoTimespecs)
{
    for (TimeWidth width : {TimeWidth::kOld, TimeWidth::kTime64}) {
        // Four different values expose swapped fields: the interval comes first, then the value,
        // each as seconds and nanoseconds.
        const HostTimerSetting setting = {{1, 2}, {3, 4}};
        fill(kBuffer, 64, 0xAA);
        storeSubjectItimerspec(kBuffer, width, setting);
        // A timespec takes 8 or 16 bytes, so its nanoseconds start at step / 2, which is 4 or 8.
        const uint32_t step = timespecBytes(width);
        EXPECT_EQ(itimerspecBytes(width), 2 * step);
        EXPECT_EQ(u32(kBuffer), 1u);
        EXPECT_EQ(u32(kBuffer + step / 2), 2u);
        EXPECT_EQ(u32(kBuffer + step), 3u);
        EXPECT_EQ(u32(kBuffer + step + step / 2), 4u);
        EXPECT_EQ(u32(kBuffer + 2 * step), 0xAAAAAAAAu);
        HostTimerSetting back = {};
        loadSubjectItimerspec(kBuffer, width, &back);
        EXPECT_EQ(back.interval.tv_sec, 1);
        EXPECT_EQ(back.interval.tv_nsec, 2);
        EXPECT_EQ(back.value.tv_sec, 3);
        EXPECT_EQ(back.value.tv_nsec, 4);
    }
}

// The 21 fields of struct timex: the ints (modes, status, shift, tai) and the longs, each in its
// 8-byte host slot; the old record has 4-byte fields, the 64-bit one the host's layout.
TEST_F(TimeRecords, TimexFieldsTakeTheirSlots)
{
    // Positions of the ints among the 21 fields; they need their own handling because they stay 4
    // bytes wide even in an 8-byte slot.
    const uint32_t ints[] = {0, 5, 14, 20};
    for (TimeWidth width : {TimeWidth::kOld, TimeWidth::kTime64}) {
        const uint32_t step = width == TimeWidth::kOld ? 4 : 8;
        fill(kBuffer, 256, 0xAA);
        for (uint32_t i = 0; i < 21; ++i) {
            const bool isInt = std::find(std::begin(ints), std::end(ints), i) != std::end(ints);
            // Longs get different halves, such as 0x400000003 for field 3, so a lost or exchanged
            // half shows. An int fills only the first 4 bytes of its slot and leaves 0xAA in the
            // rest, which must not leak into the value.
            if (width == TimeWidth::kTime64 && !isInt)
                putU64(kBuffer + 8 * i, 0x100000000ull * (i + 1) + i);
            else
                putU32(kBuffer + step * i, 0x80000000u + i);
        }
        HostTimex host;
        loadSubjectTimex(kBuffer, width, &host);
        for (uint32_t i = 0; i < 21; ++i) {
            const bool isInt = std::find(std::begin(ints), std::end(ints), i) != std::end(ints);
            if (isInt) {
                uint32_t value;
                memcpy(&value, host.bytes + 8 * i, 4);
                EXPECT_EQ(value, 0x80000000u + i) << i;
                continue;
            }
            // In the old width field 1 holds 0x80000001 and must arrive as -2147483647, not as
            // 2147483649.
            int64_t value;
            memcpy(&value, host.bytes + 8 * i, 8);
            // The old record's longs are signed words.
            const int64_t expected = width == TimeWidth::kOld
                                         ? int64_t(int32_t(0x80000000u + i))
                                         : int64_t(0x100000000ull * (i + 1) + i);
            EXPECT_EQ(value, expected) << i;
        }
        // A new pattern keeps words left from the load half of the test from passing as stored
        // ones. The fields end at byte 84 or 168 and the record at 128 or 208; the first and last
        // words between must keep 0x55.
        fill(kBuffer, 256, 0x55);
        storeSubjectTimex(kBuffer, width, host);
        for (uint32_t i = 0; i < 21; ++i) {
            const bool isInt = std::find(std::begin(ints), std::end(ints), i) != std::end(ints);
            if (width == TimeWidth::kTime64 && !isInt)
                EXPECT_EQ(u64(kBuffer + 8 * i), 0x100000000ull * (i + 1) + i) << i;
            else
                EXPECT_EQ(u32(kBuffer + step * i), 0x80000000u + i) << i;
        }
        // The padding after the fields is the program's.
        EXPECT_EQ(u32(kBuffer + 21 * step), 0x55555555u);
        EXPECT_EQ(u32(kBuffer + timexBytes(width) - 4), 0x55555555u);
    }
    EXPECT_EQ(timexBytes(TimeWidth::kOld), 128u);
    EXPECT_EQ(timexBytes(TimeWidth::kTime64), 208u);
}

} // namespace
