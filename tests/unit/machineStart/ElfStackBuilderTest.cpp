// The initial stack image: argc, argv, envp and the auxiliary vector in order, the strings
// contiguous above them, AT_RANDOM's 16 bytes and the platform text below the root, 16-byte
// alignment, and a refusal instead of an overflow; directly and through the page map.
#include "fuse/Slinux/ElfStackBuilder.h"

#include "fuse/Slinux-Sx86/AuxvEntry.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

// Builds initial stacks with ElfStackBuilder and reads them back through the subject memory
// accessors. The fixture maps the stack either at its subject address or at a host address reached
// through the page map, and sets directSubjectAccess to match. build returns the new stack
// pointer, or 0 on refusal, and leaves the addresses of the parts in the builder and in the
// subjectArgumentArea globals; the tests compare these with what a cursor reads upward from esp.
// build also rewrites auxiliary vector entries, so auxv() has to refill them before each call.
typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kRoot = 0xbffe0000;
constexpr uint32_t kStackSize = 0x40000;
// 0xbffe0000 - 0x40000 = 0xbffa0000 is the first mapped byte. kRoot itself lies just past the
// mapping.
constexpr uint32_t kBottom = kRoot - kStackSize;
// hostAddressIn and the page map update must be given the same range, or the accessors would be
// led away from the memory mapped here.
constexpr uint32_t kRange = 9;

char platformText[] = "i686";

// The stack mapped at its subject address (direct) or in range 9 through the page map.
class StackImage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        direct_ = GetParam();
        savedDirect_ = directSubjectAccess;
        directSubjectAccess = direct_ ? 1 : 0;
        uint64_t at = direct_ ? kBottom : Mapper::hostAddressIn(kRange, kBottom);
        // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping. A kernel that does
        // not know the flag takes the address as a hint, so the result is compared with the
        // address asked for.
        host_ = mmap(reinterpret_cast<void*>(at), kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(reinterpret_cast<void*>(at), host_);
        if (!direct_)
            Mapper::clearAndUpdatePageMapRegion(nullptr, kBottom, kStackSize,
                                                PROT_READ | PROT_WRITE, kRange);
        builder_.lowestAddress = kBottom;
    }

    void TearDown() override
    {
        // The page map entries go before the memory they lead to.
        if (!direct_)
            Mapper::clearPageRanges(kBottom, kStackSize);
        munmap(host_, kStackSize);
        directSubjectAccess = savedDirect_;
    }

    // The vector of a start: AT_PLATFORM, AT_HWCAP, AT_PAGESZ, AT_RANDOM, AT_NULL.
    AuxvEntry* auxv()
    {
        // Entry 0 holds the host address of platformText and entry 3 a zero. build replaces both
        // with subject addresses, here as well as in the image, so every call starts again from
        // the host values.
        const uint32_t types[] = {15, 16, 6, 25, 0};
        const uint64_t values[] = {reinterpret_cast<uint64_t>(platformText), 0x83f1ff, 4096, 0, 0};
        for (int i = 0; i < 5; ++i)
            entries_[i] = AuxvEntry{types[i], values[i], i < 4 ? &entries_[i + 1] : nullptr};
        return entries_;
    }

    std::string stringAt(uint32_t address)
    {
        std::string text;
        for (uint8_t c; (c = loadSubjectU8(address)) != 0; ++address)
            text += char(c);
        return text;
    }

    bool direct_ = false;
    uint8_t savedDirect_ = 0;
    void* host_ = nullptr;
    ElfStackBuilder builder_;
    AuxvEntry entries_[5];
};

