// POSIX message queues at the handler level: the open flags in the host's numbering, a
// notification naming a closed descriptor, the attributes with their reserved words, a short
// receive buffer, refused records, and a pending signal that stops a send.
#include "HandlerFixture.h"

#include "fuse/syscalls-Slinux/MessageQueueFlags.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <unistd.h>

namespace {

class MessageQueue : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        snprintf(name_, sizeof name_, "mqtest%d", int(getpid()));
        // The C library's own call leaves out the slash; the subject's does the same.
        memcpy(pages_.at(kBuffer + 0x200), name_, strlen(name_) + 1);
        putU32(kBuffer + 0x300, 0);
        putU32(kBuffer + 0x304, 4);   // maxmsg
        putU32(kBuffer + 0x308, 16);  // msgsize
        putU32(kBuffer + 0x30C, 0);
        queue_ = call(&SyscallHandler::mq_open, kBuffer + 0x200, O_RDWR | O_CREAT | O_EXCL, 0600,
                      kBuffer + 0x300);
        ASSERT_FALSE(isError_) << queue_;
    }
    void TearDown() override
    {
        close(queue_);
        char slashed[40];
        snprintf(slashed, sizeof slashed, "/%s", name_);
        mq_unlink(slashed);
    }

    char name_[32];
    int queue_ = -1;
};

TEST(MessageQueueFlags, MovedFlagsTakeTheHostsValues)
{
    struct Case {
        uint32_t subject, host;
    } cases[] = {
        {0x8000, 0x10000},  // O_LARGEFILE
        {0x4000, 0x20000},  // O_DIRECT
        {0x10000, 0x4000},  // O_DIRECTORY
        {0x20000, 0x8000},  // O_NOFOLLOW
        {0x42 | 0x800, 0x42 | 0x800},
        {0x80000, 0},       // O_CLOEXEC means nothing to a queue
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostQueueFlags(c.subject), c.host) << std::hex << c.subject;
}

TEST_F(MessageQueue, AttributesComeBackWithZeroReservedWords)
{
    putU32(kSecond, 0);  // one message: "hi", priority 3
    memcpy(pages_.at(kSecond), "hi", 2);
    EXPECT_EQ(call(&SyscallHandler::mq_timedsend, queue_, kSecond, 2, 3), 0);
    fill(kSecond + 0x100, 32, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::mq_getsetattr, queue_, 0, kSecond + 0x100), 0);
    EXPECT_EQ(u32(kSecond + 0x104), 4u);
    EXPECT_EQ(u32(kSecond + 0x108), 16u);
    EXPECT_EQ(u32(kSecond + 0x10C), 1u);
    for (uint32_t i = 16; i < 32; i += 4)
        EXPECT_EQ(u32(kSecond + 0x100 + i), 0u) << i;
    // A buffer below the message size: the host's EMSGSIZE, nothing written.
    fill(kSecond + 0x200, 16, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::mq_timedreceive, queue_, kSecond + 0x200, 8, kSecond + 0x210),
              EMSGSIZE);
    EXPECT_EQ(u32(kSecond + 0x200), 0xAAAAAAAAu);
    fill(kSecond + 0x210, 4, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::mq_timedreceive, queue_, kSecond + 0x200, 16,
                   kSecond + 0x210),
              2);
    EXPECT_EQ(memcmp(pages_.at(kSecond + 0x200), "hi", 2), 0);
    EXPECT_EQ(u32(kSecond + 0x210), 3u);
}

TEST_F(MessageQueue, ThreadNotificationNeedsAnOpenDescriptor)
{
    putU32(kSecond, kSecond + 0x40);  // the cookie
    putU32(kSecond + 4, 999);         // the notification socket: not in the table
    putU32(kSecond + 8, 2);           // SIGEV_THREAD
    EXPECT_EQ(call(&SyscallHandler::mq_notify, queue_, kSecond), EBADF);
    EXPECT_TRUE(isError_);
    // An unknown kind is refused before the host sees it.
    putU32(kSecond + 8, 7);
    EXPECT_EQ(call(&SyscallHandler::mq_notify, queue_, kSecond), EINVAL);
}

TEST_F(MessageQueue, BadArgumentsAreRefused)
{
    const uint32_t edge = pages_.unmappedAddress();
    putU32(kSecond, 0);
    putU32(kSecond + 4, 0);
    struct Case {
        const char* what;
        SyscallHandlerFunction handler;
        uint32_t a1, a2, a3, a4;
        int error;
    } cases[] = {
        {"send text past the end", &SyscallHandler::mq_timedsend, uint32_t(queue_), edge - 4, 8,
         0, EFAULT},
        {"receive buffer past the end", &SyscallHandler::mq_timedreceive, uint32_t(queue_),
         edge - 8, 16, 0, EFAULT},
        {"priority past the end", &SyscallHandler::mq_timedreceive, uint32_t(queue_), kSecond,
         16, edge - 2, EFAULT},
        {"attributes past the end", &SyscallHandler::mq_getsetattr, uint32_t(queue_), 0,
         edge - 16, 0, EFAULT},
        {"new attributes past the end", &SyscallHandler::mq_getsetattr, uint32_t(queue_),
         edge - 16, 0, 0, EFAULT},
        {"sigevent past the end", &SyscallHandler::mq_notify, uint32_t(queue_), edge - 8, 0, 0,
         EFAULT},
        {"closed descriptor", &SyscallHandler::mq_getsetattr, 999, 0, kSecond + 0x40, 0, EBADF},
        {"name past the end", &SyscallHandler::mq_unlink, edge, 0, 0, 0, EFAULT},
    };
    for (const Case& c : cases) {
        fill(kSecond + 0x40, 32, 0xAA);
        EXPECT_EQ(call(c.handler, c.a1, c.a2, c.a3, c.a4), c.error) << c.what;
        EXPECT_TRUE(isError_) << c.what;
        EXPECT_EQ(u32(kSecond + 0x40), 0xAAAAAAAAu) << c.what;
    }
    // A timeout past the end.
    t_.setCall(279, {uint32_t(queue_), kSecond, 1, 0, edge - 4, 0});
    isError_ = false;
    EXPECT_EQ(SyscallHandler::mq_timedsend(&t_.thread, &isError_), EFAULT);
}

TEST_F(MessageQueue, APendingSignalStopsASendBeforeTheHostCall)
{
    memcpy(pages_.at(kSecond), "x", 1);
    t_.thread.signalPending = 1;
    EXPECT_EQ(call(&SyscallHandler::mq_timedsend, queue_, kSecond, 1, 0), EINTR);
    EXPECT_EQ(t_.thread.restartSyscall, 0) << "the return decides whether it runs again";
    t_.thread.signalPending = 0;
    struct mq_attr attributes;
    ASSERT_EQ(mq_getattr(queue_, &attributes), 0);
    EXPECT_EQ(attributes.mq_curmsgs, 0);
}

}  // namespace
