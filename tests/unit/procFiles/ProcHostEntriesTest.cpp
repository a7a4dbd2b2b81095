// The host's own /proc entries that the x86 view passes through: readable as the host has them,
// never written, whoever the subject is.
#include "../fileCalls/FileCallFixture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the x86 system-call handlers on /proc paths that pass through to the host and compares the
// answers with what plain host calls report. Each test writes the path into the subject's memory
// at kPath, calls a handler with its x86 number and reads results back from kBuffer. The world
// gets a proc/sys/kernel directory but no pid_max in it, so a value read there has to come from
// the host.
class ProcHostEntries : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.mkdirs("proc/sys/kernel");
    }
    void TearDown() override { tearDown(); }

    // Reads past the handlers, as the independent side of the comparison. A file that cannot be
    // opened gives an empty string.
    static std::string hostText(const char* path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

constexpr char kHostValue[] = "/proc/sys/kernel/pid_max";
// Open flags as an x86 program passes them, in octal. They are spelled out because some flag bits
// have other values on other host architectures.
constexpr uint32_t kX86ReadOnly = 0, kX86WriteOnly = 1, kX86ReadWrite = 2, kX86Create = 0100,
                   kX86Truncate = 01000;

TEST_F(ProcHostEntries, ReadsTheHostsValue)
{
    putString(kPath, kHostValue);
    Answer opened = call(5, SyscallHandler::open, {kPath, kX86ReadOnly, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    Answer got = call(3, SyscallHandler::read, {uint32_t(opened.value), kBuffer, 64});
    ASSERT_FALSE(got.isError) << got.value;
    // The answer's value is the byte count, so the comparison covers the whole text, its newline
    // included.
    EXPECT_EQ(loadBytes(kBuffer, uint32_t(got.value)), hostText(kHostValue));
    call(6, SyscallHandler::close, {uint32_t(opened.value)});

    // The descriptor directory of the process, as the host lists it.
    putString(kPath, "/proc/self/fdinfo/0");
    Answer info = call(5, SyscallHandler::open, {kPath, kX86ReadOnly, 0});
    ASSERT_FALSE(info.isError) << info.value;
    got = call(3, SyscallHandler::read, {uint32_t(info.value), kBuffer, 256});
    ASSERT_GT(got.value, 0);
    EXPECT_EQ(loadBytes(kBuffer, 4), "pos:");
    call(6, SyscallHandler::close, {uint32_t(info.value)});
}

TEST_F(ProcHostEntries, DescribesTheHostsProcFileSystem)
{
    putString(kPath, "/proc/sys/kernel");
    Answer stat = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    ASSERT_FALSE(stat.isError) << stat.value;
    struct stat host;
    ASSERT_EQ(::stat("/proc/sys/kernel", &host), 0);
    // The x86 stat64 structure keeps its 64-bit inode number at byte 88.
    EXPECT_EQ(load64(kBuffer + 88), uint64_t(host.st_ino));
    // 84 is the size of the x86 statfs64 structure, which the caller has to pass; the file system
    // type is its first word.
    Answer fs = call(268, SyscallHandler::statfs64, {kPath, 84, kBuffer});
    ASSERT_FALSE(fs.isError) << fs.value;
    const uint32_t procMagic = 0x9fa0;
    EXPECT_EQ(load32(kBuffer), procMagic);
}

TEST_F(ProcHostEntries, NothingChangesTheHostsProc)
{
    const std::string before = hostText(kHostValue);
    struct stat hostBefore;
    ASSERT_EQ(::stat(kHostValue, &hostBefore), 0);
    // Truncation is refused even with read-only access, since it would change the file without any
    // write.
    for (uint32_t flags : {kX86WriteOnly, kX86ReadWrite, kX86ReadOnly | kX86Truncate,
                           kX86WriteOnly | kX86Create}) {
        putString(kPath, kHostValue);
        Answer opened = call(5, SyscallHandler::open, {kPath, flags, 0644});
        EXPECT_TRUE(opened.isError) << flags;
        EXPECT_EQ(opened.value, EACCES) << flags;
    }
    // The path is the first argument of each call, so a case lists only what follows it. EACCES is
    // expected throughout, even from mkdir and mknod, where an existing name would ordinarily give
    // EEXIST.
    struct Case {
        const char* name;
        uint32_t number;
        Handler handler;
        std::vector<uint32_t> after;
    } cases[] = {
        {"chmod", 15, SyscallHandler::chmod, {0666}},
        {"chown", 182, SyscallHandler::chown, {1, 1}},
        {"lchown", 16, SyscallHandler::lchown, {1, 1}},
        {"truncate64", 193, SyscallHandler::truncate64, {0, 0}},
        {"unlink", 10, SyscallHandler::unlink, {}},
        {"rmdir", 40, SyscallHandler::rmdir, {}},
        {"mkdir", 39, SyscallHandler::mkdir, {0755}},
        {"mknod", 14, SyscallHandler::mknod, {S_IFREG | 0644, 0}},
        {"utime", 30, SyscallHandler::utime, {0}},
        {"access W_OK", 33, SyscallHandler::access, {W_OK}},
    };
    for (const Case& c : cases) {
        putString(kPath, kHostValue);
        std::vector<uint32_t> args = {kPath};
        args.insert(args.end(), c.after.begin(), c.after.end());
        Answer answer = call(c.number, c.handler, args);
        EXPECT_TRUE(answer.isError) << c.name;
        EXPECT_EQ(answer.value, EACCES) << c.name;
    }
    putString(kPath, kHostValue);
    // Reading stays allowed, so the refusals above depend on the kind of access and not on the
    // path.
    EXPECT_FALSE(call(33, SyscallHandler::access, {kPath, R_OK}).isError);
    struct stat hostAfter;
    ASSERT_EQ(::stat(kHostValue, &hostAfter), 0);
    // An error code alone would not prove that nothing happened, so the host's file is examined
    // again.
    EXPECT_EQ(hostText(kHostValue), before);
    EXPECT_EQ(hostAfter.st_mode, hostBefore.st_mode);
    EXPECT_EQ(hostAfter.st_uid, hostBefore.st_uid);
}

} // namespace