TEST_P(StackImage, VectorsStringsAndAuxiliaryVectorInTheirPlaces)
{
    char a0[] = "/bin/busybox", a1[] = "echo", a2[] = "";
    char e0[] = "PATH=/bin", e1[] = "HOME=/root";
    char* argv[] = {a0, a1, a2};
    char* envp[] = {e0, e1};
    // The vectors take 1 + 4 + 3 + 10 = 18 words, counting the null after each pointer list and
    // five type and value pairs. So argv is at esp + 4, envp at esp + 20 and the auxiliary vector
    // at esp + 32.
    uint32_t esp = builder_.build(kRoot, 3, argv, 2, envp, auxv(), true);
    ASSERT_NE(0u, esp);
    EXPECT_EQ(0u, esp % 16);

    uint32_t cursor = esp;
    EXPECT_EQ(3u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(esp + 4, builder_.argv);
    std::vector<uint32_t> argPointers;
    for (int i = 0; i < 3; ++i)
        argPointers.push_back(ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(cursor, builder_.envp);
    std::vector<uint32_t> envPointers;
    for (int i = 0; i < 2; ++i)
        envPointers.push_back(ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(cursor, builder_.auxv);

    const uint32_t expectTypes[] = {15, 16, 6, 25, 0};
    uint32_t values[5];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expectTypes[i], ElfStackBuilder::readU32(&cursor)) << i;
        values[i] = ElfStackBuilder::readU32(&cursor);
    }
    EXPECT_EQ(0x83f1ffu, values[1]);
    EXPECT_EQ(0u, values[4]);

    // Strings: contiguous from the 16-aligned string base, arguments then environment.
    EXPECT_EQ(0u, subjectArgumentAreaStart % 16);
    EXPECT_EQ(subjectArgumentAreaStart, argPointers[0]);
    EXPECT_EQ("/bin/busybox", stringAt(argPointers[0]));
    EXPECT_EQ("echo", stringAt(argPointers[1]));
    // "/bin/busybox" takes 12 characters and a NUL, so "echo" starts at +13 and the empty string
    // at +18. The area's end is the address of that last NUL, not one past it, hence the
    // environment at +19.
    EXPECT_EQ(argPointers[0] + 13, argPointers[1]);
    EXPECT_EQ("", stringAt(argPointers[2]));
    EXPECT_EQ(argPointers[2], subjectArgumentAreaEnd);
    EXPECT_EQ(subjectArgumentAreaEnd + 1, envPointers[0]);
    EXPECT_EQ("PATH=/bin", stringAt(envPointers[0]));
    EXPECT_EQ("HOME=/root", stringAt(envPointers[1]));

    // The platform text 16-aligned at or below the root, and AT_PLATFORM pointing at it.
    EXPECT_EQ(builder_.platformAddress, values[0]);
    EXPECT_EQ(0u, values[0] % 16);
    EXPECT_LE(values[0] + 5, kRoot);
    EXPECT_EQ("i686", stringAt(values[0]));
    // AT_RANDOM: 16 bytes between the strings and the platform text.
    EXPECT_EQ(builder_.randomAddress, values[3]);
    EXPECT_EQ(values[0] - 16, values[3]);
    EXPECT_GE(values[3], envPointers[1] + 11);
    EXPECT_EQ(values[0], entries_[0].value);
    EXPECT_EQ(values[3], entries_[3].value);
}

TEST_P(StackImage, RandomBytesDifferFromStartToStart)
{
    uint8_t first[16];
    ASSERT_NE(0u, builder_.build(kRoot, 0, nullptr, 0, nullptr, auxv(), true));
    // Copied out first, because the second build writes into the same stack.
    for (int i = 0; i < 16; ++i)
        first[i] = loadSubjectU8(builder_.randomAddress + i);
    ASSERT_NE(0u, builder_.build(kRoot, 0, nullptr, 0, nullptr, auxv(), true));
    int same = 0;
    for (int i = 0; i < 16; ++i)
        same += first[i] == loadSubjectU8(builder_.randomAddress + i);
    // Single bytes may match by chance; only a match of all 16 fails.
    EXPECT_LT(same, 16);
}

TEST_P(StackImage, NoArgumentsAndNoEnvironment)
{
    uint32_t esp = builder_.build(kRoot, 0, nullptr, 0, nullptr, auxv(), true);
    ASSERT_NE(0u, esp);
    EXPECT_EQ(0u, esp % 16);
    uint32_t cursor = esp;
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(15u, ElfStackBuilder::readU32(&cursor));
}

TEST_P(StackImage, AnImageLargerThanTheStackIsRefusedUntouched)
{
    std::string big(kStackSize / 2, 'x');
    // The arguments share one buffer but are counted separately: 3 * 0x20001 = 0x60003 bytes of
    // strings against a stack of 0x40000.
    std::vector<char*> args(3, &big[0]);
    uint64_t needed = ElfStackBuilder::measure(3, args.data(), 0, nullptr, auxv());
    EXPECT_GT(needed, uint64_t(kStackSize));
    uint32_t top = loadSubjectU32(kRoot - 16);
    EXPECT_EQ(0u, builder_.build(kRoot, 3, args.data(), 0, nullptr, auxv(), true));
    EXPECT_EQ(top, loadSubjectU32(kRoot - 16));
    // One that fits is measured no smaller than what it takes.
    std::vector<char*> one(1, &big[0]);
    uint64_t fits = ElfStackBuilder::measure(1, one.data(), 0, nullptr, auxv());
    uint32_t esp = builder_.build(kRoot, 1, one.data(), 0, nullptr, auxv(), true);
    ASSERT_NE(0u, esp);
    // Equality is required, so measure has to count alignment padding too, not just strings and
    // vectors.
    EXPECT_EQ(uint64_t(kRoot - esp), fits);
}

TEST_P(StackImage, CursorOperationsAcrossAPageEnd)
{
    uint32_t page = Mapper::hostPageSize();
    // Puts four bytes on each side of the page end at kRoot - page, so a 64-bit value straddles
    // two pages.
    uint32_t at = kRoot - page - 4;
    uint32_t cursor = at;
    ElfStackBuilder::writeU64(&cursor, 0x1122334455667788ull);
    EXPECT_EQ(at + 8, cursor);
    cursor = at;
    EXPECT_EQ(0x1122334455667788ull, ElfStackBuilder::readU64(&cursor));
    cursor = at;
    ElfStackBuilder::writeAuxvPair64(&cursor, 25, 0xABCDEF);
    EXPECT_EQ(at + 16, cursor);
    cursor = at;
    // The pair is a 64-bit type and a 64-bit value. Read as 32-bit words, low half first, the type
    // gives 25 and then 0.
    EXPECT_EQ(25u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0u, ElfStackBuilder::readU32(&cursor));
    EXPECT_EQ(0xABCDEFull, ElfStackBuilder::readU64(&cursor));
}

// false selects the page map and true direct access, so each TEST_P runs twice.
INSTANTIATE_TEST_SUITE_P(DirectAndPageMap, StackImage, ::testing::Bool());

TEST(StackImageDeath, SixtyFourBitStackEndsTheProcess)
{
    ElfStackBuilder builder;
    // The call runs in a child process, so its exit does not end the test run. Death by a signal
    // would not pass, only exit status 1.
    EXPECT_EXIT(builder.build(kRoot, 0, nullptr, 0, nullptr, nullptr, false),
                ::testing::ExitedWithCode(1), "");
}

} // namespace
