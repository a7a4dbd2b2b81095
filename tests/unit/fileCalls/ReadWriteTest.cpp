// read, write, pread64, pwrite64, readv and writev through their handlers, in place (mode 0) and
// staged (mode 3).
#include "FileCallFixture.h"

#include <errno.h>
#include <fcntl.h>

namespace {

// The suite drives the handlers through call() on a file "/data" that SetUp opens through the open
// handler, once in each of the two modes. The number that open returns is the host's descriptor
// too, so tests pass it straight to ::lseek and ::fstat to move or inspect the file behind the
// handlers' back. Written data is checked from outside by hostContent(), read data by looking at
// subject memory.
class ReadWrite : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(GetParam());
        world.file("data", "");
        putString(kPath, "/data");
        Answer opened = call(5, SyscallHandler::open, {kPath, O_RDWR, 0});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on with fd
        // still 0, which would be the test program's own standard input.
        ASSERT_FALSE(opened.isError);
        fd = uint32_t(opened.value);
    }
    void TearDown() override { tearDown(); }

    std::string hostContent()
    {
        // Opening the file anew gives a separate offset, so looking at the content does not move
        // fd's. At most 255 bytes come back, and a failed open makes read answer -1, which turns
        // into an empty string.
        char text[256] = {};
        int host = ::open(world.host("data").c_str(), O_RDONLY);
        ssize_t got = ::read(host, text, sizeof text - 1);
        ::close(host);
        return std::string(text, got > 0 ? size_t(got) : 0);
    }

    uint32_t fd = 0;
};

TEST_P(ReadWrite, WriteThenReadBack)
{
    putString(kBuffer, "hello, world");
    Answer written = call(4, SyscallHandler::write, {fd, kBuffer, 12});
    ASSERT_FALSE(written.isError);
    EXPECT_EQ(written.value, 12);
    EXPECT_EQ(hostContent(), "hello, world");
    ::lseek(int(fd), 7, SEEK_SET);
    // The write left the offset at 12. Moved back to 7, it has five bytes ahead of it, so a
    // request for 100 is answered with the short count 5.
    Answer got = call(3, SyscallHandler::read, {fd, kBuffer + 100, 100});
    ASSERT_FALSE(got.isError);
    EXPECT_EQ(got.value, 5);
    // The sixth byte must still be zero: the handler may store only the five bytes it counted, not
    // the whole 100 asked for.
    EXPECT_EQ(loadBytes(kBuffer + 100, 6), std::string("world\0", 6));
}

TEST_P(ReadWrite, PositionalCallsJoinTheOffsetHalves)
{
    putString(kBuffer, "0123456789");
    ASSERT_FALSE(call(4, SyscallHandler::write, {fd, kBuffer, 10}).isError);
    // The offset arrives as low half, then high half: 1 + 0 * 2^32 = 1, hence "1234". With the
    // halves exchanged the read would start at 2^32, past the end, and answer 0.
    Answer got = call(180, SyscallHandler::pread64, {fd, kBuffer + 64, 4, 1, 0});
    EXPECT_EQ(got.value, 4);
    EXPECT_EQ(loadBytes(kBuffer + 64, 4), "1234");
    putString(kBuffer + 200, "x");
    // 2^32 + 2: far past the end, so the file grows there.
    Answer far = call(181, SyscallHandler::pwrite64, {fd, kBuffer + 200, 1, 2, 1});
    ASSERT_FALSE(far.isError) << far.value;
    struct stat st;
    ASSERT_EQ(::fstat(int(fd), &st), 0);
    // One byte written at 0x100000002 makes the size 0x100000003. Were the high half dropped, the
    // byte would land at offset 2 and the size would stay 10.
    EXPECT_EQ(st.st_size, 0x100000003LL);
}

