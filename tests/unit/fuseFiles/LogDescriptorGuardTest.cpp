// The log descriptor moves out of the way of the subject's close and dup calls.
#include "fuse/Slinux/LogDescriptorGuard.h"

#include "errorManager/tamber/LogFileHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class LogDescriptorGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = logFileHandler.descriptor;
        int fd = open("/dev/null", O_WRONLY);
        ASSERT_GE(fd, 0);
        // A fixed number lets the tests name the log's old place and its neighbour 39. dup2
        // silently closes whatever 40 held before.
        logNumber = 40;
        ASSERT_EQ(dup2(fd, logNumber), logNumber);
        close(fd);
        logFileHandler.descriptor = logNumber;
    }
    void TearDown() override
    {
        // The guard may have changed the handler's number, so the current one is closed here, not
        // logNumber. The saved descriptor belongs to the process and stays open.
        if (logFileHandler.descriptor != saved && logFileHandler.descriptor >= 0) {
            close(logFileHandler.descriptor);
        }
        logFileHandler.descriptor = saved;
    }
    int saved;
    int logNumber;
};

TEST_F(LogDescriptorGuardTest, OtherDescriptorsLeaveTheLogAlone)
{
    protectLogFileDescriptor(logNumber - 1);
    protectLogFileDescriptor(-1);
    EXPECT_EQ(logFileHandler.descriptor, logNumber);
}

TEST_F(LogDescriptorGuardTest, SubjectCloseOfTheLogNumberFindsItClosed)
{
    protectLogFileDescriptor(logNumber);
    int moved = logFileHandler.descriptor;
    EXPECT_NE(moved, logNumber);
    EXPECT_NE(fcntl(moved, F_GETFD) & FD_CLOEXEC, 0);
    // Failure with EBADF shows that the move also released 40, rather than leaving a second copy
    // of the log there.
    EXPECT_EQ(close(logNumber), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(write(moved, "x", 1), 1);
}

TEST_F(LogDescriptorGuardTest, SubjectDupOntoTheLogNumberKeepsTheLog)
{
    protectLogFileDescriptor(logNumber);
    // Descriptor 0 now occupies 40, while the log must stay writable at its new number.
    EXPECT_EQ(dup2(0, logNumber), logNumber);
    EXPECT_EQ(write(logFileHandler.descriptor, "x", 1), 1);
    // TearDown closes only the handler's descriptor, so the copy of descriptor 0 is released here.
    close(logNumber);
}

} // namespace
