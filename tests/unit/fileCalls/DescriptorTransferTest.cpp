// sendfile, sendfile64, fsync, fdatasync, flock and fadvise through their handlers.
#include "FileCallFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>

namespace {

// Checks the calls that move, flush, lock or advise on open files, using two world files that
// SetUp opens through the open handler: in, holding "0123456789", and out, empty and writable.
// Later calls pass their descriptors as subject arguments, while lseek, contents() and a second
// host open look at the effects from outside. Offsets passed by address are put into subject
// memory with store32 and read back after the call, since the handlers must update them there.
class Transfer : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.file("in", "0123456789");
        world.file("out", "");
        in = open("/in", 0);
        out = open("/out", 02);
    }
    void TearDown() override { tearDown(); }

    uint32_t open(const std::string& path, uint32_t flags)
    {
        putString(kPath, path);
        Answer opened = call(5, SyscallHandler::open, {kPath, flags, 0});
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed
        // open the returned number is the error and no descriptor.
        EXPECT_FALSE(opened.isError);
        return uint32_t(opened.value);
    }
    std::string contents(const std::string& path)
    {
        std::ifstream file(world.host(path));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Writes the lowest byte first whatever the host's byte order, as the subject keeps its words:
    // 2 becomes 02 00 00 00.
    void store32(uint32_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }

    uint32_t in = 0;
    uint32_t out = 0;
};

TEST_F(Transfer, SendfileKeepsTheSubjectOffsetInStep)
{
    // Three bytes from offset 2 are "234", and the word in subject memory moves on to 5.
    store32(kBuffer, 2);
    Answer sent = call(187, SyscallHandler::sendfile, {out, in, kBuffer, 3});
    ASSERT_FALSE(sent.isError) << sent.value;
    EXPECT_EQ(sent.value, 3);
    EXPECT_EQ(load32(kBuffer), 5u);
    EXPECT_EQ(::lseek(int(in), 0, SEEK_CUR), 0);  // the descriptor's own position stays

    store32(kBuffer, 7);
    // sendfile64 reads eight bytes, so the high half has to be cleared as well. From 7 only "789"
    // is left of the 100 asked for, which gives 3 bytes and a final offset of 10.
    store32(kBuffer + 4, 0);
    Answer wide = call(239, SyscallHandler::sendfile64, {out, in, kBuffer, 100});
    EXPECT_EQ(wide.value, 3);
    EXPECT_EQ(load64(kBuffer), 10u);

    // Without an offset the input's own position is used and moves.
    Answer plain = call(187, SyscallHandler::sendfile, {out, in, 0, 4});
    EXPECT_EQ(plain.value, 4);
    EXPECT_EQ(::lseek(int(in), 0, SEEK_CUR), 4);
    // The pieces in order are "234", "789" and then "0123" from the input's own position, still 0
    // after the first two calls.
    EXPECT_EQ(contents("out"), "2347890123");
}

TEST_F(Transfer, SendfileRefusesWhatItCannotDoWhole)
{
    // An offset that could be read but not written back: nothing is sent.
    EXPECT_EQ(call(239, SyscallHandler::sendfile64, {out, in, pages.unmappedAddress() - 4, 3}).value,
              EFAULT);
    // Here the offset cannot even be read. The empty output file afterwards proves that neither
    // call copied before failing.
    EXPECT_EQ(call(187, SyscallHandler::sendfile, {out, in, pages.unmappedAddress(), 3}).value,
              EFAULT);
    EXPECT_EQ(contents("out"), "");
    // A descriptor whose contents the translator makes up is not the host's to copy.
    entry(int(in))->type = 57;
    Answer emulated = call(187, SyscallHandler::sendfile, {out, in, 0, 3});
    EXPECT_TRUE(emulated.isError);
    EXPECT_EQ(emulated.value, EINVAL);
    // Restored so that the entry again describes the plain file it was made for.
    entry(int(in))->type = 0;
    EXPECT_EQ(call(187, SyscallHandler::sendfile, {out, 200, 0, 3}).value, EBADF);
}

TEST_F(Transfer, SyncsGoToTheHost)
{
    EXPECT_FALSE(call(118, SyscallHandler::fsync, {out}).isError);
    EXPECT_FALSE(call(148, SyscallHandler::fdatasync, {out}).isError);
    // Number 200 has no entry in the table, so both calls answer EBADF.
    EXPECT_EQ(call(118, SyscallHandler::fsync, {200}).value, EBADF);
    EXPECT_EQ(call(148, SyscallHandler::fdatasync, {200}).value, EBADF);
}

TEST_F(Transfer, FlockHoldsAgainstAnotherOpenAndGivesWayToASignal)
{
    ASSERT_FALSE(call(143, SyscallHandler::flock, {in, LOCK_EX}).isError);
    // A flock lock belongs to the open file and not to the process, so a second open of the same
    // file conflicts even from within this test.
    const int other = ::open(world.host("in").c_str(), O_RDONLY);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    main.thread.signalPending = 1;
    // Nobody holds a lock on out, so EINTR comes from the pending signal and not from waiting.
    Answer waited = call(143, SyscallHandler::flock, {out, LOCK_EX});
    EXPECT_EQ(waited.value, EINTR);
    EXPECT_EQ(main.thread.restartSyscall, 0) << "whether it runs again is the return's choice";
    // Cleared so that the unlock below is not cut short as well.
    main.thread.signalPending = 0;
    ASSERT_FALSE(call(143, SyscallHandler::flock, {in, LOCK_UN}).isError);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(Transfer, AdviceLengthsAreJoinedByTheCallNumber)
{
    constexpr uint32_t kWillNeed = 3;
    // fadvise64: a 32-bit length, never negative.
    EXPECT_FALSE(call(250, SyscallHandler::fadvise64, {in, 0, 1, 0xFFFFFFFF, kWillNeed}).isError);
    // fadvise64_64: the high half makes a negative length, which the host refuses.
    Answer negative =
        call(272, SyscallHandler::fadvise64, {in, 0, 1, 0, 0x80000000, kWillNeed});
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);
    // The same call number with the high half 1 gives a length of 4294967296, which is positive
    // and accepted.
    EXPECT_FALSE(call(272, SyscallHandler::fadvise64, {in, 0, 1, 0, 1, kWillNeed}).isError);
    EXPECT_EQ(call(250, SyscallHandler::fadvise64, {in, 0, 0, 10, 99}).value, EINVAL);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // This descriptor has no entry, yet the answer is the host's ESPIPE for a pipe and not EBADF.
    EXPECT_EQ(call(250, SyscallHandler::fadvise64, {uint32_t(pipeEnds[0]), 0, 0, 10, kWillNeed})
                  .value,
              ESPIPE);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
