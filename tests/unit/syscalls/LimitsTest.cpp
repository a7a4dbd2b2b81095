// Resource limits and usage: the x86 forms of unlimited, the open-file limit below the host's
// by the translator's room with the descriptor table following it, prlimit64 on the caller,
// and the records checked over their whole length.
#include "HandlerFixture.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/TranslatorDescriptors.h"
#include "subjectMachineStateManager/common/SharedRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Gives the thread a descriptor table sized to the host's open-file limit less the translator's
// room. Resource limits belong to the whole process, so the host's values are saved before each
// test and put back afterwards.
class Limits : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &savedFiles), 0);
        ASSERT_EQ(getrlimit(RLIMIT_CORE, &savedCore), 0);
        // Keeps the rule the tests check: host soft limit = table capacity +
        // kTranslatorDescriptorRoom.
        table.capacity = uint32_t(savedFiles.rlim_cur - kTranslatorDescriptorRoom);
        // calloc leaves every slot null, which marks a descriptor number without an entry.
        table.entries = static_cast<FileDescriptorEntry**>(calloc(table.capacity, sizeof(void*)));
        t_.thread.descriptorTable = &table;
    }
    void TearDown() override
    {
        // The thread lets go of the table first, so it never points at freed entries.
        t_.thread.descriptorTable = nullptr;
        // Capacity is read afresh because a setrlimit in the test may have shrunk or grown the
        // table.
        for (uint32_t fd = 0; fd < table.capacity; ++fd) {
            if (table.entries[fd] != nullptr)
                table.entries[fd]->release();
        }
        free(table.entries);
        table.entries = nullptr;
        table.capacity = 0;
        setrlimit(RLIMIT_NOFILE, &savedFiles);
        setrlimit(RLIMIT_CORE, &savedCore);
    }

    // The 32-bit record: soft limit in the first word, hard limit in the second, 8 bytes in all.
    void putLimits(SubjectAddress a, uint32_t soft, uint32_t hard)
    {
        putU32(a, soft);
        putU32(a + 4, hard);
    }
    // Low word first. The high word is widened before the shift, since a 32-bit value cannot be
    // shifted by 32.
    uint64_t u64(SubjectAddress a) { return u32(a) | uint64_t(u32(a + 4)) << 32; }
    void putU64(SubjectAddress a, uint64_t v)
    {
        putU32(a, uint32_t(v));
        putU32(a + 4, uint32_t(v >> 32));
    }

    struct rlimit savedFiles;
    struct rlimit savedCore;
    FileDescriptorTable table;
};

TEST_F(Limits, OpenFilesKeepRoomForTheTranslatorsDescriptors)
{
    // The subject's resource 7 is open files, which the host side of the test calls RLIMIT_NOFILE.
    putLimits(kBuffer, 256, 1024);
    ASSERT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), 0);
    ASSERT_FALSE(isError_);
    struct rlimit host;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &host), 0);
    EXPECT_EQ(host.rlim_cur, 256u + kTranslatorDescriptorRoom);
    EXPECT_EQ(host.rlim_max, 1024u + kTranslatorDescriptorRoom);
    // The table follows the soft limit, not the hard one.
    EXPECT_EQ(table.capacity, 256u);
    // Both getters take the room off again, so the subject reads back the 256 and 1024 it set.
    for (SyscallHandlerFunction getter : {&SyscallHandler::getrlimit, &SyscallHandler::ugetrlimit}) {
        fill(kSecond, 8, 0);
        ASSERT_EQ(call(getter, 7, kSecond), 0);
        EXPECT_EQ(u32(kSecond), 256u);
        EXPECT_EQ(u32(kSecond + 4), 1024u);
    }
    // Unlimited has no room above it.
    putLimits(kBuffer, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), EPERM);
    EXPECT_TRUE(isError_);
    // An unlimited hard limit is enough for the refusal, even with a small soft one, and the table
    // keeps its 256 slots.
    putLimits(kBuffer, 100, 0xFFFFFFFF);
    EXPECT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), EPERM);
    EXPECT_EQ(table.capacity, 256u);
}

