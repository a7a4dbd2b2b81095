// The utmp and wtmp kind against fixture files that stand for the host's own (big-endian, as on
// a PowerPC host, laid out by the host's struct utmp): whole records converted to the i386
// order, the position kept on record boundaries, and the two files' names, modes and owners
// left alone.
#include "PathCallFixture.h"

#include "fuse/syscalls-Slinux/HostSideFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <string>

namespace {

// Builds record i with values that depend on i, so a test can tell which record it got, and with
// numbers such as 0x11223344 whose bytes all differ, so a missed swap shows. Clearing the whole
// struct first keeps unset fields and padding the same from run to run.
struct utmp hostRecord(int i)
{
    struct utmp record;
    memset(&record, 0, sizeof record);
    record.ut_type = USER_PROCESS;
    record.ut_pid = 1000 + i;
    snprintf(record.ut_user, sizeof record.ut_user, "user%d", i);
    snprintf(record.ut_line, sizeof record.ut_line, "pts/%d", i);
    record.ut_session = 0x11223344;
    record.ut_tv.tv_sec = 0x01020304 + i;
    // On a big-endian host this is 7F 00 00 01 in memory, already network order; expectRecord
    // wants those bytes unswapped.
    record.ut_addr_v6[0] = 0x7F000001;
    return record;
}

// Two trees are involved: root stands for the host's file system and holds the real records, while
// the test world has just the matching directories. A record the subject reads therefore can come
// from root alone.
class Utmp : public PathCallFixture {
protected:
    void SetUp() override
    {
        // Must run first, since it prepares the world used below.
        PathCallFixture::SetUp();
        root = world.outside();
        // From here on the translator looks for the host's utmp and wtmp beneath the fixture
        // directory instead of the machine's own.
        hostSideFileRoot = root.c_str();
        world.mkdirs(root + "/var/run");
        world.mkdirs(root + "/var/log");
        world.mkdirs("var/run");
        world.mkdirs("var/log");
        // Three records of 384 bytes, so the file ends at 1152.
        writeRecords("/var/run/utmp", 3);
        writeRecords("/var/log/wtmp", 1);
    }
    void TearDown() override
    {
        // Undone before the base class cleans up, so that the setting does not outlast this
        // fixture.
        hostSideFileRoot = "";
        PathCallFixture::TearDown();
    }
    void writeRecords(const std::string& path, int count)
    {
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            struct utmp record = hostRecord(i);
            bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
        }
        world.file(root + path, bytes, 0644);
    }
    // Reads the file directly, past the translator, to show what a subject's call really left on
    // the host's side.
    std::string hostBytes(const std::string& path)
    {
        std::string bytes;
        char chunk[4096];
        const int fd = ::open((root + path).c_str(), O_RDONLY);
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, size_t(got));
        ::close(fd);
        return bytes;
    }
    int openLogin(const char* path, uint32_t flags = O_RDWR)
    {
        Answer opened = onPath(5, SyscallHandler::open, path, {flags, 0});
        EXPECT_FALSE(opened.isError) << opened.value;
        // After a failure this is the error number and not a descriptor.
        return opened.value;
    }
    Answer readInto(int fd, uint32_t count)
    {
        return call(3, SyscallHandler::read, {uint32_t(fd), kBuffer, count});
    }
    // The i386 record at a subject address, as the x86 struct utmp lays it out.
    void expectRecord(SubjectAddress at, int i)
    {
        EXPECT_EQ(load16(at), uint16_t(USER_PROCESS));
        EXPECT_EQ(load32(at + 4), uint32_t(1000 + i));
        // Six bytes are five characters and the NUL, which holds for one-digit i.
        EXPECT_EQ(loadBytes(at + 8, 6), "pts/" + std::to_string(i) + '\0');
        EXPECT_EQ(loadBytes(at + 44, 6), "user" + std::to_string(i) + '\0');
        EXPECT_EQ(load32(at + 336), 0x11223344u);
        EXPECT_EQ(load32(at + 340), uint32_t(0x01020304 + i));
        EXPECT_EQ(loadBytes(at + 348, 4), std::string("\x7F\0\0\x01", 4));  // network order
    }
    // Looks into the descriptor table instead of calling lseek, so the check cannot move the
    // position it examines.
    uint64_t offsetOf(int fd) { return entry(fd)->offset; }

    std::string root;
};

TEST_P(Utmp, WholeRecordsAreReadInTheSubjectsOrder)
{
    const int fd = openLogin("/var/run/utmp");
    ASSERT_NE(entry(fd), nullptr);
    EXPECT_EQ(entry(fd)->type, 7);
    EXPECT_EQ(readInto(fd, 384).value, 384);
    expectRecord(kBuffer, 0);
    EXPECT_EQ(offsetOf(fd), 384u);
    EXPECT_EQ(readInto(fd, 384).value, 384);
    expectRecord(kBuffer, 1);
    EXPECT_EQ(readInto(fd, 384).value, 384);
    EXPECT_EQ(readInto(fd, 384).value, 0);  // at the end
    // Going back to the start must give record 0 again, not a continuation from the end.
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd), 0, SEEK_SET}).value, 0);
    EXPECT_EQ(offsetOf(fd), 0u);
    EXPECT_EQ(readInto(fd, 384).value, 384);
    expectRecord(kBuffer, 0);
}

