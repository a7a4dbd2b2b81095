// The stat records from synthetic host records, and the stat calls on real files.
#include "FileCallFixture.h"

#include "fuse/syscalls-Slinux/StatRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace {

// Two suites share this file. The first fills a host record by hand and lets write() lay it out in
// three formats side by side: stat at kBuffer, the old stat at 0x100 behind it and stat64 at
// 0x200. Its tests then read single fields at fixed byte offsets. The second suite calls the
// handlers on real files in both modes and compares the answers with the host's own ::stat or with
// known sizes.
class StatRecords : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        // Fields that a test does not set are zero, so an overflow can only come from a value the
        // test chose.
        memset(&st, 0, sizeof st);
        st.st_ino = 12;
        st.st_nlink = 1;
        st.st_mode = S_IFREG | 0644;
        st.st_size = 10;
    }
    void TearDown() override { tearDown(); }

    // The three writers' answers for `st`: 0 or EOVERFLOW.
    struct Answers {
        int stat;
        int oldStat;
    };
    Answers write()
    {
        bool isError = false;
        int stat = putStat(&isError, kBuffer, &st);
        // The flag is cleared between the writers so that an overflow in the first is not carried
        // into the second.
        isError = false;
        int old = putOldStat(&isError, kBuffer + 0x100, &st);
        putStat64(kBuffer + 0x200, &st);
        return {stat, old};
    }

    TargetStat64 st;
};

TEST_F(StatRecords, WhatDoesNotFitOverflowsTheOlderLayouts)
{
    // Each limit is tested from the side that breaks it. Inode 2^32 is too large for both older
    // layouts, while 70000 is too large only for the old one, whose field has 16 bits. Link counts
    // fit up to 65535. Sizes are held as unsigned 32-bit numbers, so 4294967295 still fits and one
    // more does not.
    struct Case {
        uint64_t inode;
        uint64_t links;
        int64_t size;
        int stat;
        int oldStat;
    } cases[] = {
        {1ull << 32, 1, 0, EOVERFLOW, EOVERFLOW},
        {70000, 1, 0, 0, EOVERFLOW},
        {5, 65536, 0, EOVERFLOW, EOVERFLOW},
        {5, 65535, 0, 0, 0},
        {5, 1, 4294967295LL, 0, 0},
        {5, 1, 4294967296LL, EOVERFLOW, EOVERFLOW},
    };
    for (const Case& c : cases) {
        st.st_ino = c.inode;
        st.st_nlink = c.links;
        st.st_size = c.size;
        Answers answers = write();
        EXPECT_EQ(answers.stat, c.stat) << c.inode << " " << c.links << " " << c.size;
        EXPECT_EQ(answers.oldStat, c.oldStat) << c.inode << " " << c.links << " " << c.size;
        // stat64 always holds it.
        EXPECT_EQ(load32(kBuffer + 0x200 + 12), uint32_t(c.inode));
        EXPECT_EQ(load64(kBuffer + 0x200 + 88), c.inode);
        EXPECT_EQ(load32(kBuffer + 0x200 + 20), uint32_t(c.links));
        EXPECT_EQ(load64(kBuffer + 0x200 + 44), uint64_t(c.size));
    }
}

TEST_F(StatRecords, OwnersAndDevices)
{
    st.st_uid = 70000;
    st.st_gid = 65535;
    st.st_dev = makedev(8, 300);
    st.st_rdev = makedev(8, 1);
    Answers answers = write();
    ASSERT_EQ(answers.stat, 0);
    ASSERT_EQ(answers.oldStat, 0);
    // An owner too large for 16 bits is stored as 65534 instead of being cut to its low half.
    // 65535 still fits and stays as it is.
    EXPECT_EQ(load16(kBuffer + 12), 65534);
    EXPECT_EQ(load16(kBuffer + 14), 65535);
    EXPECT_EQ(load16(kBuffer + 0x100 + 8), 65534);
    EXPECT_EQ(load32(kBuffer + 0x200 + 24), 70000u);
    // The device is (8, 300), and 300 is 0x12C. Here the major number shifted by 8 is joined with
    // the whole minor number: 0x800 | 0x12C = 0x92C. In stat64 the minor number is split: 0x2C
    // stays at the bottom and the remaining 0x100 moves up by 12 bits, giving 0x100000 + 0x800 +
    // 0x2C = 0x10082C.
    EXPECT_EQ(load32(kBuffer + 0), 0x092Cu);
    EXPECT_EQ(load64(kBuffer + 0x200 + 0), 0x10082Cu);
    // Device (8, 1) is 8 * 256 + 1 = 2049 in all three layouts, since a minor number below 256
    // needs no splitting.
    EXPECT_EQ(load32(kBuffer + 16), 2049u);
    EXPECT_EQ(load16(kBuffer + 0x100 + 12), 2049u);
    EXPECT_EQ(load64(kBuffer + 0x200 + 32), 2049u);
}

TEST_F(StatRecords, BlocksKeepTheirLowHalfInStat64)
{
    st.st_blocks = 0x100000005LL;
    st.st_size = 0x200000000LL;
    // The answers for the older layouts are ignored here: a size of 2^33 overflows both, and only
    // the stat64 record is looked at.
    write();
    EXPECT_EQ(load64(kBuffer + 0x200 + 56), 5u);
    EXPECT_EQ(load64(kBuffer + 0x200 + 44), 0x200000000u);
}

class StatCalls : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override { setUp(GetParam()); }
    void TearDown() override { tearDown(); }
};