TEST_F(Limits, ADescriptorAboveALoweredLimitIsGoneForTheSubjectOnly)
{
    const int hostFd = ::open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(hostFd, 0);
    // A fixed number above 100 but below the present limit, so that the lowering to 100 leaves it
    // outside.
    ASSERT_EQ(::dup2(hostFd, 200), 200);
    ::close(hostFd);
    // The file was opened behind the handlers' back, so its table entry is made by hand.
    table.entries[200] = FileDescriptorEntry::create(0, "/proc/self/exe", 0);
    // Shows that the descriptor works first, so the later EBADF can only be due to the limit.
    ASSERT_EQ(call(&SyscallHandler::read, 200, kBuffer, 4), 4);
    putLimits(kBuffer, 100, 1024);
    ASSERT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), 0);
    EXPECT_EQ(table.capacity, 100u);
    EXPECT_EQ(call(&SyscallHandler::read, 200, kBuffer, 4), EBADF);
    EXPECT_TRUE(isError_);
    // 0 means open without close-on-exec, a flag that dup2 does not carry over. Lowering a limit
    // closes nothing on the host.
    EXPECT_EQ(::fcntl(200, F_GETFD), 0);  // still open on the host
    ::close(200);
    // Raised again, the table grows with empty slots.
    putLimits(kBuffer, 300, 1024);
    ASSERT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), 0);
    EXPECT_EQ(table.capacity, 300u);
    // The old entry must not come back with the larger table, or the subject would regain a
    // descriptor it had lost.
    EXPECT_EQ(table.entries[200], nullptr);
}

TEST_F(Limits, ARaisedLimitMovesTheTranslatorsLogAboveIt)
{
    // The log sits just above a lowered limit, among the translator's own numbers.
    putLimits(kBuffer, 100, 1024);
    ASSERT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), 0);
    const int savedLog = logFileHandler.descriptor;
    const int copy = ::open("/dev/null", O_WRONLY);
    // With a limit of 100 the program owns 0 to 99, so 104 lies in the translator's room.
    ASSERT_EQ(::dup2(copy, 104), 104);
    ::close(copy);
    logFileHandler.descriptor = 104;
    // Raised, the program's numbers take in 104: the log moves up above the new limit.
    putLimits(kBuffer, 300, 1024);
    // The program now owns 0 to 299, which includes 104.
    ASSERT_EQ(call(&SyscallHandler::setrlimit, 7, kBuffer), 0);
    const int moved = logFileHandler.descriptor;
    // The new number must lie in the room above the limit, from 300 up to but not including 300 +
    // kTranslatorDescriptorRoom.
    EXPECT_GE(moved, 300);
    EXPECT_LT(moved, 300 + int(kTranslatorDescriptorRoom));
    // The old number has to be closed as well, so that the program can be given it.
    EXPECT_EQ(::fcntl(104, F_GETFD), -1);
    // A write succeeds only if the moved descriptor still refers to the open file.
    EXPECT_EQ(::write(moved, "x", 1), 1);
    ::close(moved);
    logFileHandler.descriptor = savedLog;
}

TEST_F(Limits, UnlimitedInTheTwoX86Forms)
{
    putLimits(kBuffer, 0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_EQ(call(&SyscallHandler::setrlimit, RLIMIT_CORE, kBuffer), 0);
    struct rlimit host;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &host), 0);
    // All ones in 32 bits must widen to the host's 64-bit RLIM_INFINITY, not to 4294967295.
    EXPECT_EQ(host.rlim_cur, RLIM_INFINITY);
    EXPECT_EQ(host.rlim_max, RLIM_INFINITY);
    struct Case {
        SyscallHandlerFunction getter;
        uint32_t seen;
    } cases[] = {{&SyscallHandler::getrlimit, 2147483647u},
                 {&SyscallHandler::ugetrlimit, 4294967295u}};
    for (const Case& c : cases) {
        ASSERT_EQ(call(c.getter, RLIMIT_CORE, kSecond), 0);
        EXPECT_EQ(u32(kSecond), c.seen);
        EXPECT_EQ(u32(kSecond + 4), c.seen);
    }
    EXPECT_EQ(call(&SyscallHandler::getrlimit, 15, kSecond), EINVAL);
}