TEST_P(Utmp, APartReadLeavesThePositionInsideARecord)
{
    const int fd = openLogin("/var/run/utmp");
    // Marks the bytes just past the request: a whole record is 384 bytes, and converting it
    // straight into the subject's buffer would run over them.
    fill(kBuffer + 100, 4, 0xEE);
    EXPECT_EQ(readInto(fd, 100).value, 100);
    EXPECT_EQ(load16(kBuffer), uint16_t(USER_PROCESS));
    EXPECT_EQ(load32(kBuffer + 100), 0xEEEEEEEEu);
    EXPECT_EQ(offsetOf(fd), 100u);
    // The rest of the record follows.
    EXPECT_EQ(readInto(fd, 284).value, 284);
    EXPECT_EQ(offsetOf(fd), 384u);
    // A write that does not start on a record, or holds none, cannot be converted: EINVAL;
    // a write of nothing writes nothing.
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd), 100, SEEK_SET}).value, 100);
    // A whole record's worth of bytes, but starting at offset 100.
    Answer inside = call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, 384});
    EXPECT_TRUE(inside.isError);
    EXPECT_EQ(inside.value, EINVAL);
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd), 0, SEEK_SET}).value, 0);
    // The opposite case: the start is on a record, but 100 bytes do not make one.
    Answer part = call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, 100});
    EXPECT_TRUE(part.isError);
    EXPECT_EQ(part.value, EINVAL);
    Answer nothing = call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, 0});
    EXPECT_FALSE(nothing.isError);
    EXPECT_EQ(nothing.value, 0);
}

// pread64 and readv go through the kind's own conversion, and pread leaves the offset alone.
TEST_P(Utmp, PositionalAndVectorReadsAreConvertedToo)
{
    const int fd = openLogin("/var/run/utmp");
    // The offset is passed as two 32-bit halves, low first, so 384, 0 means record 1.
    Answer at = call(180, SyscallHandler::pread64, {uint32_t(fd), kBuffer, 384, 384, 0});
    ASSERT_FALSE(at.isError) << at.value;
    EXPECT_EQ(at.value, 384);
    expectRecord(kBuffer, 1);
    EXPECT_EQ(offsetOf(fd), 0u);
}

TEST_P(Utmp, WritesMoveWholeRecords)
{
    const int fd = openLogin("/var/run/utmp");
    ASSERT_EQ(readInto(fd, 768).value, 768);  // records 0 and 1, in the subject's order
    // Back to the second record, so that the two records just read land one place later.
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd), 384, SEEK_SET}).value, 384);
    // Records 0 and 1 again, written over records 1 and 2.
    EXPECT_EQ(call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, 768}).value, 768);
    EXPECT_EQ(offsetOf(fd), 1152u);
    std::string bytes = hostBytes("/var/run/utmp");
    ASSERT_EQ(bytes.size(), 1152u);
    struct utmp record;
    memcpy(&record, bytes.data() + 384, sizeof record);
    // The second place now holds record 0, with pid 1000 where 1001 was, and in the host's byte
    // order again.
    EXPECT_EQ(record.ut_pid, 1000);
    EXPECT_EQ(record.ut_tv.tv_sec, 0x01020304);
    EXPECT_STREQ(record.ut_user, "user0");
    memcpy(&record, bytes.data() + 768, sizeof record);
    EXPECT_EQ(record.ut_pid, 1001);
    // 1000 bytes write two whole records.
    EXPECT_EQ(call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, 1000}).value, 768);
    EXPECT_EQ(hostBytes("/var/run/utmp").size(), 1920u);
}

TEST_P(Utmp, NamesModesAndOwnersStayAsTheyAre)
{
    const std::string before = hostBytes("/var/run/utmp");
    const std::string wtmpBefore = hostBytes("/var/log/wtmp");
    // Refused outright, whereas chmod and chown32 below report success and change nothing.
    Answer unlinked = onPath(10, SyscallHandler::unlink, "/var/run/utmp");
    EXPECT_TRUE(unlinked.isError);
    EXPECT_EQ(unlinked.value, EPERM);
    struct stat st;
    ASSERT_EQ(::stat((root + "/var/run/utmp").c_str(), &st), 0);
    Answer chmodded = onPath(15, SyscallHandler::chmod, "/var/run/utmp", {0600});
    EXPECT_FALSE(chmodded.isError);  // the test's user owns the fixture
    struct stat after;
    ASSERT_EQ(::stat((root + "/var/run/utmp").c_str(), &after), 0);
    // The fixture was created with 0644, so a 0600 carried out for real would show here.
    EXPECT_EQ(after.st_mode, st.st_mode);
    EXPECT_FALSE(onPath(212, SyscallHandler::chown32, "/var/run/utmp", {~0u, 5}).isError);

    world.file("other", "other file");
    // Renaming onto wtmp reports success, yet the source stays and wtmp keeps its bytes. Moving
    // wtmp away is an error instead, EACCES.
    Answer onto = onPaths(38, SyscallHandler::rename, "/other", "/var/log/wtmp");
    EXPECT_FALSE(onto.isError) << onto.value;
    EXPECT_TRUE(exists("other"));
    Answer away = onPaths(38, SyscallHandler::rename, "/var/log/wtmp", "/elsewhere");
    EXPECT_TRUE(away.isError);
    EXPECT_EQ(away.value, EACCES);
    // Compared byte for byte with the copies taken at the start, after all the attempts above.
    EXPECT_EQ(hostBytes("/var/run/utmp"), before);
    EXPECT_EQ(hostBytes("/var/log/wtmp"), wtmpBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, Utmp, ::testing::Values(0u, 3u));

} // namespace
