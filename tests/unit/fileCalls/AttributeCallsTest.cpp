// access, chmod, the chown family, the truncate family and utimensat: argument conversions
// (16-bit owners, lengths in halves, time records) and the checks made before the host's.
#include "PathCallFixture.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// Changes owners, modes, lengths and times of files through the subject's call handlers and reads
// the outcome back from the host with lstatOf. onPath names a file in the world, while call takes
// raw arguments and so can pass an unreadable address. Within a test the steps build on each
// other: a check often expects what earlier calls left on the same file, so their order matters.
// Both fixture parameters run the whole set.
class AttributeCalls : public PathCallFixture {};

TEST_P(AttributeCalls, SixteenBitOwnersKeepTheirUnchangedValue)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    world.file("f");
    ASSERT_EQ(::chown(world.host("f").c_str(), 1000, 1000), 0);
    // 0xFFFF is -1 in 16 bits and means "leave as it is": the owner stays 1000 and only the group
    // becomes 100.
    ASSERT_FALSE(onPath(182, SyscallHandler::chown, "f", {0xFFFF, 100}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_uid, 1000u);
    EXPECT_EQ(lstatOf(world.host("f")).st_gid, 100u);
    // Only the low 16 bits count in the old calls.
    ASSERT_FALSE(onPath(182, SyscallHandler::chown, "f", {0x10000 + 7, 0xFFFF}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_uid, 7u);
    EXPECT_EQ(lstatOf(world.host("f")).st_gid, 100u);
    // In the 32-bit call 0xFFFF is an ordinary id, 65535, and only the full 32-bit -1 leaves a
    // value alone.
    ASSERT_FALSE(onPath(212, SyscallHandler::chown32, "f", {0xFFFF, uint32_t(-1)}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_uid, 65535u);
    EXPECT_EQ(lstatOf(world.host("f")).st_gid, 100u);
    // lchown changes the link, chown what it names.
    world.link("l", "f");
    ASSERT_FALSE(onPath(16, SyscallHandler::lchown, "l", {55, 56}).isError);
    EXPECT_EQ(lstatOf(world.host("l")).st_uid, 55u);
    EXPECT_EQ(lstatOf(world.host("f")).st_uid, 65535u);
    Answer opened = onPath(5, SyscallHandler::open, "f", {0, 0});
    ASSERT_FALSE(opened.isError);
    ASSERT_FALSE(call(95, SyscallHandler::fchown, {uint32_t(opened.value), 0xFFFF, 77}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_gid, 77u);
    ASSERT_FALSE(call(207, SyscallHandler::fchown32, {uint32_t(opened.value), 0xFFFF, 78}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_uid, 65535u);
}

TEST_P(AttributeCalls, ModesAndAccess)
{
    world.file("f", "x", 0600);
    // Access modes are made of the bits 4, 2 and 1, so 8 is invalid whatever the file allows.
    EXPECT_EQ(onPath(33, SyscallHandler::access, "f", {8}).value, EINVAL);
    EXPECT_FALSE(onPath(33, SyscallHandler::access, "f", {4}).isError);
    EXPECT_EQ(onPath(33, SyscallHandler::access, "missing", {0}).value, ENOENT);
    ASSERT_FALSE(onPath(15, SyscallHandler::chmod, "f", {0751}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_mode & 07777, 0751u);
    Answer opened = onPath(5, SyscallHandler::open, "f", {0, 0});
    ASSERT_FALSE(opened.isError);
    ASSERT_FALSE(call(94, SyscallHandler::fchmod, {uint32_t(opened.value), 0640}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_mode & 07777, 0640u);
    // A descriptor the subject does not have is refused, even when the host has it open.
    const int hostOnly = ::dup(opened.value);
    EXPECT_EQ(call(94, SyscallHandler::fchmod, {uint32_t(hostOnly), 0600}).value, EBADF);
    EXPECT_EQ(lstatOf(world.host("f")).st_mode & 07777, 0640u);
    ::close(hostOnly);
}

TEST_P(AttributeCalls, LengthsInOneWordAndInHalves)
{
    world.file("f", "0123456789");
    // Shows the order of checks: EINVAL means the length was refused first, EFAULT that the path
    // was read.
    const uint32_t unreadable = pages.unmappedAddress();
    // A negative length is refused before the path is read.
    Answer negative = call(92, SyscallHandler::truncate, {unreadable, uint32_t(-1)});
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);
    // The low half comes first, then the high half, whose top bit makes the 64-bit length
    // negative.
    EXPECT_EQ(call(193, SyscallHandler::truncate64, {unreadable, 0, 0x80000000}).value, EINVAL);
    EXPECT_EQ(call(92, SyscallHandler::truncate, {unreadable, 5}).value, EFAULT);
    ASSERT_FALSE(onPath(92, SyscallHandler::truncate, "f", {4}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_size, 4);
    // Halves {0, 1} make 1 * 2^32 + 0 = 4294967296. Below, {3, 2} make 2 * 2^32 + 3 = 0x200000003;
    // swapped halves would give other sizes.
    ASSERT_FALSE(onPath(193, SyscallHandler::truncate64, "f", {0, 1}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_size, int64_t(4294967296));
    Answer opened = onPath(5, SyscallHandler::open, "f", {2, 0});
    ASSERT_FALSE(opened.isError);
    const uint32_t fd = uint32_t(opened.value);
    ASSERT_FALSE(call(194, SyscallHandler::ftruncate64, {fd, 3, 2}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_size, int64_t(0x200000003));
    ASSERT_FALSE(call(93, SyscallHandler::ftruncate, {fd, 7}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_size, 7);
    EXPECT_EQ(call(93, SyscallHandler::ftruncate, {fd, uint32_t(-7)}).value, EINVAL);
    // No descriptor 200 was opened, so the valid length does not help.
    EXPECT_EQ(call(93, SyscallHandler::ftruncate, {200, 7}).value, EBADF);
}

TEST_P(AttributeCalls, TimesByPathAndByDescriptor)
{
    world.file("f");
    world.link("l", "f");
    // {atime 1000 s, mtime omitted}; the link itself when not followed.
    const uint32_t times = kBuffer;
    // Stores the lowest byte first, as the i386 subject reads it, whatever the host's byte order.
    auto put32 = [this](uint32_t address, uint32_t value) {
        for (uint32_t b = 0; b < 4; ++b)
            pages.at(address + b)[0] = uint8_t(value >> (8 * b));
    };
    // Four words: seconds and nanoseconds of the access time, then the same for the modification
    // time. The omit mark goes in the last nanoseconds word.
    put32(times, 1000);
    put32(times + 4, 0);
    put32(times + 8, 0);
    put32(times + 12, 0x3ffffffe);  // UTIME_OMIT
    const time_t mtimeBefore = lstatOf(world.host("f")).st_mtime;
    putString(kPath, "l");
    // With flags 0 the link is followed and f changes; with 0x100 below the link's own access time
    // changes.
    Answer answer = call(320, SyscallHandler::utimensat, {uint32_t(AT_FDCWD), kPath, times, 0});
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_EQ(lstatOf(world.host("f")).st_atime, 1000);
    EXPECT_EQ(lstatOf(world.host("f")).st_mtime, mtimeBefore);
    ASSERT_FALSE(call(320, SyscallHandler::utimensat,
                      {uint32_t(AT_FDCWD), kPath, times, 0x100}).isError);
    EXPECT_EQ(lstatOf(world.host("l")).st_atime, 1000);
    // A null path means the descriptor.
    Answer opened = onPath(5, SyscallHandler::open, "f", {0, 0});
    ASSERT_FALSE(opened.isError);
    // Only the first word changes; the omit mark from before is still in the record.
    put32(times, 2000);
    ASSERT_FALSE(call(320, SyscallHandler::utimensat, {uint32_t(opened.value), 0, times, 0}).isError);
    EXPECT_EQ(lstatOf(world.host("f")).st_atime, 2000);
    EXPECT_EQ(call(320, SyscallHandler::utimensat, {uint32_t(AT_FDCWD), kPath, times, 0x200}).value,
              EINVAL);
    // Again only the first half of the 16-byte record is readable, so the whole of it has to be
    // checked.
    EXPECT_EQ(call(320, SyscallHandler::utimensat,
                   {uint32_t(AT_FDCWD), kPath, pages.unmappedAddress() - 8, 0}).value,
              EFAULT);
}

INSTANTIATE_TEST_SUITE_P(Modes, AttributeCalls, ::testing::Values(0u, 3u));

} // namespace
