// prctl: the command name kept by the translator, options passed to the host, refused ones and
// the ones that end the process; and the plain pass-through calls against the host's answers.
#include "HandlerFixture.h"

#include "fuse/Slinux/MachineStart.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProcessControl : public HandlerFixture {
protected:
    void putText(SubjectAddress a, const std::string& s)
    {
        for (size_t i = 0; i <= s.size(); ++i)
            *pages_.at(a + uint32_t(i)) = uint8_t(s.c_str()[i]);
    }
};

TEST_F(ProcessControl, TheNameKeepsFifteenCharacters)
{
    putText(kBuffer, "twenty-two-characters!");
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_SET_NAME, kBuffer), 0);
    ASSERT_FALSE(isError_);
    fill(kSecond, 20, 0xEE);
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_GET_NAME, kSecond), 0);
    EXPECT_EQ(text(kSecond, 20), "twenty-two-char");
    EXPECT_EQ(*pages_.at(kSecond + 15), 0);
    EXPECT_EQ(*pages_.at(kSecond + 16), 0xEE);
    // A short name: its bytes and its NUL only.
    putText(kBuffer, "ab");
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_SET_NAME, kBuffer), 0);
    fill(kSecond, 20, 0xEE);
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_GET_NAME, kSecond), 0);
    EXPECT_EQ(text(kSecond, 20), "ab");
    EXPECT_EQ(*pages_.at(kSecond + 3), 0xEE);
    // The host's own name is not touched.
    char host[16] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, host), 0);
    EXPECT_STRNE(host, "ab");
}

TEST_F(ProcessControl, BadRecordsAndRefusedOptions)
{
    const uint32_t end = pages_.unmappedAddress();
    putText(kBuffer, "name");
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_SET_NAME, kBuffer), 0);
    fill(end - 3, 3, 'x');  // no NUL before the unmapped page
    struct Case {
        uint32_t option;
        uint32_t address;
        int error;
    } cases[] = {
        {PR_SET_NAME, end - 3, EFAULT}, {PR_SET_NAME, end, EFAULT},
        {PR_GET_NAME, end - 3, EFAULT},  // "name" and its NUL need five bytes
        {PR_GET_PDEATHSIG, end - 2, EFAULT},
        {0, kBuffer, EINVAL},  {9, kBuffer, EINVAL}, {10, kBuffer, EINVAL},
        {20, kBuffer, EINVAL}, {17, kBuffer, EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(&SyscallHandler::prctl, c.option, c.address), c.error) << c.option;
        EXPECT_TRUE(isError_) << c.option;
        EXPECT_EQ(text(end - 3, 3), "xxx") << c.option;
    }
    fill(kSecond, 4, 0xEE);
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_SET_NAME, kBuffer), 0);
    ASSERT_EQ(call(&SyscallHandler::prctl, PR_GET_NAME, kSecond), 0);
    EXPECT_EQ(text(kSecond, 8), "name");
}

