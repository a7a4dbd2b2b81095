// The block, drive and file-system requests against a recording host ioctl: the PowerPC
// request number, the bytes handed to the host, canned bytes handed back, and what the subject
// then holds in its i386 layout.
#include "IoctlFamilyFixture.h"
#include "LogCapture.h"

#include "fuse/syscalls-Slinux/DriveRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Each test sets the recorder's canned answer, or sizes handedIn for the bytes it wants back, then
// calls misc with an i386 request number and compares three things: the number the host got, the
// bytes it was given and the subject's memory afterwards. Expected subject bytes come from le, so
// they don't depend on the host's byte order. The recorder is shared state that keeps its counts
// and buffers between calls, so it is replaced before a new case. The last test puts the real host
// call back to see a genuine error come through.
class MiscIoctl : public IoctlFamilyFixture {
protected:
    Answer misc(uint32_t request, uint32_t argument, uint32_t fd = 5)
    {
        return family(doMiscIoctl, request, argument, fd);
    }
    std::string subjectBytes(SubjectAddress at, uint32_t count) { return loadBytes(at, count); }
};

// Shifts rather than copies, so the result is little-endian on a big-endian host too: le(0x1234,
// 2) is the bytes 34 12. A count below 8 drops the high part, so le(twoTo33 + 5, 4) would equal
// le(5, 4).
std::string le(uint64_t value, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

TEST_F(MiscIoctl, WordAnswersComeBackInTheSubjectsWidthAndOrder)
{
    // Sets only a bit above the low 32, so a result cut to four bytes differs from the full one:
    // twoTo33 + 256 must arrive as 256 where the subject has a 32-bit long.
    const uint64_t twoTo33 = uint64_t(1) << 33;
    // An int answer sits in the host slot's first word; a long answer is the whole slot.
    const uint64_t intAnswer = uint64_t(0x00080000) << 32;  // big-endian int 0x80000 at 0
    const struct {
        uint32_t request;
        // PowerPC encodes direction differently: "no data" is 0x20000000, read 0x40000000 and
        // write 0x80000000. A long also makes the size field 8 instead of 4, hence 0x80041272
        // becoming 0x40081272. Plain numbers such as 0x0309 stay as they are.
        uint32_t host;
        uint64_t slot;
        std::string subject;
    } cases[] = {
        {0x1260, 0x20001260, twoTo33, le(0, 4)},                       // BLKGETSIZE: low half
        {0x80041272, 0x40081272, twoTo33 + 5, le(twoTo33 + 5, 8)},     // BLKGETSIZE64: all
        {0x1263, 0x20001263, twoTo33 + 256, le(256, 4)},               // BLKRAGET
        {0x1268, 0x20001268, intAnswer, le(0x80000, 4)},               // BLKSSZGET
        {0x80041270, 0x40081270, intAnswer, le(0x80000, 4)},           // BLKBSZGET
        {0x2, 0x20000002, intAnswer, le(0x80000, 4)},                  // FIGETBSZ
        {0x80046601, 0x40086601, intAnswer, le(0x80000, 4)},           // flags read
        {0x80047601, 0x40087601, intAnswer, le(0x80000, 4)},           // version read
        {0x0309, 0x0309, 0x1234567801ull, std::string("\x01", 1)},    // HDIO_GET_32BIT
        {0x031a, 0x031a, twoTo33 + 3, le(3, 4)},                       // HDIO_GET_BUSSTATE
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        recorder.answer = bytesOf(c.slot);
        // Twelve bytes cover the widest answer, eight, and leave marked bytes behind it.
        fillSubject(kBuffer, 12, 0xEE);
        Answer answer = misc(c.request, kBuffer);
        EXPECT_FALSE(answer.isError) << std::hex << c.request;
        EXPECT_EQ(recorder.request, c.host) << std::hex << c.request;
        EXPECT_EQ(subjectBytes(kBuffer, uint32_t(c.subject.size())), c.subject)
            << std::hex << c.request;
        // The byte just after the answer must keep its mark. For 0x0309 that is kBuffer + 1, so
        // writing a whole word there instead of one byte would fail.
        EXPECT_EQ(uint8_t(subjectBytes(kBuffer + uint32_t(c.subject.size()), 1)[0]), 0xEE)
            << std::hex << c.request;
    }
}

TEST_F(MiscIoctl, ValuesHandedInReachTheHostAsItsInts)
{
    const struct {
        uint32_t request;
        uint32_t host;
        bool answered;  // the host's answer replaces the value
    } cases[] = {
        {0x40041271, 0x80081271, false},  // BLKBSZSET
        {0x40046602, 0x80086602, false},  // flags write
        {0x40047602, 0x80087602, false},  // version write
        {0x1, 0x20000001, true},           // FIBMAP
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        // The buffer is sized before the call, since the check below reads four bytes from it.
        // Only an int is compared, although the first three host numbers encode a size of eight.
        recorder.handedIn.resize(4);
        const int32_t hostAnswer = 99;
        if (c.answered)
            recorder.answer = bytesOf(hostAnswer);
        // Four different bytes make a missed swap visible: it would reach the host as 0x04030201.
        putString(kBuffer, le(0x01020304, 4));
        Answer answer = misc(c.request, kBuffer);
        EXPECT_FALSE(answer.isError);
        EXPECT_EQ(recorder.request, c.host);
        int32_t handed;
        memcpy(&handed, recorder.handedIn.data(), 4);
        EXPECT_EQ(handed, 0x01020304) << std::hex << c.request;
        // FIBMAP goes both ways, so the block number passed in is overwritten with 99; the setters
        // must leave the subject's word alone.
        EXPECT_EQ(load32(kBuffer), c.answered ? 99u : 0x01020304u) << std::hex << c.request;
    }
}

TEST_F(MiscIoctl, FlushAndDriveCommandsHandOverWhatTheyMust)
{
    EXPECT_FALSE(misc(0x1261, 0x1234).isError);  // BLKFLSBUF: 0 whatever the argument
    EXPECT_EQ(recorder.request, 0x20001261u);
    EXPECT_EQ(recorder.argument, 0u);
    // HDIO_DRIVE_CMD: a null argument reaches the host null, without a memory check.
    recorder = Recorder();
    EXPECT_FALSE(misc(0x031f, 0).isError);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.argument, 0u);
    recorder = Recorder();
    recorder.handedIn.resize(4);
    // The explicit length is needed because the command holds zero bytes; without it the string
    // would end after 0xec. The four bytes are single-byte fields and must arrive in the same
    // order.
    putString(kBuffer, std::string("\xec\x00\x00\x01", 4));
    EXPECT_FALSE(misc(0x031f, kBuffer).isError);
    EXPECT_EQ(std::string(recorder.handedIn.begin(), recorder.handedIn.end()),
              std::string("\xec\x00\x00\x01", 4));
}

