// Raw host system calls: results, errno and the error flag.
#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(HostSyscall, WriteReturnsItsByteCount)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const char text[] = "hello";
    // Starts as true so that the check below proves a successful call clears the flag.
    bool err = true;
    uint64_t n = rawHostSyscall(&err, HOST_NR_write, fds[1], (uint64_t)text, 5);
    EXPECT_FALSE(err);
    EXPECT_EQ(5u, n);
    // The write sent no terminator; the zeroed bytes after the five read end the string.
    char back[8] = {};
    ASSERT_EQ(5, read(fds[0], back, sizeof back));
    EXPECT_STREQ("hello", back);
    close(fds[0]);
    close(fds[1]);
}

TEST(HostSyscall, BadDescriptorGivesPositiveErrnoAndErrorFlag)
{
    bool err = false;
    uint64_t r = rawHostSyscall(&err, HOST_NR_write, 987654, (uint64_t) "x", 1);
    EXPECT_TRUE(err);
    // The result is the errno value itself, neither -1 nor a negated number.
    EXPECT_EQ((uint64_t)EBADF, r);
}

TEST(HostSyscall, ErrorFlagIsClearedAfterSuccess)
{
    bool err = false;
    rawHostSyscall(&err, HOST_NR_write, 987654, (uint64_t) "x", 1);
    // Without a flag really set by the failed call, the false expected below would prove nothing.
    ASSERT_TRUE(err);
    uint64_t pid = rawHostSyscall(&err, HOST_NR_getpid);
    EXPECT_FALSE(err);
    EXPECT_EQ((uint64_t)getpid(), pid);
}

TEST(HostSyscall, SixArgumentsReachTheKernel)
{
    // pread64 uses four arguments in host order; the trailing ones must not disturb it.
    char path[] = "/tmp/heliart-rawcall-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file usable, and no name stays behind if a later check fails.
    unlink(path);
    ASSERT_EQ(6, write(fd, "abcdef", 6));
    char buf[4] = {};
    bool err = true;
    // Three bytes from offset 2 of "abcdef" are "cde"; the fourth byte of buf stays zero and ends
    // the string.
    uint64_t n = rawHostSyscall(&err, 179 /* pread64 */, fd, (uint64_t)buf, 3, 2, 0xDEAD, 0xBEEF);
    EXPECT_FALSE(err);
    EXPECT_EQ(3u, n);
    EXPECT_STREQ("cde", buf);
    close(fd);
}
