// set_thread_area, get_thread_area and modify_ldt: slots handed out and refused, images kept
// byte for byte as the subject wrote them, the LDT read in the CPU's descriptor form, and the
// bounds on entry numbers, buffers and counts.
#include "irConstructor/Sx86/X86DecodeIds.h"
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
    // Linux reads nothing while the process has no LDT, whatever the buffer.
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, partial, 16), 0);
    write(kImage, userDesc(0, 0x1000, 0xFF, 0x51));
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 1, kImage, 16), 0);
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

// As Linux reads the LDT: the descriptors fill_ldt makes (accessed bit set, the old form's
// useable bit dropped), 8 bytes each, as far as the count asks; zeros for cleared entries and
// past the highest entry written; the count is the answer.
TEST_P(DescriptorTables, ModifyLdtReadGivesTheDescriptorsAndTheCount)
{
    const Image first = userDesc(0, 0x11111111, 0xFFFFF, 0x51);
    const Image second = userDesc(1, 0x22222222, 0xFFF, 0x53);
    for (const Image* image : {&first, &second}) {
        write(kImage, *image);
        ASSERT_EQ(call(SyscallHandler::modify_ldt, 1, kImage, 16), 0);
    }
    write(kImage, userDesc(3, 0, 0, 0x28)); // the empty form clears entry 3
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 0x11, kImage, 16), 0);
    const SubjectAddress buffer = SubjectPages::kBase + 0x400;
    for (uint32_t i = 0; i < 48; ++i)
        *pages_.at(buffer + i) = 0xAA;
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, buffer, 40), 40);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(getLittleEndian(pages_.at(buffer)), 0x1111FFFFu);
    EXPECT_EQ(getLittleEndian(pages_.at(buffer + 4)), 0x11CFF311u);
    EXPECT_EQ(getLittleEndian(pages_.at(buffer + 8)), 0x22220FFFu);
    EXPECT_EQ(getLittleEndian(pages_.at(buffer + 12)), 0x22C0F722u);
    for (uint32_t i = 16; i < 40; ++i)
        EXPECT_EQ(*pages_.at(buffer + i), 0) << i;
    EXPECT_EQ(*pages_.at(buffer + 40), 0xAA) << "nothing past the count";
    // A count that ends inside a descriptor copies that part of it.
    *pages_.at(buffer + 5) = 0xAA;
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, buffer, 5), 5);
    EXPECT_EQ(*pages_.at(buffer + 4), 0x11);
    EXPECT_EQ(*pages_.at(buffer + 5), 0xAA);
}

// SLDT shows the kernel's LDT selector once the process has an LDT, even one whose only
// entry was cleared.
TEST_P(DescriptorTables, LdtSelectorAppearsWithTheFirstWrite)
{
    EXPECT_EQ(ldtEntryCount(&t_.thread), 0u);
    EXPECT_EQ(shownSystemWord(&t_.thread, kSystemWordLocalTable), 0u);
    write(kImage, userDesc(5, 0, 0, 0));
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 1, kImage, 16), 0);
    EXPECT_EQ(ldtEntryCount(&t_.thread), 6u);
    EXPECT_EQ(shownSystemWord(&t_.thread, kSystemWordLocalTable), 0x50u);
    EXPECT_EQ(shownSystemWord(&t_.thread, kSystemWordMachineStatus), 0x80050033u);
    EXPECT_EQ(shownSystemWord(&t_.thread, kSystemWordTaskRegister), 0x40u);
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
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, 0, 16), 0) << "no LDT to read";
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 2, 0, 16), EFAULT);
    write(kImage, userDesc(0xAA, 0xAA, 0xAA, 0xAA));
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 2, kImage, 16), 16);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(getLittleEndian(read(kImage).bytes), 0u);
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 99, 0, 0), ENOSYS);
}

TEST_P(DescriptorTables, ModifyLdtReadStopsAtTheEndOfTheTable)
{
    // A count beyond the table's 65536 descriptor bytes reads the table and nothing past it:
    // the buffer here is the first page of a two-page mapping, so only a bounded copy fits.
    write(kImage, userDesc(8191, 0x12345678, 0xFF, 0x51));
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 1, kImage, 16), 0);
    ASSERT_EQ(call(SyscallHandler::modify_ldt, 0, SubjectPages::kBase, 0xFFFFFFFFu), EFAULT)
        << "the bounded count still does not fit the buffer";
    SubjectPages big;
    pages_.unmap();
    big.map(GetParam(), 17);
    *big.at(SubjectPages::kBase + 16 * 4096) = 0x77;
    EXPECT_EQ(call(SyscallHandler::modify_ldt, 0, SubjectPages::kBase, 0xFFFFFFFFu), 65536);
    EXPECT_EQ(getLittleEndian(big.at(SubjectPages::kBase + 65536 - 4)), 0x12C0F334u);
    EXPECT_EQ(*big.at(SubjectPages::kBase + 16 * 4096), 0x77) << "nothing past the table";
}

INSTANTIATE_TEST_SUITE_P(Modes, DescriptorTables, ::testing::Values(0u, 3u));

} // namespace
