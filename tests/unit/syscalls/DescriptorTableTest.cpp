// set_thread_area, get_thread_area and modify_ldt: slots handed out and refused, images kept
// byte for byte as the subject wrote them, and the bounds on entry numbers, buffers and counts.
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "SubjectPages.h"
#include "SyscallTestSupport.h"

#include "fuse/Slinux/SubjectConventions.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

namespace {

struct Image {
    uint8_t bytes[16];
};

void putLittleEndian(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

uint32_t getLittleEndian(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A user_desc as an x86 program lays it out.
Image userDesc(uint32_t entry, uint32_t base, uint32_t limit, uint32_t flags)
{
    Image image;
    putLittleEndian(image.bytes, entry);
    putLittleEndian(image.bytes + 4, base);
    putLittleEndian(image.bytes + 8, limit);
    putLittleEndian(image.bytes + 12, flags);
    return image;
}

class DescriptorTables : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr SubjectAddress kImage = SubjectPages::kBase + 0x100;
    // A record that starts on one page and ends on the next.
    static constexpr SubjectAddress kStraddling = SubjectPages::kBase + 4096 - 6;

    void SetUp() override
    {
        pages_.map(GetParam(), 2);
        t_.conventions.initialiseSegmentState(&t_.thread);
        memset(subjectLdtTable, 0, SubjectConventions::kLdtEntries * 16);
    }

    void write(SubjectAddress address, const Image& image)
    {
        for (int i = 0; i < 16; ++i)
            *pages_.at(address + i) = image.bytes[i];
    }

    Image read(SubjectAddress address)
    {
        Image image;
        for (int i = 0; i < 16; ++i)
            image.bytes[i] = *pages_.at(address + i);
        return image;
    }

    SyscallReturn call(SyscallHandlerFunction handler, uint32_t a1, uint32_t a2 = 0,
                       uint32_t a3 = 0)
    {
        t_.setCall(0, {a1, a2, a3, 0, 0, 0});
        isError_ = false;
        return handler(&t_.thread, &isError_);
    }

    const uint8_t* tlsSlot(uint32_t entry)
    {
        return reinterpret_cast<const uint8_t*>(&SubjectConventions::tlsTable(&t_.thread)[entry]);
    }

    SubjectPages pages_;
    SyscallThread t_;
    bool isError_ = false;
};

TEST_P(DescriptorTables, AnyFreeEntryHandsOutSixSevenEightThenRefuses)
{
    for (uint32_t expected : {6u, 7u, 8u}) {
        const Image image = userDesc(0xFFFFFFFFu, 0x1000 * expected, 0xFFFFF, 0x51);
        write(kImage, image);
        EXPECT_EQ(call(SyscallHandler::set_thread_area, kImage), 0);
        EXPECT_FALSE(isError_);
        const Image back = read(kImage);
        EXPECT_EQ(getLittleEndian(back.bytes), expected);
        EXPECT_EQ(memcmp(tlsSlot(expected), back.bytes, 16), 0) << "stored as the subject wrote it";
    }
    write(kImage, userDesc(0xFFFFFFFFu, 0x9000, 0xFFFFF, 0x51));
    EXPECT_EQ(call(SyscallHandler::set_thread_area, kImage), ESRCH);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(getLittleEndian(read(kImage).bytes), 0xFFFFFFFFu);
    EXPECT_EQ(getLittleEndian(tlsSlot(8) + 4), 0x8000u) << "no slot was overwritten";
}

TEST_P(DescriptorTables, StoringTheEmptyImageFreesTheEntry)
{
    write(kImage, userDesc(6, 0x4000, 0xFFFFF, 0x51));
    ASSERT_EQ(call(SyscallHandler::set_thread_area, kImage), 0);
    write(kImage, userDesc(6, 0, 0, 0x28));
    ASSERT_EQ(call(SyscallHandler::set_thread_area, kImage), 0);
    write(kImage, userDesc(0xFFFFFFFFu, 0x5000, 0xFFFFF, 0x51));
    ASSERT_EQ(call(SyscallHandler::set_thread_area, kImage), 0);
    EXPECT_EQ(getLittleEndian(read(kImage).bytes), 6u);
}

TEST_P(DescriptorTables, GetReturnsTheStoredImageByteForByte)
{
    // Every byte distinct, across a page boundary, so a reordering or a short copy shows.
    const Image image = userDesc(7, 0x04030201, 0x0a090807, 0x51);
    write(kStraddling, image);
    ASSERT_EQ(call(SyscallHandler::set_thread_area, kStraddling), 0);
    write(kImage, userDesc(7, 0, 0, 0));
    ASSERT_EQ(call(SyscallHandler::get_thread_area, kImage), 0);
    EXPECT_FALSE(isError_);
    const Image back = read(kImage);
    EXPECT_EQ(memcmp(back.bytes, image.bytes, 16), 0);
}

TEST_P(DescriptorTables, EntriesOutsideTheTlsSlotsAreRefused)
{
    for (uint32_t entry : {0u, 5u, 9u, 31u, 0xFFFFFFFEu}) {
        write(kImage, userDesc(entry, 0x1234, 0xFFFFF, 0x51));
        EXPECT_EQ(call(SyscallHandler::get_thread_area, kImage), EINVAL) << entry;
        EXPECT_TRUE(isError_);
        EXPECT_EQ(call(SyscallHandler::set_thread_area, kImage), EINVAL) << entry;
    }
    for (uint32_t entry = 0; entry < SubjectConventions::kTlsEntries; ++entry) {
        bool tls = entry >= 6 && entry <= 8;
        EXPECT_EQ(getLittleEndian(tlsSlot(entry)), tls ? entry : 0u) << entry;
        EXPECT_EQ(getLittleEndian(tlsSlot(entry) + 4), 0u) << entry;
    }
}

TEST_P(DescriptorTables, ARecordRunningIntoUnmappedMemoryIsRefusedWhole)
{
    const SubjectAddress partial = pages_.unmappedAddress() - 8;
    write(partial - 8, userDesc(0, 0, 0, 0));  // the mapped half is writable
    for (SyscallHandlerFunction handler :
         {SyscallHandler::set_thread_area, SyscallHandler::get_thread_area}) {
        EXPECT_EQ(call(handler, partial), EFAULT);
        EXPECT_TRUE(isError_);
        EXPECT_EQ(call(handler, pages_.unmappedAddress()), EFAULT);
    }
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 1, partial, 16), EFAULT);
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, partial, 16), EFAULT);
}

