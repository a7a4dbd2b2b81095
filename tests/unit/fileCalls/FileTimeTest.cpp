// utime and utimes through their handlers, and the path checks of acct, swapon and swapoff
// (never with a path the host would act on: these tests may run as root).
#include "FileCallFixture.h"

#include <errno.h>
#include <sys/stat.h>

namespace {

// Sets the times of one file through utime and utimes and reads them back with the host's own
// stat, so what is checked is what reached the file. SetUp leaves "/data" in kPath for the tests
// to pass, while kBuffer is rewritten with each new set of times. The last test covers unmapped
// and missing arguments, for acct, swapon and swapoff too.
class FileTime : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.file("data", "x");
        putString(kPath, "/data");
    }
    void TearDown() override { tearDown(); }

    void store32(uint32_t at, uint32_t value)
    {
        // Lowest byte first, as x86 stores it, whatever the host's order: 1000 becomes E8 03 00
        // 00.
        for (int i = 0; i < 4; ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
    struct stat hostStat()
    {
        struct stat st = {};
        EXPECT_EQ(::stat(world.host("data").c_str(), &st), 0);
        return st;
    }
};

TEST_F(FileTime, UtimeWidensTimesBefore1970)
{
    // The 32-bit value must be widened with its sign; otherwise 0xFFFFFFFF would become 4294967295
    // instead of -1.
    store32(kBuffer, uint32_t(-1));
    store32(kBuffer + 4, uint32_t(-1));
    Answer set = call(30, SyscallHandler::utime, {kPath, kBuffer});
    ASSERT_FALSE(set.isError) << set.value;
    EXPECT_EQ(hostStat().st_mtime, -1);
    EXPECT_EQ(hostStat().st_atime, -1);
    // Access time comes first, then modification time; different values reveal a mix-up that two
    // equal ones would hide.
    store32(kBuffer, 1000);
    store32(kBuffer + 4, 2000);
    ASSERT_FALSE(call(30, SyscallHandler::utime, {kPath, kBuffer}).isError);
    EXPECT_EQ(hostStat().st_atime, 1000);
    EXPECT_EQ(hostStat().st_mtime, 2000);
    // No times: now.
    ASSERT_FALSE(call(30, SyscallHandler::utime, {kPath, 0}).isError);
    EXPECT_GT(hostStat().st_mtime, 2000);
}

TEST_F(FileTime, UtimesTakesTwoTimevals)
{
    // Seconds and microseconds of access, then of modification. The host keeps nanoseconds, so
    // 500000 must become 500000000.
    const uint32_t values[4] = {3000, 500000, 4000, 250000};
    for (uint32_t i = 0; i < 4; ++i)
        store32(kBuffer + 4 * i, values[i]);
    ASSERT_FALSE(call(271, SyscallHandler::utimes, {kPath, kBuffer}).isError);
    const struct stat st = hostStat();
    EXPECT_EQ(st.st_atim.tv_sec, 3000);
    EXPECT_EQ(st.st_atim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 4000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
}

TEST_F(FileTime, BadArguments)
{
    // Only 8 of the 16 bytes of times can be read here, and below only 4 of utime's 8: half a
    // record must not be used.
    EXPECT_EQ(call(271, SyscallHandler::utimes, {kPath, pages.unmappedAddress() - 8}).value,
              EFAULT);
    EXPECT_EQ(call(30, SyscallHandler::utime, {kPath, pages.unmappedAddress() - 4}).value,
              EFAULT);
    EXPECT_EQ(call(30, SyscallHandler::utime, {pages.unmappedAddress(), 0}).value, EFAULT);
    putString(kSecondPath, "/missing");
    EXPECT_EQ(call(30, SyscallHandler::utime, {kSecondPath, 0}).value, ENOENT);
    EXPECT_EQ(call(51, SyscallHandler::acct, {kSecondPath}).value, ENOENT);
    EXPECT_EQ(call(87, SyscallHandler::swapon, {kSecondPath, 0}).value, ENOENT);
    EXPECT_EQ(call(115, SyscallHandler::swapoff, {kSecondPath}).value, ENOENT);
    EXPECT_EQ(call(51, SyscallHandler::acct, {pages.unmappedAddress()}).value, EFAULT);
    EXPECT_EQ(call(87, SyscallHandler::swapon, {pages.unmappedAddress(), 0}).value, EFAULT);
}

} // namespace
