// The loop, CD-ROM and SCSI requests against a recording host ioctl.
#include "IoctlFamilyFixture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>

#include <string>

namespace {

// What SG_IO handed the host: the header's pointers and the host iovec entries.
struct SeenSgIo {
    uint16_t iovecCount = 0;
    uint64_t bases[2] = {};
    uint64_t lengths[2] = {};
};
// Kept outside the fixture because sgHost is a plain function with no test object to store into.
SeenSgIo seenSg;

// Plays the host's side of SG_IO. It reads the header with 64-bit pointers, so the iovec array's
// address is the 8 bytes at 16 and each entry takes 16 bytes, address then length. It notes at
// most two entries, the size of the arrays in seenSg, and then fills in an answer at the host's
// offsets.
uint64_t sgHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    uint8_t* header = reinterpret_cast<uint8_t*>(argument);
    memcpy(&seenSg.iovecCount, header + 10, 2);
    uint64_t vectors;
    memcpy(&vectors, header + 16, 8);
    for (int i = 0; i < 2 && i < seenSg.iovecCount; ++i) {
        memcpy(&seenSg.bases[i], reinterpret_cast<uint8_t*>(vectors) + 16 * i, 8);
        memcpy(&seenSg.lengths[i], reinterpret_cast<uint8_t*>(vectors) + 16 * i + 8, 8);
    }
    // The answer: status, resid and duration; the pointers scribbled over.
    header[64] = 2;
    const int32_t resid = 5;
    const uint32_t duration = 9;
    memcpy(header + 72, &resid, 4);
    memcpy(header + 76, &duration, 4);
    // Covers the three 8-byte pointers at 16 to 39. If the handler copied them back, the subject
    // would find 0x77777777 in place of its own addresses.
    memset(header + 16, 0x77, 24);
    *failed = false;
    return 0;
}

class StorageIoctl : public IoctlFamilyFixture {};

TEST_F(StorageIoctl, LoopStatusRecordsInBothLayouts)
{
    // A host record with the inode at 16, the flags at 44 and the name at 48. The subject's layout
    // is tighter and has them at 8, 28 and 32. Its inode field has 32 bits, so 2^32 + 77 arrives
    // as 77.
    uint8_t host[160] = {};
    const uint64_t inode = (uint64_t(1) << 32) + 77;
    const int32_t flags = 4;
    memcpy(host + 16, &inode, 8);
    memcpy(host + 44, &flags, 4);
    memcpy(host + 48, "/images/disk.img", 17);
    recorder.answer.assign(host, host + 160);
    ASSERT_FALSE(family(doLoopIoctl, 0x4c03, kBuffer).isError);  // LOOP_GET_STATUS
    EXPECT_EQ(load32(kBuffer + 8), 77u);
    EXPECT_EQ(load32(kBuffer + 28), 4u);
    EXPECT_EQ(loadBytes(kBuffer + 32, 17), std::string("/images/disk.img\0", 17));

    // loop_info64 there and back: what the host was given comes back unchanged.
    std::string record;
    // Multiplying by 7 gives 232 different byte values, so bytes that are swapped or moved wrongly
    // cannot go unnoticed.
    for (uint32_t i = 0; i < 232; ++i)
        record += char(i * 7 + 1);
    putString(kBuffer, record);
    recorder = Recorder();
    recorder.handedIn.resize(232);
    ASSERT_FALSE(family(doLoopIoctl, 0x4c04, kBuffer).isError);  // LOOP_SET_STATUS64
    // lo_device: the subject's little-endian bytes as the host's number.
    uint64_t device;
    memcpy(&device, recorder.handedIn.data(), 8);
    uint64_t expected = 0;
    // Goes from the highest byte down, so that byte 0, whose value is 1, ends up lowest. This
    // gives the little-endian reading on any host.
    for (int i = 7; i >= 0; --i)
        expected = (expected << 8) | uint8_t(i * 7 + 1);
    EXPECT_EQ(device, expected);
    // The bytes are copied out before the recorder is replaced, since they serve as the host's
    // answer in the next call.
    const std::vector<uint8_t> handed = recorder.handedIn;
    recorder = Recorder();
    recorder.answer = handed;
    // The record is cleared first, so that the match below proves all 232 bytes were written back.
    putString(kBuffer, std::string(232, '\0'));
    ASSERT_FALSE(family(doLoopIoctl, 0x4c05, kBuffer).isError);  // LOOP_GET_STATUS64
    EXPECT_EQ(loadBytes(kBuffer, 232), record);
}