TEST_P(ReadWrite, BadBuffersAndDescriptors)
{
    // As Linux: a file at its end answers 0 whatever the buffer; with bytes waiting, EFAULT.
    Answer atEnd = call(3, SyscallHandler::read, {fd, pages.unmappedAddress(), 16});
    EXPECT_FALSE(atEnd.isError);
    EXPECT_EQ(atEnd.value, 0);
    putString(kBuffer, "abc");
    // A positional write leaves the descriptor's offset at 0, so the three bytes lie ahead of the
    // next read. A plain write would move the offset to 3 and the read would again be one at the
    // end.
    ASSERT_FALSE(call(181, SyscallHandler::pwrite64, {fd, kBuffer, 3, 0, 0}).isError);
    Answer unmapped = call(3, SyscallHandler::read, {fd, pages.unmappedAddress(), 16});
    EXPECT_TRUE(unmapped.isError);
    EXPECT_EQ(unmapped.value, EFAULT);
    // Both the descriptor and the buffer are bad here, and the descriptor's error wins.
    Answer bad = call(3, SyscallHandler::read, {200, pages.unmappedAddress(), 16});
    EXPECT_EQ(bad.value, EBADF);
    // A descriptor the table does not know: refused without a host read.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "q", 1), 1);
    // The pipe was made directly on the host, so a host read on it would succeed; EBADF can only
    // come from the handler's own check.
    Answer unknown = call(3, SyscallHandler::read, {uint32_t(ends[0]), kBuffer, 1});
    EXPECT_EQ(unknown.value, EBADF);
    char byte = 0;
    // The byte must still be waiting. Had the handler consumed it, this read would block instead
    // of failing, because the write end is still open.
    EXPECT_EQ(::read(ends[0], &byte, 1), 1);
    ::close(ends[0]);
    ::close(ends[1]);
    // The offset is still 0 with three bytes ahead, so the 0 here comes from the count and not
    // from the end of the file.
    Answer empty = call(3, SyscallHandler::read, {fd, kBuffer, 0});
    EXPECT_FALSE(empty.isError);
    EXPECT_EQ(empty.value, 0);
}

TEST_P(ReadWrite, VectorCalls)
{
    const SubjectAddress iov = kBuffer + 0x800;
    putString(kBuffer, "abc");
    putString(kBuffer + 16, "defg");
    // Pairs of address and length, the 32-bit iovec layout. The loop stores them a byte at a time,
    // lowest first, so the length 3 becomes 03 00 00 00 whatever the host's byte order.
    const uint32_t entries[] = {kBuffer, 3, kBuffer + 16, 4};
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b)
            pages.at(iov + 4 * i + b)[0] = uint8_t(entries[i] >> (8 * b));
    }
    Answer written = call(146, SyscallHandler::writev, {fd, iov, 2});
    ASSERT_FALSE(written.isError) << written.value;
    EXPECT_EQ(written.value, 7);
    EXPECT_EQ(hostContent(), "abcdefg");
    ::lseek(int(fd), 0, SEEK_SET);
    // Both buffers are overwritten first, so that "abcdefg" can only have come back from the file.
    putString(kBuffer, "___");
    putString(kBuffer + 16, "____");
    Answer got = call(145, SyscallHandler::readv, {fd, iov, 2});
    EXPECT_EQ(got.value, 7);
    EXPECT_EQ(loadBytes(kBuffer, 3) + loadBytes(kBuffer + 16, 4), "abcdefg");

    // The count cases use the valid array, so EINVAL must come from the count: 0xFFFFFFFF is
    // negative as a signed number, and 1025 is one above Linux's limit of 1024 entries. In the
    // last case two entries take 16 bytes but only 8 are mapped, so the first entry is readable
    // and the second is not.
    struct Case {
        uint32_t array;
        uint32_t count;
        int error;
    } cases[] = {
        {iov, uint32_t(-1), EINVAL},
        {iov, 1025, EINVAL},
        {pages.unmappedAddress(), 1, EFAULT},
        {pages.unmappedAddress() - 8, 2, EFAULT},  // the array runs off the mapped pages
    };
    for (const Case& c : cases) {
        for (auto handler : {SyscallHandler::readv, SyscallHandler::writev}) {
            Answer answer = call(145, handler, {fd, c.array, c.count});
            EXPECT_TRUE(answer.isError);
            EXPECT_EQ(answer.value, c.error) << c.count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadWrite, ::testing::Values(0u, 3u));

} // namespace
