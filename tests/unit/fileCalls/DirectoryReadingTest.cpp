// Directory records in the subject's layouts, and escape symlinks seen as their targets.
#include "FileCallFixture.h"

#include "fuse/syscalls-Slinux/DirectoryPositions.h"
#include "fuse/syscalls-Slinux/DirectoryRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <iostream>

#include <map>
#include <set>

namespace {

// Compares directory records as the subject sees them, little-endian, with the big-endian ones the
// host hands out. The first group of tests lays host records out by hand, runs them through the
// converters and reads the result back field by field. The parameterised group works on real
// directories in a temporary world: a path goes to kPath, open gives a descriptor, getdents or
// getdents64 fills kBuffer, and the tests walk the records there by their lengths. Its last test
// takes the host's own listing as the reference for positions, then seeks back to some of them.
void put(uint8_t* p, uint64_t value, int width)
{
    // For put(host + 16, 24, 2) the shifts are 8 and then 0, which stores 0x00 0x18. Bits above
    // the width are dropped, and the width may be 8 at most, as value has 64 bits.
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * (width - 1 - i)));  // the host's big-endian order
}

uint32_t subject32(const uint8_t* p)
{
    // The casts come before the shifts because a uint8_t is promoted to int, where a top byte of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t subject64(const uint8_t* p)
{
    // The upper word is widened first: a shift by 32 is undefined on a 32-bit value.
    return subject32(p) | uint64_t(subject32(p + 4)) << 32;
}

// Two host getdents records ("abc" then "d"), 24 bytes each.
void twoRecords(uint8_t* host, uint64_t firstInode, uint64_t firstPosition, uint64_t secondInode,
                uint64_t secondPosition)
{
    // Host layout: inode at 0, position at 8, record length at 16, name from 18, type in the last
    // byte. The second record repeats it from 24. Padding is not written here, so the caller
    // passes a zeroed buffer.
    put(host, firstInode, 8);
    put(host + 8, firstPosition, 8);
    put(host + 16, 24, 2);
    memcpy(host + 18, "abc", 4);
    host[23] = 8;  // DT_REG in the record's last byte
    put(host + 24, secondInode, 8);
    put(host + 32, secondPosition, 8);
    put(host + 40, 24, 2);
    memcpy(host + 42, "d", 2);
    host[47] = 4;
}

constexpr uint64_t kHashPosition = 0x408d99c730d846beull;  // (major >> 1) << 32 | minor
constexpr uint64_t kHostEnd = 0x7fffffffffffffffull;

TEST(DirectoryRecords, GetdentsShowsPositionsAndStopsAtAnInodeBeyond32Bits)
{
    const struct {
        const char* what;
        uint64_t firstInode, secondInode;
        DirectoryPositionForm form;
        uint64_t firstPosition, secondPosition;
        // The converter's return value, which also picks the checks below: with 24 only the first
        // record is compared and with 0 neither, so the shown value of a record left out is not
        // read.
        uint32_t bytes;
        bool overflowed;
        uint32_t shownFirst, shownSecond;
    } cases[] = {
        {"small inodes, exact", 5, 9, DirectoryPositionForm::Exact, 77, 99, 48, false, 77, 99},
        {"hash positions", 5, 9, DirectoryPositionForm::HighHalf, kHashPosition, kHostEnd, 48,
         false, 0x408d99c7, 0x7fffffff},
        {"second inode too big", 5, (1ull << 32) + 9, DirectoryPositionForm::Exact, 77, 99, 24,
         true, 77, 0},
        {"first inode too big", (1ull << 32) + 5, 9, DirectoryPositionForm::HighHalf,
         kHashPosition, kHostEnd, 0, true, 0, 0},
        {"largest 32-bit inode", 0xffffffffu, 9, DirectoryPositionForm::Exact, 77, 99, 48, false,
         77, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t host[48] = {};
        twoRecords(host, c.firstInode, c.firstPosition, c.secondInode, c.secondPosition);
        uint8_t out[48] = {};
        bool overflowed = false;
        // A value that no case uses as a position, so it is still 1234 afterwards only if the
        // converter left it alone, as it must when the first record is refused.
        uint64_t resume = 1234;
        EXPECT_EQ(convertGetdents(host, out, 48, nullptr, c.form, &overflowed, &resume), c.bytes);
        EXPECT_EQ(overflowed, c.overflowed);
        // The next call starts at the record left out: the last given record's position.
        EXPECT_EQ(resume, c.bytes == 0 ? 1234 : c.bytes == 24 ? c.firstPosition : c.secondPosition);
        if (c.bytes >= 24) {
            // Subject layout: inode at 0, position at 4, length at 8, name from 10. The header is
            // 8 bytes shorter than the host's, yet the record keeps its 24 bytes, so the second
            // one starts at 24 on both sides and the type stays in the last byte.
            EXPECT_EQ(subject32(out), uint32_t(c.firstInode));
            EXPECT_EQ(subject32(out + 4), c.shownFirst);
            EXPECT_EQ(out[8], 24);
            EXPECT_STREQ(reinterpret_cast<char*>(out + 10), "abc");
            EXPECT_EQ(out[23], 8);
        }
        if (c.bytes == 48) {
            EXPECT_EQ(subject32(out + 24), uint32_t(c.secondInode));
            EXPECT_EQ(subject32(out + 28), c.shownSecond);
            EXPECT_STREQ(reinterpret_cast<char*>(out + 34), "d");
            EXPECT_EQ(out[47], 4);
        }
    }
}

TEST(DirectoryRecords, Getdents64ShowsHashPositionsAsTheirHighHalf)
{
    uint8_t host[48] = {};
    // getdents64 records: inode, position, length, type, name.
    put(host, 5, 8);
    put(host + 8, kHashPosition, 8);
    put(host + 16, 24, 2);
    host[18] = 8;
    memcpy(host + 19, "abc", 4);
    put(host + 24, 1ull << 40, 8);
    put(host + 32, kHostEnd, 8);
    put(host + 40, 24, 2);
    host[42] = 4;
    memcpy(host + 43, "d", 2);
    uint8_t out[48];
    convertGetdents64(host, out, 48, nullptr, 0xEF53, DirectoryPositionForm::HighHalf);
    EXPECT_EQ(subject64(out + 8), 0x408d99c7u);
    EXPECT_EQ(subject64(out + 24), 1ull << 40);  // a 64-bit inode is the caller's to refuse
    EXPECT_EQ(subject64(out + 32), 0x7fffffffu);
    // Converts the same host bytes again, so this also depends on the first call having left its
    // input unchanged.
    convertGetdents64(host, out, 48, nullptr, 0xEF53, DirectoryPositionForm::Exact);
    EXPECT_EQ(subject64(out + 8), kHashPosition);
    EXPECT_EQ(subject64(out + 32), kHostEnd);
}

TEST(DirectoryRecords, ReaddirWritesOneRecordWithItsName)
{
    uint8_t host[32] = {};
    put(host, 3, 8);
    put(host + 8, 1, 8);
    // For readdir this field holds the length of the name, 3, and not the record's length as in
    // the getdents tests.
    put(host + 16, 3, 2);
    memcpy(host + 18, "xyz", 3);
    uint8_t out[32];
    memset(out, 0xAA, sizeof out);
    // Starts as true, so the check below passes only if the converter itself clears it.
    bool overflowed = true;
    // 14 is 4 for the inode, 4 for the position, 2 for the name length, 3 for "xyz" and 1 for the
    // terminator. The byte at 14 must therefore keep its 0xAA.
    EXPECT_EQ(convertReaddir(host, out, sizeof out, nullptr, DirectoryPositionForm::Exact,
                             &overflowed),
              14u);
    EXPECT_FALSE(overflowed);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[8], 3);
    EXPECT_EQ(memcmp(out + 10, "xyz", 4), 0);
    EXPECT_EQ(out[14], 0xAA);
}

TEST(DirectoryRecords, ReaddirShowsItsPositionAndRefusesAnInodeBeyond32Bits)
{
    uint8_t host[32] = {};
    put(host, 3, 8);
    put(host + 8, kHashPosition, 8);
    put(host + 16, 3, 2);
    memcpy(host + 18, "xyz", 3);
    uint8_t out[32];
    bool overflowed = true;
    EXPECT_EQ(convertReaddir(host, out, sizeof out, nullptr, DirectoryPositionForm::HighHalf,
                             &overflowed),
              14u);
    EXPECT_FALSE(overflowed);
    EXPECT_EQ(subject32(out + 4), 0x408d99c7u);
    // The smallest inode that does not fit: cut to 32 bits it would read as 0. Only the inode
    // changes from the call above, so the refusal can come from nothing else.
    put(host, 1ull << 32, 8);
    EXPECT_EQ(convertReaddir(host, out, sizeof out, nullptr, DirectoryPositionForm::HighHalf,
                             &overflowed),
              0u);
    EXPECT_TRUE(overflowed);
}

class DirectoryReading : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    // Ties the fixture's own setUp to the hook GoogleTest runs before each test and hands it the
    // suite's parameter.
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
        // total counts bytes, not records, and each record's own length leads to the next. An
        // answer of 0 bytes gives an empty map.
        for (int32_t offset = 0; offset < total;) {
            const uint16_t length = load16(at + offset + 16);
            // The name starts after the 19-byte header and is followed by its terminator and
            // padding. A 24-byte record yields the five bytes "abc\0\0", which the next line cuts
            // to "abc".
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
    // Strips the base and one slash, since the listing holds only the last part of the path:
    // "/a/out" under the base "/a" becomes "out".
    const std::string name = world.outside().substr(world.base().size() + 1);
    // Asserted before found[name] is used, because operator[] on a map would add an empty entry
    // for a missing name.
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
        // Cutting at the first zero drops the padding and also the type byte, which getdents keeps
        // at the record's end.
        names.insert(name.substr(0, strlen(name.c_str())));
        offset += length;
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    // As Linux: the records that fit before the unmapped page, EFAULT when none does.
    call(19, SyscallHandler::lseek, {uint32_t(fd.value), 0, 0});
    Answer part = call(141, SyscallHandler::getdents,
                       {uint32_t(fd.value), pages.unmappedAddress() - 100, 4096});
    ASSERT_FALSE(part.isError) << part.value;
    EXPECT_GT(part.value, 0);
    EXPECT_LE(part.value, 100);
    // Rewinds again: otherwise this call would go on behind the records the short read has already
    // taken.
    call(19, SyscallHandler::lseek, {uint32_t(fd.value), 0, 0});
    // Eight bytes cannot hold even the 10-byte header of one record, so nothing can be given
    // before the fault.
    Answer bad = call(141, SyscallHandler::getdents,
                      {uint32_t(fd.value), pages.unmappedAddress() - 8, 4096});
    EXPECT_TRUE(bad.isError);
    EXPECT_EQ(bad.value, EFAULT);
}

// The host's own (64-bit caller's) listing of a directory: name -> position after it.
std::map<std::string, uint64_t> hostPositions(const std::string& path)
{
    std::map<std::string, uint64_t> found;
    // If the open fails the loop is skipped and the map stays empty. Both the end of the directory
    // (0) and an error (-1) stop the reading.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    alignas(8) char buffer[4096];
    for (long got; fd >= 0 && (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < got;) {
            uint64_t position;
            uint16_t length;
            memcpy(&position, buffer + at + 8, 8);
            memcpy(&length, buffer + at + 16, 2);
            found[buffer + at + 19] = position;
            at += length;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return found;
}

// An overlay at <world>/ov/merged while it lives: a lower layer holding "merged" (and "merged"
// made again in the upper one), "single" only in the upper. Not mounted when this process may
// not mount; detached at the end even while a descriptor still holds it.
class Overlay {
public:
    explicit Overlay(const TempWorld& world) : at_(world.host("ov/merged"))
    {
        // The layers, the work directory and the mount point must exist before the mount. The
        // files go straight into the layers beforehand as well, since overlayfs does not define
        // what happens when layers change underneath a mounted overlay.
        for (const char* d : {"ov/lower/merged", "ov/upper/merged", "ov/upper/single", "ov/work",
                              "ov/merged"})
            world.mkdirs(d);
        for (int i = 0; i < 40; ++i) {
            world.file("ov/upper/single/s" + std::to_string(i));
            world.file("ov/lower/merged/l" + std::to_string(i));
        }
        world.file("ov/upper/merged/u");
        const std::string options = "lowerdir=" + world.host("ov/lower") +
                                    ",upperdir=" + world.host("ov/upper") +
                                    ",workdir=" + world.host("ov/work");
        mounted_ = ::mount("overlay", at_.c_str(), "overlay", 0, options.c_str()) == 0;
    }
    ~Overlay()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST_P(DirectoryReading, PositionsAreShownAsA32BitCallerSeesThemAndSeekBack)
{
    world.mkdirs("plain");
    // With "." and ".." this makes 42 entries, too many for one 256-byte read, so the listing has
    // to go on from a position several times.
    for (int i = 0; i < 40; ++i)
        world.file("plain/p" + std::to_string(i));
    std::vector<std::string> directories{"plain"};
    const Overlay overlay(world);
    if (overlay.mounted())
        directories.insert(directories.end(), {"ov/merged/single", "ov/merged/merged"});
    else
        std::cout << "overlay directories left out: no right to mount\n";
    for (const std::string& directory : directories) {
        SCOPED_TRACE(directory);
        // ext2/3/4 hash positions (also through an overlay's one layer) show their high half,
        // as to a 32-bit caller there; small positions stay.
        const std::map<std::string, uint64_t> host = hostPositions(world.host(directory));
        putString(kPath, "/" + directory);
        Answer fd = call(5, SyscallHandler::open, {kPath, 0200000, 0});
        ASSERT_FALSE(fd.isError) << fd.value;
        std::vector<std::pair<std::string, uint64_t>> listed;
        for (;;) {
            Answer got = call(220, SyscallHandler::getdents64, {uint32_t(fd.value), kBuffer, 256});
            ASSERT_FALSE(got.isError) << got.value;
            if (got.value == 0)
                break;
            for (int32_t at = 0; at < got.value; at += load16(kBuffer + at + 16)) {
                std::string name = loadBytes(kBuffer + at + 19, load16(kBuffer + at + 16) - 19);
                listed.emplace_back(name.c_str(), load64(kBuffer + at + 8));
            }
            Answer now = call(19, SyscallHandler::lseek, {uint32_t(fd.value), 0, SEEK_CUR});
            // The descriptor must stand where the last record given says. The cast through
            // uint32_t keeps a position with its top bit set from being sign-extended.
            EXPECT_EQ(uint64_t(uint32_t(now.value)), listed.back().second);
        }
        // Checked before the loop, as host.at throws for a name the host did not list.
        ASSERT_EQ(listed.size(), host.size());
        for (const auto& [name, shown] : listed) {
            const uint64_t position = host.at(name);
            // 0x408d99c730d846be is shown as 0x408d99c7, while 77 stays 77.
            EXPECT_EQ(shown, position > 0xffffffffu ? position >> 32 : position) << name;
        }
        // A seek to a shown position reads on from the next entry.
        for (size_t k : {size_t(0), listed.size() / 2, listed.size() - 2}) {
            // The offset is passed as a high word, 0, and a low word. The resulting 64-bit
            // position is written to kSecondPath.
            Answer seek = call(140, SyscallHandler::_llseek,
                               {uint32_t(fd.value), 0, uint32_t(listed[k].second), kSecondPath,
                                SEEK_SET});
            ASSERT_FALSE(seek.isError) << seek.value;
            EXPECT_EQ(load64(kSecondPath), listed[k].second);
            Answer got = call(220, SyscallHandler::getdents64, {uint32_t(fd.value), kBuffer, 256});
            ASSERT_GT(got.value, 0);
            // Reads one byte more than the name, so that "p1" does not match the start of "p10".
            // The last k is size - 2, which keeps k + 1 inside the list.
            EXPECT_EQ(loadBytes(kBuffer + 19, 1 + listed[k + 1].first.size()),
                      listed[k + 1].first + '\0');
        }
    }
}

// Each TEST_P above runs twice, with 0 and with 3; the plain TESTs take no parameter.
INSTANTIATE_TEST_SUITE_P(Modes, DirectoryReading, ::testing::Values(0u, 3u));

} // namespace