TEST_F(Limits, Prlimit64OnTheCallerGivesTheOldValueThenSets)
{
    // Process 0 is the caller, and a null new record makes this a plain query.
    ASSERT_EQ(call(&SyscallHandler::prlimit64, 0, 7, 0, kSecond), 0);
    EXPECT_EQ(u64(kSecond), uint64_t(savedFiles.rlim_cur - kTranslatorDescriptorRoom));
    // Here the limits are 64-bit: soft at offset 0, hard at 8, 16 bytes in all.
    putU64(kBuffer, 300);
    putU64(kBuffer + 8, 900);
    ASSERT_EQ(call(&SyscallHandler::prlimit64, uint32_t(getpid()), 7, kBuffer, kSecond), 0);
    // Still the value from before the call, so it was read before the new limit of 300 took
    // effect.
    EXPECT_EQ(u64(kSecond), uint64_t(savedFiles.rlim_cur - kTranslatorDescriptorRoom));
    struct rlimit host;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &host), 0);
    EXPECT_EQ(host.rlim_cur, 300u + kTranslatorDescriptorRoom);
    EXPECT_EQ(host.rlim_max, 900u + kTranslatorDescriptorRoom);
    EXPECT_EQ(table.capacity, 300u);
    ASSERT_EQ(call(&SyscallHandler::prlimit64, 0, 7, 0, kSecond), 0);
    EXPECT_EQ(u64(kSecond), 300u);
    EXPECT_EQ(u64(kSecond + 8), 900u);
    // Unlimited stays all ones, unclamped; open files at unlimited are refused.
    putU64(kBuffer, ~uint64_t(0));
    putU64(kBuffer + 8, ~uint64_t(0));
    ASSERT_EQ(call(&SyscallHandler::prlimit64, 0, RLIMIT_CORE, kBuffer, 0), 0);
    ASSERT_EQ(call(&SyscallHandler::prlimit64, 0, RLIMIT_CORE, 0, kSecond), 0);
    EXPECT_EQ(u64(kSecond), ~uint64_t(0));
    // kSecond still holds the core limit's all ones; an old open-file value written here would
    // show as 300.
    EXPECT_EQ(call(&SyscallHandler::prlimit64, 0, 7, kBuffer, kSecond), EPERM);
    EXPECT_EQ(u64(kSecond), ~uint64_t(0));  // nothing written on failure
}

TEST_F(Limits, UsageFillsTheWholeRecord)
{
    fill(kBuffer, 80, 0xEE);
    ASSERT_EQ(call(&SyscallHandler::getrusage, 0, kBuffer), 0);
    // The host is asked second: its peak memory can then only be equal or larger, which the
    // comparison below relies on.
    struct rusage host;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &host), 0);
    // Offset 16 follows two time values of 8 bytes each. With 14 more words of 4 bytes the record
    // ends at 72.
    EXPECT_LE(u32(kBuffer + 16), uint32_t(host.ru_maxrss));  // ru_maxrss only grows
    EXPECT_GT(u32(kBuffer + 16), 0u);
    EXPECT_LT(u32(kBuffer + 4), 1000000u);  // microseconds
    EXPECT_EQ(u32(kBuffer + 72), 0xEEEEEEEEu);  // nothing past the record
}

TEST_F(Limits, RecordsRunningIntoAnUnmappedPageWriteNothing)
{
    const uint32_t end = pages_.unmappedAddress();
    // Marks the last four mapped bytes, which each record below covers before it runs into the
    // unmapped page.
    fill(end - 4, 4, 0xEE);
    putLimits(kBuffer, 1, 1);
    struct Case {
        const char* name;
        SyscallHandlerFunction handler;
        uint32_t a1, a2, a3, a4;
    } cases[] = {
        {"setrlimit", &SyscallHandler::setrlimit, RLIMIT_CORE, end - 4, 0, 0},
        {"getrlimit", &SyscallHandler::getrlimit, RLIMIT_CORE, end - 4, 0, 0},
        {"ugetrlimit", &SyscallHandler::ugetrlimit, 7, end - 4, 0, 0},
        {"prlimit64 new", &SyscallHandler::prlimit64, 0, 7, end - 8, 0},
        {"prlimit64 old", &SyscallHandler::prlimit64, 0, 7, kBuffer, end - 8},
        {"getrusage", &SyscallHandler::getrusage, 0, end - 68, 0, 0},
    };
    // The offsets leave part of each record mapped: 4 of 8 bytes, 8 of 16, 68 of 72. A handler
    // that wrote word by word would change the marker before it failed.
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.handler, c.a1, c.a2, c.a3, c.a4), EFAULT) << c.name;
        EXPECT_TRUE(isError_) << c.name;
        EXPECT_EQ(u32(end - 4), 0xEEEEEEEEu) << c.name;
    }
    struct rlimit host;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &host), 0);
    // The failed setrlimit must not have applied the half record it could read.
    EXPECT_EQ(host.rlim_cur, savedCore.rlim_cur);
}

} // namespace
