// The daemon channel across a vfork child and a failed execve: one live channel at any time,
// the parent's kept aside while the child runs and given back with close-on-exec set again.
#include "ProcessTestSupport.h"

#include "fuse/Slinux/DaemonChannel.h"

#include <fcntl.h>

namespace {

class DaemonChannelHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        pages_.map(0, 1);
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        parent_ = new VellocServerChannel();
        parent_->ctrlFD = pipe_[0];
        theFuse->setDaemonChannel(parent_);
    }
    void TearDown() override
    {
        // A channel started here has a live listener: it is stopped before its channel goes, or
        // it would go on polling a freed channel into the next test.
        VellocServerChannel* channel = theFuse->getDaemonChannel();
        if (channel != nullptr && channel->getListener() != nullptr)
            channel->getListener()->stop(false);
        delete channel;
        theFuse->setDaemonChannel(nullptr);
        close(pipe_[0]);
        close(pipe_[1]);
    }

    static bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

    SubjectPages pages_;
    RegisteredThread t_;
    int pipe_[2] = {-1, -1};
    VellocServerChannel* parent_ = nullptr;
};

TEST_F(DaemonChannelHandOver, AVforkChildRunsOnItsOwnChannelAndGivesTheParentsBack)
{
    theFuse->beginVforkDaemonChannel(&t_.thread, 50);
    EXPECT_NE(theFuse->getDaemonChannel(), parent_);
    EXPECT_EQ(theFuse->savedDaemonChannel, parent_);
    EXPECT_FALSE(closeOnExec(pipe_[0])) << "the child's execve hands the socket on";

    theFuse->endVforkDaemonChannel();
    EXPECT_EQ(theFuse->getDaemonChannel(), parent_);
    EXPECT_EQ(theFuse->savedDaemonChannel, nullptr);
    EXPECT_TRUE(closeOnExec(pipe_[0]));

    // A parent whose child ran in a memory of its own (the host's vfork was a fork) finds its
    // channel untouched.
    theFuse->endVforkDaemonChannel();
    EXPECT_EQ(theFuse->getDaemonChannel(), parent_);
    EXPECT_TRUE(closeOnExec(pipe_[0]));
}

TEST_F(DaemonChannelHandOver, AFailedExecveStartsANewChannel)
{
    theFuse->recreateDaemonChannel(&t_.thread, 50);
    EXPECT_NE(theFuse->getDaemonChannel(), nullptr);
    EXPECT_FALSE(closeOnExec(pipe_[0])) << "the old socket stays open for the translator";
    EXPECT_EQ(theFuse->savedDaemonChannel, nullptr);
}

} // namespace
