// The input-event and magnetic-tape requests against a recording host ioctl.
#include "IoctlFamilyFixture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>

#include <string>

namespace {

// Sends event-device and tape requests as the subject would and checks both sides: what the
// recorder saw and what reached subject memory. A test loads the recorder's answer, fills the
// subject buffer with a known byte, makes the request and compares the bytes up to just past the
// end. The request numbers change as well: the subject's read bit 0x80000000 becomes the host's
// 0x40000000, and its write bit goes the other way. The recorder is replaced between requests, so
// that nothing recorded carries over.
class EventTapeIoctl : public IoctlFamilyFixture {};

TEST_F(EventTapeIoctl, KeyBitmapsArriveInTheSubjectsBitOrder)
{
    // Twelve host words; key 30 is bit 30 of the first.
    uint64_t words[12] = {};
    // In the subject's order key 30 lies in byte 30 / 8 = 3 at bit 30 % 8 = 6, hence the 0x40
    // expected there. A big-endian host keeps that bit in byte 4 of the word, so a plain copy
    // would fail.
    words[0] = uint64_t(1) << 30;
    words[11] = uint64_t(1) << 63;  // key 767: bit 7 of byte 95
    recorder.answer = bytesOf(words);
    recorder.value = 96;
    fillSubject(kBuffer, 100, 0);
    const Answer answer = family(doEventIoctl, 0x80604521, kBuffer);  // EVIOCGBIT(EV_KEY, 96)
    EXPECT_FALSE(answer.isError);
    EXPECT_EQ(answer.value, 96);
    EXPECT_EQ(recorder.request, 0x40604521u);
    for (uint32_t byte = 0; byte < 100; ++byte) {
        const uint8_t expected = byte == 3 ? 0x40 : byte == 95 ? 0x80 : 0;
        EXPECT_EQ(pages.at(kBuffer + byte)[0], expected) << byte;
    }
    // An odd length asks the host for whole words and copies only what the subject asked for.
    recorder = Recorder();
    recorder.answer = bytesOf(words[0]);
    fillSubject(kBuffer, 8, 0xEE);
    EXPECT_FALSE(family(doEventIoctl, 0x80054520, kBuffer).isError);  // EVIOCGBIT(0, 5)
    // The size field grows from 5 to 8, one whole host word, while the sixth subject byte must
    // keep its 0xEE.
    EXPECT_EQ(recorder.request, 0x40084520u);
    EXPECT_EQ(loadBytes(kBuffer, 6), std::string("\0\0\0\x40\0\xee", 6));
}

TEST_F(EventTapeIoctl, NamesStopAfterTheirZeroAndTheGrabIsAValue)
{
    // The host reports four bytes, the zero included. The x and y lie beyond them and must not
    // reach the subject, so byte 4 stays 0xEE.
    recorder.answer = {'k', 'b', 'd', 0, 'x', 'y'};
    recorder.value = 4;
    fillSubject(kBuffer, 8, 0xEE);
    const Answer name = family(doEventIoctl, 0x81004506, kBuffer);  // EVIOCGNAME(256)
    EXPECT_EQ(name.value, 4);
    EXPECT_EQ(recorder.request, 0x41004506u);
    EXPECT_EQ(loadBytes(kBuffer, 5), std::string("kbd\0\xee", 5));

    recorder = Recorder();
    EXPECT_FALSE(family(doEventIoctl, 0x40044590, 1).isError);  // EVIOCGRAB
    EXPECT_EQ(recorder.request, 0x80044590u);
    // The 1 is the argument itself and not an address to read from, so it must arrive unchanged.
    EXPECT_EQ(recorder.argument, 1u);

    recorder = Recorder();
    const Answer keys = family(doEventIoctl, 0x80604518, kBuffer);  // EVIOCGKEY: not served
    EXPECT_EQ(keys.value, ENOTTY);
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(EventTapeIoctl, TapeRecordsTakeTheSubjectsWidths)
{
    // Five 64-bit fields and two 32-bit ones make 48 bytes, the 0x30 in the host request; the
    // subject's seven words make 28, its 0x1c. The high half of type is set to show that only the
    // low word is kept: 2^32 + 1 becomes 1.
    struct {
        uint64_t type, resid, dsreg, gstat, erreg;
        int32_t fileno, blkno;
    } status = {(uint64_t(1) << 32) + 1, 2, 3, 4, 5, 6, -7};
    recorder.answer = bytesOf(status);
    fillSubject(kBuffer, 32, 0xEE);
    ASSERT_FALSE(family(doMagTapeIoctl, 0x801c6d02, kBuffer).isError);  // MTIOCGET
    EXPECT_EQ(recorder.request, 0x40306d02u);
    const uint32_t expected[] = {1, 2, 3, 4, 5, 6, uint32_t(-7)};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(load32(kBuffer + 4 * i), expected[i]) << i;
    EXPECT_EQ(load32(kBuffer + 28), 0xEEEEEEEEu);

    recorder = Recorder();
    recorder.answer = bytesOf((uint64_t(1) << 32) + 9);
    ASSERT_FALSE(family(doMagTapeIoctl, 0x80046d03, kBuffer).isError);  // MTIOCPOS
    EXPECT_EQ(load32(kBuffer), 9u);
    EXPECT_EQ(load32(kBuffer + 4), 2u);  // untouched: still MTIOCGET's resid

    recorder = Recorder();
    recorder.handedIn.resize(8);
    // The operation is the 16-bit 5 and the count the 32-bit 3 at offset 4. The two 0xEE bytes
    // between them are padding and must not leak into either.
    putString(kBuffer, std::string("\x05\x00\xee\xee\x03\x00\x00\x00", 8));
    ASSERT_FALSE(family(doMagTapeIoctl, 0x40086d01, kBuffer).isError);  // MTIOCTOP
    EXPECT_EQ(recorder.request, 0x80086d01u);
    int16_t op;
    int32_t count;
    memcpy(&op, recorder.handedIn.data(), 2);
    memcpy(&count, recorder.handedIn.data() + 4, 4);
    EXPECT_EQ(op, 5);
    EXPECT_EQ(count, 3);
}

TEST_F(EventTapeIoctl, UnmappedArgumentsGiveEfaultWithoutAHostCall)
{
    const SubjectAddress end = unmapped();
    const struct {
        IoctlFamily family;
        uint32_t request;
        // Chosen so that the argument starts in mapped memory and runs out of it: 64 of 96 bytes
        // fit, 8 of 256, 20 of 28, 2 of 4 and 4 of 8.
        uint32_t at;
    } cases[] = {
        {doEventIoctl, 0x80604521, end - 64},  // 96-byte bitmap
        {doEventIoctl, 0x81004506, end - 8},   // 256-byte name
        {doMagTapeIoctl, 0x801c6d02, end - 20},
        {doMagTapeIoctl, 0x80046d03, end - 2},
        {doMagTapeIoctl, 0x40086d01, end - 4},
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        const Answer answer = family(c.family, c.request, c.at);
        EXPECT_EQ(answer.value, EFAULT) << std::hex << c.request;
        EXPECT_EQ(recorder.calls, 0) << std::hex << c.request;
    }
}

} // namespace
