// execve's refusals, answered before anything is parked or written, and a failed host exec,
// after which the process is as it was.
#include "ExecveFixture.h"

#include "fuse/Slinux/MachineStart.h"

#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// Both checks look at state shared by the whole process, so a test that loops over cases has to
// reset recorded before each one.
class ExecveFailure : public ExecveFixture {
protected:
    // No exec was tried and no hand-over file is left open.
    void expectNothingParked(const char* what)
    {
        EXPECT_EQ(recorded.calls, 0) << what;
        EXPECT_EQ(theFuse->getExecDataDescriptor(), -1) << what;
    }
};

TEST_F(ExecveFailure, ProgramsThatCannotStartAreRefusedWithTheKernelsErrno)
{
    world_.mkdirs("bin/dir");
    world_.file("bin/inner-script", "#!/bin/sh\n", 0755);
    world_.file("bin/outer-script", "#!/bin/inner-script\n", 0755);
    // A script may name a script as its interpreter, down to five of them; one that names
    // itself never ends.
    world_.file("bin/self-script", "#!/bin/self-script\n", 0755);
    // Neither an ELF header nor a #! line, so nothing says how to start it.
    world_.file("bin/data", "plain text\n", 0755);
    // The ppc and amd64 files have valid ELF headers, but for machines other than the 32-bit x86
    // one. In the last case /bin/static is a plain file used as a directory.
    struct Case {
        const char* path;
        int error;
    } cases[] = {
        {"/bin/missing", ENOENT},     {"/bin/missing/x", ENOENT},
        {"/bin/ppc", ENOEXEC},        {"/bin/amd64", ENOEXEC},
        {"/bin/self-script", ELOOP},   {"/bin/data", ENOEXEC},
        {"/bin/static/x", ENOTDIR},
    };
    for (const Case& c : cases) {
        recorded = RecordedExec();
        // The recording exec also answers ENOENT by default, so the errno alone does not show who
        // refused. The check for zero calls below does.
        EXPECT_EQ(execve(c.path, {"p"}, {}), c.error) << c.path;
        EXPECT_TRUE(isError_) << c.path;
        expectNothingParked(c.path);
    }
}

TEST_F(ExecveFailure, UnreadableArraysAndStringsGiveEfault)
{
    const SubjectAddress name = putString("/bin/static");
    const SubjectAddress good = putArray({"a"});
    // A pointer array whose terminating word lies on the unmapped page.
    const SubjectAddress lastWord = kUnmapped - 4;
    storeTestWord(pages_, lastWord, putString("b"));
    // A string that runs into the unmapped page.
    const SubjectAddress tail = kUnmapped - 3;
    for (SubjectAddress a = tail; a < kUnmapped; ++a)
        *pages_.at(a) = 'x';
    // Reserves one word, but two are written below: the pointer to the bad string and its
    // terminator. Another putArray after this would start on that second word and overwrite it.
    const SubjectAddress runsOff = putArray({});
    storeTestWord(pages_, runsOff, tail);
    storeTestWord(pages_, runsOff + 4, 0);
    // Each case has one bad part and leaves the others valid, so EFAULT can come from that part
    // alone.
    struct Case {
        const char* what;
        SubjectAddress filename, argv, envp;
    } cases[] = {
        {"filename unmapped", kUnmapped, good, 0},
        {"argv unmapped", name, kUnmapped, 0},
        {"envp unmapped", name, good, kUnmapped},
        {"argv runs into an unmapped page", name, lastWord, 0},
        {"envp runs into an unmapped page", name, good, lastWord},
        {"an argument runs into an unmapped page", name, runsOff, 0},
        {"an environment string runs into an unmapped page", name, good, runsOff},
        {"the filename runs into an unmapped page", tail, good, 0},
    };
    for (const Case& c : cases) {
        recorded = RecordedExec();
        EXPECT_EQ(execve(c.filename, c.argv, c.envp), EFAULT) << c.what;
        EXPECT_TRUE(isError_) << c.what;
        expectNothingParked(c.what);
    }
}