// Process attributes the host keeps for the x86 process as for itself (no new privileges
// among them, which sandboxes set before they exec) are the host's, its argument checks too.
TEST_F(ProcessControl, ProcessAttributeOptionsAreTheHosts)
{
    EXPECT_EXIT(
        {
            if (call(&SyscallHandler::prctl, PR_SET_NO_NEW_PRIVS, 2) != EINVAL || !isError_)
                exit(2);
            if (call(&SyscallHandler::prctl, PR_SET_NO_NEW_PRIVS, 1) != 0 || isError_)
                exit(3);
            if (call(&SyscallHandler::prctl, PR_GET_NO_NEW_PRIVS) != 1 ||
                ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
                exit(4);
            if (call(&SyscallHandler::prctl, PR_GET_SECUREBITS) != ::prctl(PR_GET_SECUREBITS))
                exit(5);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessControl, HostOptionsAndTheDeathSignal)
{
    EXPECT_EXIT(
        {
            if (call(&SyscallHandler::prctl, PR_SET_PDEATHSIG, 10) != 0 || isError_)
                exit(2);
            fill(kBuffer, 4, 0xEE);
            if (call(&SyscallHandler::prctl, PR_GET_PDEATHSIG, kBuffer) != 0 || u32(kBuffer) != 10)
                exit(3);
            if (call(&SyscallHandler::prctl, PR_SET_DUMPABLE, 0) != 0 ||
                call(&SyscallHandler::prctl, PR_GET_DUMPABLE) != 0 || ::prctl(PR_GET_DUMPABLE) != 0)
                exit(4);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// x86 Linux has no unaligned-access or floating-point exception modes; timing is statistical.
TEST_F(ProcessControl, ProcessorModeOptionsAnswerAsOnX86)
{
    for (uint32_t option : {5u, 6u, 11u, 12u}) {
        EXPECT_EQ(call(&SyscallHandler::prctl, option, 0), EINVAL) << option;
        EXPECT_TRUE(isError_) << option;
    }
    EXPECT_EQ(call(&SyscallHandler::prctl, 13, 0), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(call(&SyscallHandler::prctl, 14, 0), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(call(&SyscallHandler::prctl, 14, 1), EINVAL);
    EXPECT_TRUE(isError_);
}

// Each pass-through call against the host's own answer to the same call.
TEST_F(ProcessControl, PassThroughCallsAnswerAsTheHost)
{
    struct Case {
        const char* name;
        SyscallHandlerFunction handler;
        long hostNumber;
        uint32_t a1, a2, a3;
    } cases[] = {
        {"sched_yield", &SyscallHandler::sched_yield, SYS_sched_yield, 0, 0, 0},
        {"getpriority", &SyscallHandler::getpriority, SYS_getpriority, PRIO_PROCESS, 0, 0},
        {"getpriority bad which", &SyscallHandler::getpriority, SYS_getpriority, 77, 0, 0},
        {"getpgid", &SyscallHandler::getpgid, SYS_getpgid, 0, 0, 0},
        {"getpgid missing", &SyscallHandler::getpgid, SYS_getpgid, 0x7FFFFFF0, 0, 0},
        {"getpgrp", &SyscallHandler::getpgrp, SYS_getpgrp, 0, 0, 0},
        {"getsid", &SyscallHandler::getsid, SYS_getsid, 0, 0, 0},
        {"sched_get_priority_max", &SyscallHandler::sched_get_priority_max,
         SYS_sched_get_priority_max, SCHED_FIFO, 0, 0},
        {"sched_get_priority_min", &SyscallHandler::sched_get_priority_min,
         SYS_sched_get_priority_min, SCHED_RR, 0, 0},
        {"sched_getscheduler", &SyscallHandler::sched_getscheduler, SYS_sched_getscheduler, 0, 0,
         0},
        {"fdatasync closed", &SyscallHandler::fdatasync, SYS_fdatasync, 999, 0, 0},
        {"timer_delete never made", &SyscallHandler::timer_delete, SYS_timer_delete, 12345, 0, 0},
        {"personality query", &SyscallHandler::personality, SYS_personality, 0xFFFFFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        long host = syscall(c.hostNumber, long(c.a1), long(c.a2), long(c.a3));
        const int hostErrno = host == -1 ? errno : 0;
        int32_t got = call(c.handler, c.a1, c.a2, c.a3);
        if (hostErrno != 0) {
            EXPECT_TRUE(isError_) << c.name;
            EXPECT_EQ(got, hostErrno) << c.name;
        } else {
            EXPECT_FALSE(isError_) << c.name;
            EXPECT_EQ(got, int32_t(host)) << c.name;
        }
    }
    // umask: the old mask back, the new one set.
    const mode_t old = ::umask(022);
    EXPECT_EQ(call(&SyscallHandler::umask, 077), 022);
    EXPECT_EQ(::umask(old), 077u);
    // setpgid of the caller to its own group, then getpgid says so.
    EXPECT_EXIT(
        {
            if (call(&SyscallHandler::setpgid, 0, 0) != 0 || isError_)
                exit(2);
            exit(call(&SyscallHandler::getpgid, 0) == int32_t(getpid()) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // setpriority: a negative third argument reaches the host signed (a raise as root).
    EXPECT_EXIT(
        {
            int32_t r = call(&SyscallHandler::setpriority, PRIO_PROCESS, 0, uint32_t(-3));
            exit(!isError_ && r == 0 && getpriority(PRIO_PROCESS, 0) == -3 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessControl, ReadaheadJoinsItsOffsetHalves)
{
    EXPECT_EQ(call(&SyscallHandler::readahead, uint32_t(-1), 0, 0, 4096), EBADF);
    EXPECT_TRUE(isError_);
    const int fd = ::open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    // 4 GiB, past the end of the file: nothing to read ahead, and no error.
    EXPECT_EQ(call(&SyscallHandler::readahead, uint32_t(fd), 0, 1, 4096), 0);
    EXPECT_FALSE(isError_);
    ::close(fd);
}

TEST_F(ProcessControl, GetppidShowsInitToTheFirstProgram)
{
    const uint8_t saved = subjectOutsideParent;
    subjectOutsideParent = 1;
    struct Case {
        uint32_t kind;
        int32_t parent;
    } cases[] = {{CLONE_KIND_THREAD, 1},
                 {CLONE_KIND_VFORK_CHILD, int32_t(getppid())},
                 {CLONE_KIND_OWN_PROCESS, int32_t(getppid())}};
    for (const Case& c : cases) {
        t_.thread.cloneKind = c.kind;
        EXPECT_EQ(call(&SyscallHandler::getppid), c.parent) << c.kind;
        EXPECT_FALSE(isError_);
    }
    subjectOutsideParent = 0;
    t_.thread.cloneKind = CLONE_KIND_THREAD;
    EXPECT_EQ(call(&SyscallHandler::getppid), int32_t(getppid()));
    subjectOutsideParent = saved;
}

} // namespace
