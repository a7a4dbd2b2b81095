// /proc/kmsg, /proc/<pid>/mem and /dev/log through the file calls: kmsg is root's and never
// answers, mem is read only for a stopped process or a traced child, /dev/log is the system's
// log socket.
#include "../fileCalls/FileCallFixture.h"

#include "fuse/proc-Slinux/KernelBackedFileKinds.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Drives /proc/kmsg, the mem files and /dev/log through the emulated i386 system calls. A test
// puts a path into the subject's memory, calls the handler with its system call number and checks
// the Answer, whose value is a positive error number when isError is set. Structures are read back
// from the subject's buffer and compared with the host's own stat. The traced-child tests add a
// forked child and a tracing object that writes down each hold and release. The constants are x86
// open flags, since the handler is given the subject's flags.
constexpr uint32_t kX86ReadOnly = 0, kX86ReadWrite = 2, kX86Create = 0100, kX86Exclusive = 0200,
                   kX86NonBlocking = 04000;

class KernelBackedFiles : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.mkdirs("proc");
        world.mkdirs("dev");
    }
    void TearDown() override { tearDown(); }

    Answer openPath(const std::string& path, uint32_t flags)
    {
        putString(kPath, path);
        // 0644 is passed on each open but has a meaning just when a file is created.
        return call(5, SyscallHandler::open, {kPath, flags, 0644});
    }
};