TEST_P(StatCalls, PathCallsMatchTheHost)
{
    world.file("f", "twelve bytes");
    putString(kPath, "/f");
    struct stat host;
    ASSERT_EQ(::stat(world.host("f").c_str(), &host), 0);
    Answer a = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    ASSERT_FALSE(a.isError) << a.value;
    EXPECT_EQ(load64(kBuffer + 88), host.st_ino);
    EXPECT_EQ(load64(kBuffer + 44), 12u);
    EXPECT_EQ(load32(kBuffer + 16), host.st_mode);
    // The same file in the shorter layout, where the size is at 20 and the mode is a 16-bit field
    // at 8.
    Answer b = call(106, SyscallHandler::stat, {kPath, kBuffer + 0x100});
    ASSERT_FALSE(b.isError);
    EXPECT_EQ(load32(kBuffer + 0x100 + 20), 12u);
    EXPECT_EQ(load16(kBuffer + 0x100 + 8), uint16_t(host.st_mode));
}

TEST_P(StatCalls, LinkIntoTheWorldHasTheLengthTheSubjectSees)
{
    world.mkdirs("bin");
    // The links hold full host paths, but the subject must see them without the world's prefix.
    // Their lengths are therefore those of "/bin" and "/", not of the text stored on disk.
    world.link("tobin", world.world() + "/bin");
    world.link("toroot", world.world());
    struct Case {
        const char* path;
        uint64_t size;
    } cases[] = {{"/tobin", 4}, {"/toroot", 1}};
    for (const Case& c : cases) {
        putString(kPath, c.path);
        Answer a = call(196, SyscallHandler::lstat64, {kPath, kBuffer});
        ASSERT_FALSE(a.isError) << c.path;
        EXPECT_EQ(load64(kBuffer + 44), c.size) << c.path;
    }
}

TEST_P(StatCalls, DescriptorCallsReportABadDescriptorBeforeABadBuffer)
{
    world.file("f");
    putString(kPath, "/f");
    Answer fd = call(5, SyscallHandler::open, {kPath, 0, 0});
    ASSERT_FALSE(fd.isError);
    Answer bad = call(197, SyscallHandler::fstat64, {200, pages.unmappedAddress()});
    EXPECT_EQ(bad.value, EBADF);
    Answer good = call(197, SyscallHandler::fstat64, {uint32_t(fd.value), pages.unmappedAddress()});
    EXPECT_EQ(good.value, EFAULT);
    // A record that only starts on a mapped page is refused whole, with nothing written.
    const SubjectAddress straddling = pages.unmappedAddress() - 40;
    putString(straddling, "untouched");
    Answer partly = call(197, SyscallHandler::fstat64, {uint32_t(fd.value), straddling});
    EXPECT_EQ(partly.value, EFAULT);
    EXPECT_EQ(loadBytes(straddling, 9), "untouched");
    // The path call must check the whole record in the same way as the descriptor call.
    Answer path = call(195, SyscallHandler::stat64, {kPath, straddling});
    EXPECT_EQ(path.value, EFAULT);
    Answer fine = call(108, SyscallHandler::fstat, {uint32_t(fd.value), pages.unmappedAddress() - 64});
    EXPECT_FALSE(fine.isError) << fine.value;  // 64 bytes just fit before the end
}

TEST_P(StatCalls, ADirectoryCountsItsEscapeSymlinkedSubdirectories)
{
    // Two escape symlinks to directories inside <world><base>: <world><base>/outside and
    // <world><base>/second, standing for the host's own.
    const std::string second = world.base() + "/second";
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    // The directory is made inside the world under the same path that it has on the host, so that
    // the two links can be placed in it under the names of their targets.
    world.mkdirs(world.world() + world.base());
    world.link(world.world() + world.outside(), world.outside());
    world.link(world.world() + second, second);
    struct stat host;
    ASSERT_EQ(::stat((world.world() + world.base()).c_str(), &host), 0);
    putString(kPath, world.base());
    Answer a = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    ASSERT_FALSE(a.isError) << a.value;
    // The host counts real subdirectories in a directory's link count, not symlinks. The two links
    // look like directories to the subject, so two must be added to the host's number.
    EXPECT_EQ(load32(kBuffer + 20), uint32_t(host.st_nlink + 2));
}

TEST_P(StatCalls, TimesOfFutimesatAreSignExtended)
{
    world.file("f");
    putString(kPath, "/f");
    // Two pairs of seconds and microseconds, for the access time and then the modification time,
    // each a 32-bit little-endian word: 1000 becomes E8 03 00 00.
    const uint32_t values[] = {1000, 5, 2000, 7};
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b)
            pages.at(kBuffer + 4 * i + b)[0] = uint8_t(values[i] >> (8 * b));
    }
    Answer set = call(299, SyscallHandler::futimesat, {uint32_t(AT_FDCWD), kPath, kBuffer});
    ASSERT_FALSE(set.isError) << set.value;
    struct stat st;
    ASSERT_EQ(::stat(world.host("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000);
    EXPECT_EQ(st.st_mtime, 2000);
    // A negative microsecond count reaches the host as negative, and the host refuses it.
    pages.at(kBuffer + 4)[0] = 0xFF;
    // Together the four bytes make the access time's microseconds 0xFFFFFFFF, which is -1 as a
    // signed number. The seconds in front stay at 1000.
    pages.at(kBuffer + 5)[0] = 0xFF;
    pages.at(kBuffer + 6)[0] = 0xFF;
    pages.at(kBuffer + 7)[0] = 0xFF;
    Answer negative = call(299, SyscallHandler::futimesat, {uint32_t(AT_FDCWD), kPath, kBuffer});
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatCalls, ::testing::Values(0u, 3u));

} // namespace
