// The view of a translated process that cannot answer: the host's files of its translator with
// the translator's traces replaced, and fixed texts where the host shows nothing.
#include "OwnProcessFixture.h"

#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/SubjectFakeLinuxProc.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Reads entries of process 4242 through SubjectFakeLinuxProc against a made-up host /proc. SetUp
// points the fake proc root at a directory of the fixture's world, where hostFile places the files
// a test wants the host to show. The read helper builds an owner record, calls doPread and turns a
// failure into the text "errno N", so that data and errors are compared as strings. The state in
// the owner record changes some answers, such as an empty cmdline for state 3. TearDown sets the
// root back to /proc before the base fixture is taken down.
class FakeView : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        OwnProcessFixture::SetUp();
        world.mkdirs("host/4242");
        // The copy is needed because the string that host() returned is gone at the end of this
        // statement.
        setFakeProcRoot(strdup(world.host("host").c_str()));
    }
    void TearDown() override
    {
        setFakeProcRoot("/proc");
        OwnProcessFixture::TearDown();
    }
    // count may be at most 8192, the size of the buffer. An fd of -1 means that the caller holds
    // no open host file for the entry.
    std::string read(const std::string& entry, size_t count = 8192, int fd = -1,
                     int32_t state = 2, off_t offset = 0)
    {
        ProcessInformation owner{4242, 4242, 1, state, 0};
        std::string path = "/proc/4242/" + entry;
        char buffer[8192];
        bool isError = false;
        SyscallReturn got = SubjectFakeLinuxProc::doPread(&owner, &isError, 0, fd, path.c_str(),
                                                          buffer, count, offset);
        // On failure the return value is the positive error number, so EINVAL becomes "errno 22".
        if (isError)
            return "errno " + std::to_string(int(got));
        return std::string(buffer, size_t(got));
    }
    void hostFile(const std::string& name, const std::string& text)
    {
        world.file("host/4242/" + name, text);
    }
    // A host status text in which the name, the parent 77 and the thread count are what the view
    // has to change; the remaining lines show what passes through.
    static std::string status(int threads)
    {
        return "Name:\theliart\nUmask:\t0022\nState:\tT (stopped)\nTgid:\t4242\nNgid:\t0\n"
               "Pid:\t4242\nPPid:\t77\nTracerPid:\t0\nThreads:\t" +
               std::to_string(threads) + "\nSigQ:\t0/1\n";
    }
};

TEST_F(FakeView, StatusHidesTheTranslator)
{
    hostFile("status", status(3));
    std::string text = read("status");
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Name:\t[unknown]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nPid:\t4242\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPPid:\t1\n"), std::string::npos) << text;
    // The listener thread is not counted.
    EXPECT_NE(text.find("\nThreads:\t2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nState:\tT (stopped)\n"), std::string::npos) << text;
    // Two host threads keep their line: a translator always has its listener and one more.
    hostFile("status", status(2));
    EXPECT_NE(read("status").find("\nThreads:\t2\n"), std::string::npos);
}

TEST_F(FakeView, StatIsRewrittenOrFixed)
{
    // No host stat file: the fixed line.
    std::string fixed = read("stat", 8192, -1, 3);
    EXPECT_EQ(fixed.rfind("4242 ([unknown]) Z 1 -1 -1 0 -1 0", 0), 0u) << fixed;
    // Guards the next line: for a shorter text, size() - 10 would wrap around to a huge position.
    ASSERT_GE(fixed.size(), 10u);
    EXPECT_EQ(fixed.substr(fixed.size() - 10), " 17 0 0 0\n");
    std::string numbers;
    // Fields 4 to 41 hold their own position as value, so a shifted or replaced field shows at
    // once. The exceptions are field 20, the thread count, set to 3, and field 35, set to 9.
    for (int i = 4; i <= 41; ++i)
        numbers += " " + std::to_string(i == 20 ? 3 : i == 35 ? 9 : i);
    // The name contains a space and inner parentheses, so the fields are found correctly just by a
    // reader that goes to the last closing one.
    hostFile("stat", "4242 (heli (art)) T" + numbers + "\n");
    std::string text = read("stat");
    // The parent in field 4 becomes 1, while 5 and 6 come through unchanged.
    EXPECT_EQ(text.rfind("4242 ([unknown]) T 1 5 6 ", 0), 0u) << text;
    EXPECT_NE(text.find(" 2 21 22 "), std::string::npos) << text;  // threads 3 -> 2
    // Neither this value nor 3735928559 is in the host line above, so both must have been put in
    // by the rewrite.
    EXPECT_NE(text.find(" 666666666 666666666 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 3735928559 "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(FakeView, CmdlineAndAttrs)
{
    EXPECT_EQ(read("cmdline", 8192, -1, 2), "[unknown]");
    EXPECT_EQ(read("cmdline", 8192, -1, 3), "");
    EXPECT_EQ(read("attr/current"), "unconstrained");
    EXPECT_EQ(read("attr/current", 5), "uncon");
    // An offset of 7 does not shorten this answer: the whole text comes back.
    EXPECT_EQ(read("attr/current", 8192, -1, 2, 7), "unconstrained");
    EXPECT_EQ(read("attr/exec"), "errno " + std::to_string(EINVAL));
    EXPECT_EQ(read("fd/3"), "errno " + std::to_string(EACCES));
    EXPECT_EQ(read("fd"), "errno " + std::to_string(EISDIR));
}

TEST_F(FakeView, AuxvLeavesItsDescriptorUsable)
{
    hostFile("auxv", "0123456789");
    int fd = ::open(world.host("host/4242/auxv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read("auxv", 4, fd), "0123");
    // Ten bytes are in the file, so from offset 6 a request for 100 gets the last four.
    EXPECT_EQ(read("auxv", 100, fd, 2, 6), "6789");
    char byte;
    // Fails if one of the reads above closed the descriptor. Rewinding and reading '0' shows that
    // it is still open on the same file.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(::read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, '0');
    ::close(fd);
}

TEST_F(FakeView, LinksOfAProcessThatCannotAnswerAreRefused)
{
    // exe is refused in state 2 but does not exist in state 5. fd and status are not links, so
    // they get the EINVAL that readlink gives for such files, while fd/3 is a link and is refused.
    struct Case {
        const char* entry;
        int32_t state;
        int error;
    } cases[] = {
        {"exe", 2, EACCES}, {"cwd", 3, EACCES}, {"root", 4, EACCES}, {"exe", 5, ENOENT},
        {"fd", 2, EINVAL},  {"fd/3", 2, EACCES}, {"status", 2, EINVAL},
    };
    for (const Case& c : cases) {
        ProcessInformation owner{4242, 4242, 1, c.state, 0};
        std::string path = std::string("/proc/4242/") + c.entry;
        char buffer[64];
        bool isError = false;
        SyscallReturn result = SubjectFakeLinuxProc::doReadlink(&owner, &isError, 0,
                                                                path.c_str(), buffer, 64);
        EXPECT_TRUE(isError) << c.entry;
        EXPECT_EQ(int(result), c.error) << c.entry << " state " << c.state;
    }
}

} // namespace