TEST_F(KernelBackedFiles, KmsgIsRootsAndNeverAnswers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "opening /proc/kmsg needs root";
    // The file exists, so an exclusive create fails with EEXIST, as it does for an ordinary file.
    Answer exclusive = openPath("/proc/kmsg", kX86ReadOnly | kX86Create | kX86Exclusive);
    EXPECT_TRUE(exclusive.isError);
    EXPECT_EQ(exclusive.value, EEXIST);

    // Non-blocking, because a plain read of this file would wait for a line that does not come.
    Answer reading = openPath("/proc/kmsg", kX86ReadOnly | kX86NonBlocking);
    ASSERT_FALSE(reading.isError) << reading.value;
    const uint32_t fd = uint32_t(reading.value);
    // A read of zero bytes succeeds with 0 even though there is no data; the same read for 64
    // bytes gets EAGAIN.
    Answer empty = call(3, SyscallHandler::read, {fd, kBuffer, 0});
    EXPECT_FALSE(empty.isError);
    EXPECT_EQ(empty.value, 0);
    Answer waiting = call(3, SyscallHandler::read, {fd, kBuffer, 64});
    EXPECT_TRUE(waiting.isError);
    EXPECT_EQ(waiting.value, EAGAIN);
    // A descriptor opened for reading alone refuses the write with EBADF. Opened for both, further
    // down, it answers EINVAL instead.
    Answer written = call(4, SyscallHandler::write, {fd, kBuffer, 4});
    EXPECT_EQ(written.value, EBADF);
    // The rows run in order on one descriptor, each starting where the last one stopped: 0 + 10 is
    // 10, then 20. SEEK_END counts from a size of 0 and gives 5, SEEK_SET gives 3, and 3 - 9 would
    // be negative, hence EINVAL. The last row has an unknown whence. A negative result in the
    // table stands for that error.
    struct Seek {
        int32_t offset;
        uint32_t whence;
        int32_t result;
    } seeks[] = {{10, SEEK_CUR, 10}, {10, SEEK_CUR, 20}, {5, SEEK_END, 5}, {3, SEEK_SET, 3},
                 {-9, SEEK_CUR, -EINVAL}, {1, 7, -EINVAL}};
    for (const Seek& s : seeks) {
        // Arguments are 32-bit words, so -9 travels as 0xFFFFFFF7 and must be read as signed by
        // the handler.
        Answer moved = call(19, SyscallHandler::lseek, {fd, uint32_t(s.offset), s.whence});
        if (s.result < 0) {
            EXPECT_TRUE(moved.isError) << s.offset << " " << s.whence;
            EXPECT_EQ(moved.value, -s.result);
        } else {
            EXPECT_EQ(moved.value, s.result) << s.offset << " " << s.whence;
        }
    }
    Answer described = call(197, SyscallHandler::fstat64, {fd, kBuffer});
    ASSERT_FALSE(described.isError) << described.value;
    struct stat host;
    ASSERT_EQ(::stat("/proc/kmsg", &host), 0);
    // 88 is the offset of the 64-bit inode number in the i386 stat64 structure.
    EXPECT_EQ(load64(kBuffer + 88), uint64_t(host.st_ino));
    call(6, SyscallHandler::close, {fd});

    Answer both = openPath("/proc/kmsg", kX86ReadWrite);
    ASSERT_FALSE(both.isError) << both.value;
    EXPECT_EQ(call(4, SyscallHandler::write, {uint32_t(both.value), kBuffer, 4}).value, EINVAL);
    call(6, SyscallHandler::close, {uint32_t(both.value)});

    // The statement runs in a child process, so giving up root there does not affect the tests
    // that follow. Exit code 2 means that the user could not be changed, 3 that the open was not
    // refused with EACCES.
    EXPECT_EXIT(
        {
            if (syscall(SYS_setresuid, 70000, 70000, 70000) != 0)
                exit(2);
            Answer refused = openPath("/proc/kmsg", kX86ReadOnly);
            exit(refused.isError && refused.value == EACCES ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Another account can bind any abstract name first, and send to any it can guess: the reading
// socket has none, so neither takes the open or feeds it lines.
TEST_F(KernelBackedFiles, KmsgNeedsNoNameAnotherProcessCouldTakeOrSendTo)
{
    std::vector<int> squatters;
    for (int counter = 0; counter < 100; counter++) {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path[0] stays zero, which makes the name abstract; the text therefore starts at the
        // second byte.
        snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "spy754&,<;;mzrt32.%d",
                 counter);
        // The result is not checked: if a name is taken already, it is occupied just as well.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        squatters.push_back(fd);
    }
    Answer reading = openPath("/proc/kmsg", kX86ReadOnly);
    // Closed before the assertion, which would otherwise leave the hundred sockets open when it
    // fails.
    for (int fd : squatters)
        close(fd);
    ASSERT_FALSE(reading.isError) << reading.value;
    sockaddr_un own = {};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(int(reading.value), reinterpret_cast<sockaddr*>(&own), &length), 0);
    // For a Unix socket that was never bound, getsockname reports just the family field, so a
    // longer result would mean a name.
    EXPECT_EQ(length, socklen_t(sizeof own.sun_family)) << "the socket has no name";
    pollfd watched = {int(reading.value), POLLIN, 0};
    // Waits 50 ms; the result 0 is the timeout, meaning that no line arrived.
    EXPECT_EQ(poll(&watched, 1, 50), 0) << "nothing to read";
    call(6, SyscallHandler::close, {uint32_t(reading.value)});
}

TEST_F(KernelBackedFiles, MemoryThroughProcIsNeverRead)
{
    for (const std::string& path : {std::string("/proc/self/mem"),
                                    "/proc/" + std::to_string(getpid()) + "/mem", std::string("/proc/1/mem")}) {
        Answer opened = openPath(path, kX86ReadOnly);
        if (opened.isError) {
            // pid 1's may be refused by the host already.
            EXPECT_EQ(path, "/proc/1/mem") << opened.value;
            continue;
        }
        // pread64 takes its offset as two 32-bit words, low word first: 0x1000 and 0 here.
        Answer read = call(180, SyscallHandler::pread64, {uint32_t(opened.value), kBuffer, 16,
                                                          0x1000, 0});
        EXPECT_TRUE(read.isError) << path;
        EXPECT_EQ(read.value, EIO) << path;
        call(6, SyscallHandler::close, {uint32_t(opened.value)});
    }
}

// Host tracing that only notes how a read held the child.
class NotingHostTracing : public HostTracing {
public:
    // Apart from the two calls that hold a child for a read, the overrides just report success or
    // do nothing, so these tests trace no process for real.
    bool available() const override { return true; }
    int attach(pid_t, bool) override { return 0; }
    void waitForStop(pid_t) override {}
    void continueStop(pid_t, int) override {}
    int detach(pid_t) override { return 0; }
    int traceMe() override { return 0; }
    void adoptVforkChild(pid_t) override {}
    pid_t poll(pid_t, int*, struct rusage*) override { return 0; }
    int pokeWord(pid_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    int stopForRead(pid_t tid) override
    {
        // The mask is noted at the moment of the call, and returning 0 lets the read go on as if
        // the child had stopped.
        steps.push_back("stop " + std::to_string(tid) + maskNote());
        return 0;
    }
    void continueAfterRead(pid_t tid) override
    {
        steps.push_back("continue " + std::to_string(tid) + maskNote());
    }
    // A signal taken while the child is held would leave it stopped for good.
    static std::string maskNote()
    {
        sigset_t current;
        // A null set reads the mask without changing it. SIGINT and SIGCHLD serve as samples: both
        // must be blocked for the first note.
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        return sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGCHLD) == 1
                   ? " (signals blocked)"
                   : " (signals open)";
    }
    std::vector<std::string> steps;
};

// Fifteen characters and the terminator make 16 bytes, the size that readChild asks for.
const char kChildWords[16] = "read me, parent";  // mapped in the forked child too

// Reads the state letter, the third field of the host's stat line, skipping the process id and the
// name. The name is skipped up to the first blank, so it must not contain a space. Any failure
// gives '?', which matches none of the states waited for.
char hostState(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* stat = fopen(path, "r");
    char state = '?';
    if (stat != nullptr) {
        if (fscanf(stat, "%*d %*s %c", &state) != 1)
            state = '?';
        fclose(stat);
    }
    return state;
}

class TracedChildMemory : public KernelBackedFiles {
protected:
    void SetUp() override
    {
        KernelBackedFiles::SetUp();
        child_ = fork();
        if (child_ == 0) {
            // pause returns after a handled signal, so the loop keeps the child alive until it is
            // killed.
            for (;;)
                pause();
        }
        // Waits until the child sleeps in pause. It then counts as running, that is, not stopped,
        // and a test begins from a known state.
        while (hostState(child_) != 'S')
            usleep(1000);
        // The thread borrows a member of this fixture, so TearDown clears the pointer before the
        // object goes away.
        main.thread.ptraceStatus = &status_;
        setHostTracing(&host_);
    }
    void TearDown() override
    {
        setHostTracing(messagesOnlyTracing());
        main.thread.ptraceStatus = nullptr;
        // SIGKILL also ends a stopped child, and waitpid then collects it, so no zombie is left
        // for later tests.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        KernelBackedFiles::TearDown();
    }
    // Opens the child's mem file and reads 16 bytes at kChildWords, which has the same address in
    // the child after fork. The 64-bit address is split into two arguments: 0x100002000 would go
    // as low word 0x2000 and high word 1.
    Answer readChild()
    {
        Answer opened = openPath("/proc/" + std::to_string(child_) + "/mem", kX86ReadOnly);
        EXPECT_FALSE(opened.isError) << opened.value;
        const uint64_t at = reinterpret_cast<uintptr_t>(kChildWords);
        Answer read = call(180, SyscallHandler::pread64, {uint32_t(opened.value), kBuffer, 16,
                                                          uint32_t(at), uint32_t(at >> 32)});
        call(6, SyscallHandler::close, {uint32_t(opened.value)});
        return read;
    }
    pid_t child_ = 0;
    PtraceStatus status_;
    NotingHostTracing host_;
};

TEST_F(TracedChildMemory, ARunningTracedChildIsHeldInAHostStopForTheRead)
{
    // The child is traced but asleep in pause, not stopped, so the read has to hold it. The list
    // demands exactly one stop and one continue, in this order and both with signals blocked.
    status_.addTracedChild(child_, child_);
    Answer read = readChild();
    const std::vector<std::string> expected = {
        "stop " + std::to_string(child_) + " (signals blocked)",
        "continue " + std::to_string(child_) + " (signals blocked)"};
    EXPECT_EQ(host_.steps, expected);
    // Under qemu the host's /proc/<pid>/mem holds host addresses, which the subject's are not:
    // what the read itself answers is the host's.
    (void)read;
}

TEST_F(TracedChildMemory, ARunningChildThatIsNotTracedAnswersEio)
{
    Answer read = readChild();
    EXPECT_TRUE(read.isError);
    EXPECT_EQ(read.value, EIO);
    // An empty list shows that the refusal came without holding a child that this thread does not
    // trace.
    EXPECT_TRUE(host_.steps.empty());
}

TEST_F(TracedChildMemory, AStoppedChildIsReadAsItIs)
{
    kill(child_, SIGSTOP);
    // kill returns before the stop is visible. Reading too early would find a running child and
    // take the path that holds it.
    while (hostState(child_) != 'T')
        usleep(1000);
    status_.addTracedChild(child_, child_);
    readChild();
    EXPECT_TRUE(host_.steps.empty()) << "no host stop for a child that stands still";
}

TEST_F(KernelBackedFiles, DevLogIsTheSystemsLogSocket)
{
    std::string target = devLogTarget();
    std::string directory = target.substr(0, target.rfind('/'));
    // Creates the directory of the real socket path, and the unlink after it clears an older
    // socket, because bind fails on a path that exists.
    ASSERT_EQ(system(("mkdir -p '" + directory + "'").c_str()), 0);
    ::unlink(target.c_str());
    int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly smaller leaves room for the terminator that strcpy adds.
    ASSERT_LT(target.size(), sizeof address.sun_path);
    strcpy(address.sun_path, target.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);

    putString(kPath, "/dev/log");
    Answer described = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    ASSERT_FALSE(described.isError) << described.value;
    struct stat host;
    ASSERT_EQ(::stat(target.c_str(), &host), 0);
    // The same inode number as the socket bound above shows that the subject's /dev/log was
    // described by it.
    EXPECT_EQ(load64(kBuffer + 88), uint64_t(host.st_ino));
    // statfs64 takes the size of the caller's structure as its second argument, here 84.
    Answer fileSystem = call(268, SyscallHandler::statfs64, {kPath, 84, kBuffer});
    ASSERT_FALSE(fileSystem.isError) << fileSystem.value;
    struct statfs dev;
    ASSERT_EQ(::statfs("/dev", &dev), 0);
    // The type is the first word of the result. It must be that of the host's /dev, whatever file
    // system the socket's directory is on.
    EXPECT_EQ(load32(kBuffer), uint32_t(dev.f_type));
    // Every process's socket: the subject may not take it away.
    Answer removed = call(10, SyscallHandler::unlink, {kPath});
    EXPECT_EQ(removed.value, EACCES);
    // The socket must still be there after the refused unlink.
    EXPECT_EQ(::stat(target.c_str(), &host), 0);
    Answer attribute = call(232, SyscallHandler::Linux_listxattr, {kPath, kBuffer, 64});
    EXPECT_EQ(attribute.value, EOPNOTSUPP);

    // Socket addresses naming the world's /dev/log reach the same socket.
    char path[4096];
    snprintf(path, sizeof path, "%s/dev/log", world.world().c_str());
    // Rewrites the path in place and returns 1 for a redirection, which is why the buffer's full
    // size is passed and not the length of the text.
    EXPECT_EQ(DevLogFileDescriptor::redirectPath(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), target);
    // /dev/logger begins with the same characters as /dev/log, so comparing just the prefix would
    // redirect it wrongly; it must come back unchanged.
    snprintf(path, sizeof path, "%s/dev/logger", world.world().c_str());
    DevLogFileDescriptor::redirectPath(path, sizeof path);
    EXPECT_EQ(std::string(path), world.world() + "/dev/logger");
    ::close(listener);
    ::unlink(target.c_str());
}

} // namespace