TEST_F(StorageIoctl, CdromValuesAndNone)
{
    // An eject takes no argument, so the subject's 0x1234 must reach the host as 0. CDROMEJECT_SW
    // below does take a value, which goes over unchanged.
    EXPECT_FALSE(family(doCdromIoctl, 0x5309, 0x1234).isError);  // CDROMEJECT
    EXPECT_EQ(recorder.argument, 0u);
    recorder = Recorder();
    EXPECT_FALSE(family(doCdromIoctl, 0x530f, 1).isError);  // CDROMEJECT_SW
    EXPECT_EQ(recorder.argument, 1u);
    recorder = Recorder();
    recorder.handedIn.resize(4);
    putString(kBuffer, "\x10\x20\x30\x40");
    EXPECT_FALSE(family(doCdromIoctl, 0x530a, kBuffer).isError);  // CDROMVOLCTRL: a host copy
    EXPECT_NE(recorder.argument, uint64_t(kBuffer));
    // The volume record consists of single bytes and keeps its order, unlike the two words of the
    // SCSI answer below, which change from the host's order to the subject's.
    EXPECT_EQ(std::string(recorder.handedIn.begin(), recorder.handedIn.end()), "\x10\x20\x30\x40");
    recorder = Recorder();
    const uint32_t idLun[2] = {0x01020304, 7};
    recorder.answer = bytesOf(idLun);
    EXPECT_FALSE(family(doScsiIoctl, 0x5382, kBuffer).isError);  // SCSI_IOCTL_GET_IDLUN
    EXPECT_EQ(load32(kBuffer), 0x01020304u);
    EXPECT_EQ(load32(kBuffer + 4), 7u);
}

TEST_F(StorageIoctl, SgIoHandsOverHostIovecsAndKeepsTheSubjectsPointers)
{
    // Replaces the plain recorder, because this test needs the array behind the header to be read
    // while the call is running.
    hostIoctlCall = sgHost;
    const SubjectAddress vectors = kSecondPath, first = kSecondPath + 0x100,
                         second = kSecondPath + 0x200, command = kSecondPath + 0x300;
    // Two subject entries of 8 bytes each, a 32-bit address and a 32-bit length. The lengths 16
    // and 32 add up to the 48 stored in the header below.
    store32(vectors, first);
    store32(vectors + 4, 16);
    store32(vectors + 8, second);
    store32(vectors + 12, 32);
    putString(kBuffer, std::string(64, '\0'));
    store32(kBuffer, 'S');
    store32(kBuffer + 4, uint32_t(-3));  // from the device
    pages.at(kBuffer + 8)[0] = 6;        // cmd_len
    pages.at(kBuffer + 10)[0] = 2;       // iovec_count
    store32(kBuffer + 12, 48);
    store32(kBuffer + 16, vectors);
    store32(kBuffer + 20, command);
    ASSERT_FALSE(family(doScsiIoctl, 0x2285, kBuffer).isError);
    EXPECT_EQ(seenSg.iovecCount, 2);
    typedef MultiRangePosixMemoryMapper Mapper;
    // Each address handed over must be the host's address of the same byte, not the subject's
    // number merely widened to 64 bits.
    EXPECT_EQ(seenSg.bases[0], uint64_t(Mapper::hostAddressIn(Mapper::getPageRange(first), first)));
    EXPECT_EQ(seenSg.bases[1],
              uint64_t(Mapper::hostAddressIn(Mapper::getPageRange(second), second)));
    EXPECT_EQ(seenSg.lengths[0], 16u);
    EXPECT_EQ(seenSg.lengths[1], 32u);
    // The answers move to the subject's offsets: status from 64 to 44, resid from 72 to 52 and
    // duration from 76 to 56, because the pointers in front are narrower.
    EXPECT_EQ(pages.at(kBuffer + 44)[0], 2);  // status
    EXPECT_EQ(load32(kBuffer + 52), 5u);      // resid
    EXPECT_EQ(load32(kBuffer + 56), 9u);      // duration
    EXPECT_EQ(load32(kBuffer + 16), vectors); // the pointers stay the subject's
    EXPECT_EQ(load32(kBuffer + 20), command);
}

TEST_F(StorageIoctl, UnreachableBuffersGiveEfaultWithoutAHostCall)
{
    const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
    // The end is rounded up to whole host pages, so memory past it is out of reach even where a
    // host page is larger than the four subject pages.
    const SubjectAddress end = SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    // Each address starts inside the mapped range and the record runs past its end, so checking
    // the first byte alone would not be enough.
    const struct {
        IoctlFamily family;
        uint32_t request;
        uint32_t at;
    } cases[] = {
        {doLoopIoctl, 0x4c03, end - 100},
        {doLoopIoctl, 0x4c04, end - 200},
        {doCdromIoctl, 0x5305, end - 1},
        {doScsiIoctl, 0x2285, end - 32},
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        EXPECT_EQ(family(c.family, c.request, c.at).value, EFAULT) << std::hex << c.request;
        EXPECT_EQ(recorder.calls, 0) << std::hex << c.request;
    }
    // An iovec whose buffer runs out of the pages.
    store32(kSecondPath, end - 8);
    store32(kSecondPath + 4, 16);
    putString(kBuffer, std::string(64, '\0'));
    pages.at(kBuffer + 10)[0] = 1;
    store32(kBuffer + 16, kSecondPath);
    recorder = Recorder();
    EXPECT_EQ(family(doScsiIoctl, 0x2285, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

} // namespace
