// lseek and _llseek through their handlers: the 32-bit range of lseek, the joined halves and
// the little-endian result of _llseek, and positions that never move on a refused call.
#include "FileCallFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A ten-byte file is opened through the open handler and moved about with lseek and _llseek. The
// returned number is the host's descriptor as well, so hostPosition() can ask the kernel where the
// file really stands, without moving it. That separates a call that failed before moving from one
// that moved and then failed.
class Seek : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(GetParam());
        world.file("data", "0123456789");
        putString(kPath, "/data");
        Answer opened = call(5, SyscallHandler::open, {kPath, O_RDWR, 0});
        ASSERT_FALSE(opened.isError);
        fd = uint32_t(opened.value);
    }
    void TearDown() override { tearDown(); }

    int64_t hostPosition() { return ::lseek(int(fd), 0, SEEK_CUR); }

    uint32_t fd = 0;
};

TEST_P(Seek, LseekCoversTheSigned32BitRange)
{
    Answer top = call(19, SyscallHandler::lseek, {fd, 0x7FFFFFFF, SEEK_SET});
    EXPECT_FALSE(top.isError);
    EXPECT_EQ(top.value, 0x7FFFFFFF);
    Answer back = call(19, SyscallHandler::lseek, {fd, uint32_t(-10), SEEK_CUR});
    EXPECT_EQ(back.value, 0x7FFFFFFF - 10);
    // Three before the end of ten bytes is 7. With -20 the position would be -10, which is
    // refused.
    Answer end = call(19, SyscallHandler::lseek, {fd, uint32_t(-3), SEEK_END});
    EXPECT_EQ(end.value, 7);
    EXPECT_EQ(call(19, SyscallHandler::lseek, {fd, uint32_t(-20), SEEK_END}).value, EINVAL);
    EXPECT_EQ(call(19, SyscallHandler::lseek, {fd, 0, 7}).value, EINVAL);
    EXPECT_EQ(call(19, SyscallHandler::lseek, {999, 0, SEEK_SET}).value, EBADF);
}

TEST_P(Seek, LseekPast32BitsReportsOverflowButMoves)
{
    ASSERT_EQ(::ftruncate(int(fd), 0x7FFFFFF0), 0);  // sparse
    // 0x7FFFFFF0 + 0x10 is 2^31, one more than a signed 32-bit answer can hold. The host has moved
    // by the time that shows.
    Answer over = call(19, SyscallHandler::lseek, {fd, 0x10, SEEK_END});
    EXPECT_TRUE(over.isError);
    EXPECT_EQ(over.value, EOVERFLOW);
    EXPECT_EQ(hostPosition(), int64_t(1) << 31);
}

TEST_P(Seek, LlseekJoinsTheHalvesAndStoresLittleEndian)
{
    // High half first: 1 and 0 make 2^32, stored with the low word in front.
    Answer zero = call(140, SyscallHandler::_llseek, {fd, 1, 0, kBuffer, SEEK_SET});
    EXPECT_FALSE(zero.isError);
    EXPECT_EQ(zero.value, 0);
    EXPECT_EQ(load32(kBuffer), 0u);
    EXPECT_EQ(load32(kBuffer + 4), 1u);
    EXPECT_EQ(hostPosition(), int64_t(1) << 32);
    // The halves join to -2 as a signed 64-bit number, and 10 - 2 = 8.
    Answer end = call(140, SyscallHandler::_llseek, {fd, 0xFFFFFFFF, 0xFFFFFFFE, kBuffer, SEEK_END});
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(load64(kBuffer), 8u);
}

TEST_P(Seek, LlseekIntoAnUnwritableResultDoesNotMove)
{
    ASSERT_EQ(::lseek(int(fd), 3, SEEK_SET), 3);
    // Only the first four of the result's eight bytes are mapped. The buffer has to be checked
    // before the seek, or the position would be 5.
    Answer refused = call(140, SyscallHandler::_llseek,
                          {fd, 0, 5, pages.unmappedAddress() - 4, SEEK_SET});
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.value, EFAULT);
    EXPECT_EQ(hostPosition(), 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, Seek, ::testing::Values(0u, 3u));

} // namespace