TEST_P(DescriptorTables, ModifyLdtWritesAnyEntryOfTheTable)
{
    struct Case {
        uint32_t function, entry;
        int error;
    } cases[] = {
        {1, 0, 0},      {1, 8191, 0},   {17, 8191, 0},    {17, 3, 0},
        {1, 8192, EINVAL}, {17, 0xFFFFFFFFu, EINVAL}, {16, 5, ENOSYS},
    };
    for (const Case& c : cases) {
        memset(subjectLdtTable, 0, SubjectConventions::kLdtEntries * 16);
        const Image image = userDesc(c.entry, 0x0f0e0d0c, 0x00012345, 0x53);
        write(kStraddling, image);
        SyscallReturn result = call(SyscallHandler::modify_ldt, c.function, kStraddling, 16);
        EXPECT_EQ(result, c.error) << c.function << " " << c.entry;
        EXPECT_EQ(isError_, c.error != 0);
        if (c.error == 0) {
            // The record as written, marked installed; the old form drops the useable bit.
            EXPECT_EQ(memcmp(subjectLdtTable + 16 * c.entry, image.bytes, 12), 0) << c.entry;
            const uint32_t flags = (c.function == 1 ? 0x53u & ~kUserDescUseable : 0x53u) |
                                   kLdtImageInstalled;
            EXPECT_EQ(getLittleEndian(subjectLdtTable + 16 * c.entry + 12), flags) << c.entry;
        } else {
            EXPECT_EQ(getLittleEndian(subjectLdtTable + 16 * 5 + 4), 0u);
        }
    }
}