TEST_F(MiscIoctl, GeometryFloppyAndIdentityRecords)
{
    // The start sector is 64 bits wide on the host and 32 in the subject, so 2^32 + 7 comes back
    // as 7 and the record takes 1 + 1 + 2 + 4 = 8 bytes.
    HostDriveGeometry geometry = {16, 63, 1000, (uint64_t(1) << 32) + 7};
    recorder.answer = bytesOf(geometry);
    ASSERT_FALSE(misc(0x0301, kBuffer).isError);
    EXPECT_EQ(subjectBytes(kBuffer, 8), std::string("\x10\x3f", 2) + le(1000, 2) + le(7, 4));

    // The last field is a pointer, eight bytes on the host and four in the subject. That makes the
    // records 32 and 28 bytes, the sizes 0x20 and 0x1c inside the two request numbers.
    HostFloppyParameters floppy = {2880, 18, 2, 80, 0, 0x1b, 0x00, 0xcf, 0x6c,
                                   (uint64_t(1) << 40) + 0x1234};
    recorder = Recorder();
    recorder.answer = bytesOf(floppy);
    ASSERT_FALSE(misc(0x801c0204, kBuffer).isError);
    EXPECT_EQ(recorder.request, 0x40200204u);
    EXPECT_EQ(subjectBytes(kBuffer, 28), le(2880, 4) + le(18, 4) + le(2, 4) + le(80, 4) +
                                             le(0, 4) + std::string("\x1b\x00\xcf\x6c", 4) +
                                             le(0x1234, 4));

    // Words swapped, strings and bytes as they are, the 32- and 64-bit fields little-endian.
    uint8_t identity[512] = {};
    // As a host word these bytes read 0x1234, so the subject must find 34 12.
    identity[0] = 0x12;
    identity[1] = 0x34;
    // Treating the serial number as words would turn "SERIAL" into "ESIRLA".
    memcpy(identity + 20, "SERIAL0123456789ABCD", 20);
    memcpy(identity + 54, "MODEL", 5);
    // A byte field: swapping its word would move the value to offset 95.
    identity[94] = 0x10;
    const uint32_t lba = 0x0A0B0C0D;
    // Stored in host order, 0A 0B 0C 0D, and expected as 0D 0C 0B 0A. Swapping it as two separate
    // words would give 0B 0A 0D 0C.
    memcpy(identity + 120, &lba, 4);
    const uint64_t lba48 = 0x0102030405060708ull;
    memcpy(identity + 200, &lba48, 8);
    identity[510] = 0xA5;
    identity[511] = 0x5A;
    recorder = Recorder();
    recorder.answer.assign(identity, identity + 512);
    ASSERT_FALSE(misc(0x030d, kBuffer).isError);
    EXPECT_EQ(subjectBytes(kBuffer, 2), "\x34\x12");
    EXPECT_EQ(subjectBytes(kBuffer + 20, 20), "SERIAL0123456789ABCD");
    EXPECT_EQ(subjectBytes(kBuffer + 54, 5), "MODEL");
    EXPECT_EQ(subjectBytes(kBuffer + 94, 1), "\x10");
    EXPECT_EQ(subjectBytes(kBuffer + 120, 4), le(lba, 4));
    EXPECT_EQ(subjectBytes(kBuffer + 200, 8), le(lba48, 8));
    EXPECT_EQ(subjectBytes(kBuffer + 510, 2), "\x5a\xa5");
}