TEST_F(ExecveFailure, ArgumentsAboveTheNewTranslatorsRoomGiveE2big)
{
    // The source is static and outlives the test. The loop below uses EXPECT and not ASSERT, which
    // would return before it is put back.
    uint64_t (*saved)() = MachineStart::stackLimitSource;
    // A quarter of 8 KiB is less than Linux's least room: 128 KiB for strings and pointers.
    MachineStart::stackLimitSource = [] { return uint64_t(8192); };
    // One string of 4999 bytes named many times: 27 names and their pointers take 135,108
    // bytes, 26 of them 130,104.
    const SubjectAddress name = putString("/bin/static");
    // Written once, since 27 copies would not fit in the two mapped pages. The room needed is
    // counted for each pointer: 5000 bytes with the NUL and 4 for the pointer, 5004 in all.
    const SubjectAddress part = putString(std::string(4999, 'a'));
    // Lays down count pointers to the one string and a terminator. A count of 0 gives an array
    // with just the terminator.
    auto arrayOf = [&](uint32_t count) {
        const SubjectAddress at = nextArray_;
        for (uint32_t i = 0; i < count; ++i, nextArray_ += 4)
            storeTestWord(pages_, nextArray_, part);
        storeTestWord(pages_, nextArray_, 0);
        nextArray_ += 4;
        return at;
    };
    // The limit is 131,072 bytes. 5 + 21 = 26 names stay under it and 5 + 22 = 27 go over, though
    // neither array is too large alone.
    struct Case {
        const char* what;
        uint32_t arguments, environment;
        int result;
    } cases[] = {
        {"fits", 5, 21, ENOENT},
        {"arguments and environment together too large", 5, 22, E2BIG},
        {"arguments alone too large", 27, 0, E2BIG},
    };
    for (const Case& c : cases) {
        recorded = RecordedExec();
        // Each case lays its arrays over those of the last one; the strings lie elsewhere and
        // stay.
        nextArray_ = kArrays;
        const SubjectAddress argv = arrayOf(c.arguments);
        EXPECT_EQ(execve(name, argv, arrayOf(c.environment)), c.result) << c.what;
        // ENOENT means the sizes were accepted, as it is then the recording exec that answers.
        EXPECT_EQ(recorded.calls, c.result == E2BIG ? 0 : 1) << c.what;
        EXPECT_EQ(theFuse->getExecDataDescriptor(), -1) << c.what;
    }
    MachineStart::stackLimitSource = saved;
}

TEST_F(ExecveFailure, OneStringAboveTheKernelsStringLimitGivesE2big)
{
    SubjectPages big;
    // The larger mapping starts at the same base, so the fixture's pages must go first. From here
    // putString and putArray cannot be used, since they write through pages_.
    pages_.unmap();
    big.map(0, 40);
    const SubjectAddress name = SubjectPages::kBase;
    const std::string path = "/bin/static";
    for (size_t i = 0; i <= path.size(); ++i)
        *big.at(name + uint32_t(i)) = i < path.size() ? uint8_t(path[i]) : 0;
    const SubjectAddress array = name + 0x100;
    // The longer string puts its NUL at 0x1000 + 131072 = 0x21000 from the base, which the 40
    // pages have to cover.
    const SubjectAddress text = name + 0x1000;
    storeTestWord(big, array, text);
    storeTestWord(big, array + 4, 0);
    // Linux counts the NUL in its limit of 131,072 bytes for one string: 131071 + 1 just fits,
    // 131072 + 1 does not.
    struct Case {
        uint32_t length; // strlen
        int result;
    } cases[] = {{131071, ENOENT}, {131072, E2BIG}};
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < c.length; ++i)
            *big.at(text + i) = 'y';
        *big.at(text + c.length) = 0;
        recorded = RecordedExec();
        EXPECT_EQ(execve(name, array, 0), c.result) << c.length;
        EXPECT_EQ(recorded.calls, c.result == E2BIG ? 0 : 1) << c.length;
    }
    big.unmap();
}

TEST_F(ExecveFailure, AFailedHostExecPutsTheProcessBack)
{
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    // If the host already ignored SIGINT, the recording would show it ignored without execve
    // having done anything.
    ASSERT_NE(before.sa_handler, SIG_IGN);
    t_.thread.signalActions->setHandler(SIGINT, SubjectSignalActionTable::kHandlerIgnore,
                                        &t_.thread);
    // Differs from the default answer, so the result is seen to come from the host exec.
    recorded.answer = EACCES;
    EXPECT_EQ(execve("/bin/static", {"p"}, {}), EACCES);
    EXPECT_TRUE(isError_);
    ASSERT_EQ(recorded.calls, 1);
    EXPECT_TRUE(recorded.sigintIgnored) << "the new process inherits the ignored signal";
    struct sigaction after;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the host disposition is as before";
    EXPECT_EQ(theFuse->getExecDataDescriptor(), -1);
    // Without a real number here the fcntl below would fail with EBADF for -1 and prove nothing.
    ASSERT_GE(recorded.handOverDescriptor, 0);
    EXPECT_EQ(fcntl(recorded.handOverDescriptor, F_GETFD), -1) << "the hand-over file is closed";
    // EBADF says that the number is no longer open, and not that fcntl failed for some other
    // cause.
    EXPECT_EQ(errno, EBADF);
}

} // namespace