TEST_P(DescriptorTables, ModifyLdtReadCopiesFromTheStartOfTheTable)
{
    const Image first = userDesc(0, 0x11111111, 0xFFFFF, 0x51);
    const Image second = userDesc(1, 0x22222222, 0xFFF, 0x53);
    const Image third = userDesc(2, 0x33333333, 0xFF, 0x51);
    for (const Image* image : {&first, &second, &third}) {
        write(kImage, *image);
        ASSERT_EQ(call(SyscallHandler::modify_ldt, 1, kImage, 16), 0);
    }
    const SubjectAddress buffer = SubjectPages::kBase + 0x400;
    write(buffer + 32, userDesc(0xAA, 0xAA, 0xAA, 0xAA));
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, buffer, 32), 0);
    EXPECT_FALSE(isError_);
    // The records as the table holds them: the old form's useable bit dropped, marked installed.
    EXPECT_EQ(memcmp(read(buffer).bytes, first.bytes, 12), 0);
    EXPECT_EQ(getLittleEndian(read(buffer).bytes + 12), (0x51u & ~kUserDescUseable) | kLdtImageInstalled);
    EXPECT_EQ(memcmp(read(buffer + 16).bytes, second.bytes, 12), 0);
    EXPECT_EQ(getLittleEndian(read(buffer + 16).bytes + 12),
              (0x53u & ~kUserDescUseable) | kLdtImageInstalled);
    EXPECT_EQ(getLittleEndian(read(buffer + 32).bytes), 0xAAu) << "nothing past the count";
}

// As the kernel: a write takes exactly one 16-byte record (EINVAL before the buffer is read),
// then the buffer must be readable (EFAULT); reads of a NULL buffer fault; the default table
// reads as zeros; an unknown function is ENOSYS whatever its buffer.
TEST_P(DescriptorTables, ModifyLdtChecksCountThenBuffer)
{
    for (uint32_t function : {1u, 17u}) {
        EXPECT_EQ(call(SyscallHandler::modify_ldt, function, kImage, 1), EINVAL) << function;
        EXPECT_EQ(call(SyscallHandler::modify_ldt, function, 0, 1), EINVAL) << function;
        EXPECT_EQ(call(SyscallHandler::modify_ldt, function, 0, 16), EFAULT) << function;
        EXPECT_TRUE(isError_);
    }
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, 0, 16), EFAULT);
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 2, 0, 16), EFAULT);
    write(kImage, userDesc(0xAA, 0xAA, 0xAA, 0xAA));
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 2, kImage, 16), 16);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(getLittleEndian(read(kImage).bytes), 0u);
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 99, 0, 0), ENOSYS);
}

TEST_P(DescriptorTables, ModifyLdtReadStopsAtTheEndOfTheTable)
{
    // A count beyond the table's 131072 bytes copies the table and nothing past it: the buffer
    // here is the first page of a two-page mapping, so only a bounded copy fits.
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 0, SubjectPages::kBase, 0xFFFFFFFFu), EFAULT)
        << "the bounded count still does not fit the buffer";
    SubjectPages big;
    pages_.unmap();
    big.map(GetParam(), 33);
    subjectLdtTable[SubjectConventions::kLdtEntries * 16 - 1] = 0x5a;
    *big.at(SubjectPages::kBase + 32 * 4096) = 0x77;
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, SubjectPages::kBase, 0xFFFFFFFFu), 0);
    EXPECT_EQ(*big.at(SubjectPages::kBase + 32 * 4096 - 1), 0x5a);
    EXPECT_EQ(*big.at(SubjectPages::kBase + 32 * 4096), 0x77) << "nothing past the table";
}

INSTANTIATE_TEST_SUITE_P(Modes, DescriptorTables, ::testing::Values(0u, 3u));

} // namespace