TEST_F(MiscIoctl, VfatRecordsMoveFromTheHostsOffsetsToTheSubjects)
{
    HostVfatRecord host[2];
    // Clears the padding too, since the whole array is copied out as the host's answer.
    memset(host, 0, sizeof host);
    host[0] = HostVfatRecord{(uint64_t(1) << 32) + 11, 22, 5, {}};
    strcpy(host[0].name, "a.txt");
    host[1] = HostVfatRecord{3, 4, 7, {}};
    strcpy(host[1].name, "longer1");
    recorder.answer.assign(reinterpret_cast<uint8_t*>(host),
                           reinterpret_cast<uint8_t*>(host) + sizeof host);
    // Two subject records of 268 bytes. The host's take 280 each, 560 or 0x230 together, which is
    // the size in the host request number.
    fillSubject(kBuffer, 536, 0xEE);
    ASSERT_FALSE(misc(0x82187201, kBuffer).isError);
    EXPECT_EQ(recorder.request, 0x42307201u);
    // The name starts at offset 10 here but at 18 on the host. With its terminator "a.txt" fills
    // bytes 10 to 15, so byte 16 is the first that must stay marked.
    EXPECT_EQ(subjectBytes(kBuffer, 16), le(11, 4) + le(22, 4) + le(5, 2) + std::string("a.txt\0", 6));
    EXPECT_EQ(uint8_t(subjectBytes(kBuffer + 16, 1)[0]), 0xEE);  // nothing past the terminator
    EXPECT_EQ(subjectBytes(kBuffer + 268, 18),
              le(3, 4) + le(4, 4) + le(7, 2) + std::string("longer1\0", 8));
}

TEST_F(MiscIoctl, ArgumentsRunningIntoAnUnmappedPageGiveEfaultWithoutAHostCall)
{
    const SubjectAddress end = unmapped();
    const struct {
        uint32_t request;
        // Each address leaves some mapped bytes but fewer than the record needs. With 300 left,
        // the first 268-byte directory record fits and the second does not, so checking one record
        // would miss it.
        uint32_t at;
    } cases[] = {
        {0x80041272, end - 4},  // BLKGETSIZE64: eight bytes
        {0x1260, end - 2},      // BLKGETSIZE
        {0x40041271, end - 2},  // BLKBSZSET reads four
        {0x0301, end - 4},      // HDIO_GETGEO
        {0x030d, end - 256},    // HDIO_GET_IDENTITY
        {0x031f, end - 2},      // HDIO_DRIVE_CMD
        {0x801c0204, end - 20}, // FDGETPRM
        {0x82187202, end - 300},// VFAT_IOCTL_READDIR_SHORT: the second record
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        Answer answer = misc(c.request, c.at);
        EXPECT_TRUE(answer.isError) << std::hex << c.request;
        EXPECT_EQ(answer.value, EFAULT) << std::hex << c.request;
        EXPECT_EQ(recorder.calls, 0) << std::hex << c.request;
    }
}

TEST_F(MiscIoctl, RefusalsAndTheHostsOwnErrors)
{
    // With warnings off an empty log would prove nothing.
    SHOW_WARNINGS = true;
    {
        LogCapture log;
        Answer quiet = misc(0x0330, kBuffer);
        EXPECT_TRUE(quiet.isError);
        EXPECT_EQ(quiet.value, EINVAL);
        EXPECT_EQ(log.text(), "");  // refused without a word
    }
    EXPECT_EQ(recorder.calls, 0);
    // A closed descriptor: the real host call answers.
    hostIoctlCall = saved;
    // Descriptor 200 is expected to be closed, so the error is the host's own EBADF handed on as a
    // positive number.
    Answer closed = misc(0x2, kBuffer, 200);
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(closed.value, EBADF);
}

} // namespace
