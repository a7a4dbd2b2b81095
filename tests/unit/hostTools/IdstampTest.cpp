// idstamp, run as a program: the file it writes, its mode, and its messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the program in a child process and judges it from outside, by its exit status, its error
// output and the file it leaves. Each run sets the umask in the child alone and sends error output
// to a temporary file, which the parent reads after waiting. The fixture gives each test a fresh
// directory and removes it afterwards.
struct ProgramRun {
    int status;
    std::string errorText;
};

// Runs idstamp with `argument` (none when null) and the given umask.
ProgramRun runIdstamp(const char* argument, mode_t mask)
{
    // mkstemp writes the chosen name into this array, so it cannot be a literal.
    char errorPath[] = "/tmp/idstamp-err-XXXXXX";
    int errorFile = mkstemp(errorPath);
    pid_t child = fork();
    if (child == 0) {
        umask(mask);
        dup2(errorFile, 2);
        // A null pointer ends the argument list of execl, so the case without an argument needs
        // its own call.
        if (argument)
            execl(HELIART_RUNNER, HELIART_RUNNER, HELIART_IDSTAMP, argument, static_cast<char*>(nullptr));
        else
            execl(HELIART_RUNNER, HELIART_RUNNER, HELIART_IDSTAMP, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers
        // inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 marks a child ended by a signal; no exit status can equal it.
    ProgramRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
    char buffer[256];
    long got;
    // Parent and child share one file offset, which the child's output has moved to the end;
    // without the seek, nothing would be read.
    lseek(errorFile, 0, SEEK_SET);
    while ((got = read(errorFile, buffer, sizeof(buffer))) > 0)
        run.errorText.append(buffer, got);
    close(errorFile);
    unlink(errorPath);
    return run;
}

std::vector<unsigned char> contents(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    // A missing file reads as empty, which matches no expected content.
    if (!file)
        return bytes;
    // An int keeps the byte 0xFF apart from EOF.
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    fclose(file);
    return bytes;
}

class IdstampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/idstamp-XXXXXX";
        directory = mkdtemp(pattern);
        path = directory + "/hostid";
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the file goes first.
        unlink(path.c_str());
        rmdir(directory.c_str());
    }
    std::string directory;
    std::string path;
};

TEST_F(IdstampTest, WritesTheHostIdentifierLowestByteFirst)
{
    ASSERT_EQ(0, runIdstamp(path.c_str(), 022).status);
    // Only the low 32 bits count: an identifier of 0x01020304 is stored as 04 03 02 01.
    uint32_t id = static_cast<uint32_t>(gethostid());
    std::vector<unsigned char> expected = {static_cast<unsigned char>(id),
                                           static_cast<unsigned char>(id >> 8),
                                           static_cast<unsigned char>(id >> 16),
                                           static_cast<unsigned char>(id >> 24)};
    EXPECT_EQ(expected, contents(path));
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // A creation mode of 0666 with umask 022 leaves 0644.
    EXPECT_EQ(0644u, status.st_mode & 07777);
}

TEST_F(IdstampTest, LongerFileIsTruncatedAndTheModeFollowsTheUmask)
{
    ASSERT_EQ(0, runIdstamp(path.c_str(), 027).status);
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // Here 0666 with umask 027 leaves 0640.
    EXPECT_EQ(0640u, status.st_mode & 07777);
    FILE* file = fopen(path.c_str(), "wb");
    // These 29 bytes would leave 25 stale ones behind if the file were not truncated.
    fputs("a longer file than four bytes", file);
    fclose(file);
    ASSERT_EQ(0, runIdstamp(path.c_str(), 027).status);
    EXPECT_EQ(4u, contents(path).size());
}

TEST_F(IdstampTest, WithoutAnArgumentItExplainsItselfAndSucceeds)
{
    ProgramRun run = runIdstamp(nullptr, 022);
    EXPECT_EQ(0, run.status);
    std::string expected("You must supply a name for the hostid file\n", 43);
    // The message ends with a zero byte that is part of the output: 43 characters and the zero
    // make 44.
    expected.push_back('\0');
    EXPECT_EQ(expected, run.errorText);
    EXPECT_EQ(44u, run.errorText.size());
}

TEST_F(IdstampTest, FileThatCannotBeWrittenIsAFailure)
{
    // The parent directory does not exist, and the program does not create it.
    ProgramRun run = runIdstamp((directory + "/missing/hostid").c_str(), 022);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.errorText.find("idstamp: cannot write"));
}

} // namespace
