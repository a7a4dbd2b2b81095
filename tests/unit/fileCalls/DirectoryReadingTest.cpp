// Directory records in the subject's layouts, and escape symlinks seen as their targets.
#include "FileCallFixture.h"

#include "fuse/syscalls-Slinux/DirectoryRecords.h"

#include <errno.h>
#include <fcntl.h>

#include <map>
#include <set>

namespace {

void put(uint8_t* p, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * (width - 1 - i)));  // the host's big-endian order
}

TEST(DirectoryRecords, GetdentsKeepsTheLowHalfOfTheInodeAndTheTypeByte)
{
    uint8_t host[48] = {};
    put(host, (1ull << 32) + 5, 8);
    put(host + 8, 77, 8);
    put(host + 16, 24, 2);
    memcpy(host + 18, "abc", 4);
    host[23] = 8;  // DT_REG in the record's last byte
    put(host + 24, 9, 8);
    put(host + 40, 24, 2);
    memcpy(host + 42, "d", 2);
    host[47] = 4;
    uint8_t out[48];
    memset(out, 0xAA, sizeof out);
    convertGetdents(host, out, 48, nullptr);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1] | out[2] | out[3], 0);
    EXPECT_EQ(out[4], 77);
    EXPECT_EQ(out[8], 24);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 10), "abc");
    EXPECT_EQ(out[23], 8);
    EXPECT_EQ(out[24], 9);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 34), "d");
    EXPECT_EQ(out[47], 4);
}

TEST(DirectoryRecords, ReaddirWritesOneRecordWithItsName)
{
    uint8_t host[32] = {};
    put(host, 3, 8);
    put(host + 8, 1, 8);
    put(host + 16, 3, 2);
    memcpy(host + 18, "xyz", 3);
    uint8_t out[32];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(convertReaddir(host, out, sizeof out, nullptr), 14u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[8], 3);
    EXPECT_EQ(memcmp(out + 10, "xyz", 4), 0);
    EXPECT_EQ(out[14], 0xAA);
}

class DirectoryReading : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override { setUp(GetParam()); }
    void TearDown() override { tearDown(); }

    // name -> (inode, type) from a getdents64 answer in subject memory.
    struct Entry {
        uint64_t inode;
        uint8_t type;
    };
    std::map<std::string, Entry> entries64(SubjectAddress at, int32_t total)
    {
        std::map<std::string, Entry> found;
        for (int32_t offset = 0; offset < total;) {
            const uint16_t length = load16(at + offset + 16);
            std::string name = loadBytes(at + offset + 19, length - 19);
            name.resize(strlen(name.c_str()));
            found[name] = Entry{load64(at + offset), pages.at(at + offset + 18)[0]};
            offset += length;
        }
        return found;
    }
};

TEST_P(DirectoryReading, Getdents64ShowsAnEscapeSymlinkAsItsDirectory)
{
    // <world><outside> -> <outside>: the host's own directory seen from the world.
    world.mkdirs(world.world() + world.base());
    world.link(world.world() + world.outside(), world.outside());
    world.file(world.world() + world.base() + "/plain");
    struct stat target;
    ASSERT_EQ(::stat(world.outside().c_str(), &target), 0);
    putString(kPath, world.base());
    Answer fd = call(5, SyscallHandler::open, {kPath, 0200000, 0});
    ASSERT_FALSE(fd.isError) << fd.value;
    Answer got = call(220, SyscallHandler::getdents64, {uint32_t(fd.value), kBuffer, 4096});
    ASSERT_FALSE(got.isError) << got.value;
    auto found = entries64(kBuffer, got.value);
    const std::string name = world.outside().substr(world.base().size() + 1);
    ASSERT_EQ(found.count(name), 1u);
    EXPECT_EQ(found[name].type, 4);
    EXPECT_EQ(found[name].inode, target.st_ino);
    ASSERT_EQ(found.count("plain"), 1u);
    EXPECT_EQ(found["plain"].type, 8);
    EXPECT_EQ(found.count("."), 1u);
}

TEST_P(DirectoryReading, GetdentsListsTheDirectoryAndRefusesABadBuffer)
{
    world.mkdirs("d");
    world.file("d/one");
    world.file("d/two");
    putString(kPath, "/d");
    Answer fd = call(5, SyscallHandler::open, {kPath, 0200000, 0});
    ASSERT_FALSE(fd.isError);
    Answer got = call(141, SyscallHandler::getdents, {uint32_t(fd.value), kBuffer, 4096});
    ASSERT_FALSE(got.isError) << got.value;
    std::set<std::string> names;
    for (int32_t offset = 0; offset < got.value;) {
        const uint16_t length = load16(kBuffer + offset + 8);
        std::string name = loadBytes(kBuffer + offset + 10, length - 10);
        names.insert(name.substr(0, strlen(name.c_str())));
        offset += length;
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    Answer bad = call(141, SyscallHandler::getdents,
                      {uint32_t(fd.value), pages.unmappedAddress() - 100, 4096});
    EXPECT_EQ(bad.value, EFAULT);
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectoryReading, ::testing::Values(0u, 3u));

} // namespace
