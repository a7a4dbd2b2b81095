// The keyboard, virtual-terminal and frame-buffer requests against a recording host ioctl.
#include "IoctlFamilyFixture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>

#include <string>

namespace {

// What a colour-map call handed the host, read while the host arrays are alive.
struct SeenColourMap {
    // Indexes 0 to 3 of the arrays below stand for red, green, blue and transparency. first and
    // last keep the end entries of each array, enough to show that its whole length was converted.
    uint32_t len = 0;
    uint16_t first[4] = {};
    uint16_t last[4] = {};
    bool present[4] = {};
};
// Set afresh by each colourMapHost call and read by the test once the ioctl has returned.
SeenColourMap seen;

uint64_t colourMapHost(bool* failed, int, uint32_t, uint64_t argument)
{
    struct Map {
        uint32_t start, len;
        uint16_t* colours[4];
    };
    Map* map = reinterpret_cast<Map*>(argument);
    seen = SeenColourMap();
    seen.len = map->len;
    for (int c = 0; c < 4; ++c) {
        seen.present[c] = map->colours[c] != nullptr;
        // The length is tested too, because len - 1 would wrap to 4294967295 for an empty map.
        if (seen.present[c] && map->len > 0) {
            seen.first[c] = map->colours[c][0];
            seen.last[c] = map->colours[c][map->len - 1];
            // Written only after first and last are taken, so seen holds what the caller handed
            // over and not this answer.
            map->colours[c][0] = uint16_t(0xA000 + c);  // the host's answer for entry 0
        }
    }
    *failed = false;
    return 0;
}

class DisplayIoctl : public IoctlFamilyFixture {};

TEST_F(DisplayIoctl, TerminalAndKeyboardRecordsChangeByteOrder)
{
    const uint16_t state[3] = {1, 0x0203, 0x8001};
    recorder.answer = bytesOf(state);
    fillSubject(kBuffer, 8, 0xEE);
    ASSERT_FALSE(family(doVtIoctl, 0x5603, kBuffer).isError);  // VT_GETSTATE
    EXPECT_EQ(recorder.request, 0x5603u);
    // Each 16-bit value is swapped by itself: 0x0203 arrives as 03 02 and 0x8001 as 01 80. The
    // seventh byte keeps its 0xEE, so exactly six were written.
    EXPECT_EQ(loadBytes(kBuffer, 7), std::string("\x01\x00\x03\x02\x01\x80\xee", 7));

    // KDGKBENT: table, index and value handed in, the host's value back.
    recorder = Recorder();
    recorder.handedIn.resize(4);
    const uint8_t entry[4] = {1, 2, 0x56, 0x78};  // value 0x5678 in the host's order
    recorder.answer.assign(entry, entry + 4);
    putString(kBuffer, std::string("\x01\x02\x34\x12", 4));
    ASSERT_FALSE(family(doKdIoctl, 0x4b46, kBuffer).isError);
    // The table and index are single bytes and stay in place; only the value is swapped, from the
    // subject's 34 12 to the host's 12 34.
    EXPECT_EQ(std::string(recorder.handedIn.begin(), recorder.handedIn.end()),
              std::string("\x01\x02\x12\x34", 4));
    EXPECT_EQ(loadBytes(kBuffer, 4), std::string("\x01\x02\x78\x56", 4));

    // KDGKBTYPE: the host writes one byte into its own memory, which then reaches the subject.
    recorder = Recorder();
    recorder.answer = {0x02};
    fillSubject(kBuffer, 2, 0xEE);
    ASSERT_FALSE(family(doKdIoctl, 0x4b33, kBuffer).isError);
    EXPECT_NE(recorder.argument, uint64_t(kBuffer));
    EXPECT_EQ(loadBytes(kBuffer, 2), std::string("\x02\xee", 2));

    recorder = Recorder();
    EXPECT_FALSE(family(doVtIoctl, 0x5606, 0xffffffff).isError);  // VT_ACTIVATE, a value
    // The 32-bit argument is sign-extended: -1 has to stay -1 in 64 bits, where zero extension
    // would give 0x00000000ffffffff.
    EXPECT_EQ(recorder.argument, ~uint64_t(0));
    EXPECT_EQ(family(doVtIoctl, 0x5604, kBuffer).value, ENOTTY);
}

TEST_F(DisplayIoctl, ScreenRecordsKeepTheirFieldsAtTheSubjectsOffsets)
{
    uint8_t fixed[80] = {};
    memcpy(fixed, "VESA VGA", 8);
    // Lies above 4 GiB on purpose: the subject's field has 32 bits, so only the low word, 0x1000,
    // is expected below. The narrower field also moves what follows, the length from 24 to 20 and
    // accel from 68 to 56.
    const uint64_t smemStart = (uint64_t(1) << 32) + 0x1000;
    memcpy(fixed + 16, &smemStart, 8);
    const uint32_t smemLength = 0x300000, lineLength = 0x1400, accel = 7;
    const uint16_t ypanstep = 1;
    memcpy(fixed + 24, &smemLength, 4);
    memcpy(fixed + 42, &ypanstep, 2);
    memcpy(fixed + 48, &lineLength, 4);
    memcpy(fixed + 68, &accel, 4);
    recorder.answer.assign(fixed, fixed + 80);
    fillSubject(kBuffer, 80, 0xEE);
    ASSERT_FALSE(family(doFrameBufferIoctl, 0x4602, kBuffer).isError);
    EXPECT_EQ(loadBytes(kBuffer, 8), "VESA VGA");
    EXPECT_EQ(load32(kBuffer + 16), 0x1000u);
    EXPECT_EQ(load32(kBuffer + 20), smemLength);
    EXPECT_EQ(load16(kBuffer + 38), 1u);
    EXPECT_EQ(load32(kBuffer + 44), lineLength);
    EXPECT_EQ(load32(kBuffer + 56), accel);
    EXPECT_EQ(load32(kBuffer + 60), 0xEEEEEEEEu);  // the reserved words are not written

    // FBIOPUT_VSCREENINFO: rotate (word 34) converted like the rest, reserved bytes as they are.
    recorder = Recorder();
    recorder.handedIn.resize(160);
    // Word n holds 100 + n, so a word that lands in the wrong place shows by its value. These 35
    // words fill 140 bytes, and the 20 reserved bytes after them complete the 160.
    for (uint32_t word = 0; word < 35; ++word)
        store32(kBuffer + 4 * word, 100 + word);
    fillSubject(kBuffer + 140, 20, 0x5A);
    ASSERT_FALSE(family(doFrameBufferIoctl, 0x4601, kBuffer).isError);
    uint32_t rotate;
    memcpy(&rotate, recorder.handedIn.data() + 136, 4);
    EXPECT_EQ(rotate, 134u);
    EXPECT_EQ(recorder.handedIn[159], 0x5A);
}

TEST_F(DisplayIoctl, ColourMapsMoveThroughArraysOfTheirOwn)
{
    hostIoctlCall = colourMapHost;
    // The arrays lie 0x200 bytes apart, exactly 256 entries of two bytes, so they touch without
    // overlapping.
    const SubjectAddress red = kSecondPath, green = kSecondPath + 0x200, blue = kSecondPath + 0x400;
    for (uint32_t i = 0; i < 256; ++i) {
        store16(red + 2 * i, uint16_t(i));
        store16(green + 2 * i, uint16_t(0x100 + i));
        store16(blue + 2 * i, uint16_t(0x200 + i));
    }
    const uint32_t record[6] = {0, 256, red, green, blue, 0};
    for (uint32_t i = 0; i < 6; ++i)
        store32(kBuffer + 4 * i, record[i]);
    ASSERT_FALSE(family(doFrameBufferIoctl, 0x4605, kBuffer).isError);  // FBIOPUTCMAP
    EXPECT_EQ(seen.len, 256u);
    EXPECT_TRUE(seen.present[0] && seen.present[1] && seen.present[2]);
    EXPECT_FALSE(seen.present[3]);  // no transparency array: a null for the host
    EXPECT_EQ(seen.last[0], 255);
    EXPECT_EQ(seen.last[2], 0x2ff);

    ASSERT_FALSE(family(doFrameBufferIoctl, 0x4604, kBuffer).isError);  // FBIOGETCMAP
    EXPECT_EQ(load16(red), 0xA000u);
    EXPECT_EQ(load16(blue), 0xA002u);
    // The host function changes entry 0 alone, so entry 1 must come back as the subject stored it.
    EXPECT_EQ(load16(blue + 2), 0x201u);

    // Twice this length wraps to 2 in 32 bits, so a check of the byte count alone would let it
    // through.
    store32(kBuffer + 4, 0x80000001);  // a negative length
    const Answer negative = family(doFrameBufferIoctl, 0x4604, kBuffer);
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);
}

TEST_F(DisplayIoctl, UnmappedArgumentsGiveEfaultWithoutAHostCall)
{
    const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
    // Rounds the end of the four pages up to a whole host page, since memory is mapped in those
    // units: 16384 bytes on a host with 65536-byte pages reach to kBase + 65536.
    const SubjectAddress end = SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    // Each address leaves too little room before the end for its record. The six bytes of
    // VT_GETSTATE, for instance, start four bytes before it.
    const struct {
        IoctlFamily family;
        uint32_t request;
        uint32_t at;
    } cases[] = {
        {doVtIoctl, 0x5603, end - 4},
        {doKdIoctl, 0x4b33, end},
        {doKdIoctl, 0x4b52, end - 4},
        {doFrameBufferIoctl, 0x4600, end - 100},
        {doFrameBufferIoctl, 0x4602, end - 60},
        {doFrameBufferIoctl, 0x4605, end - 20},
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        const Answer answer = family(c.family, c.request, c.at);
        EXPECT_EQ(answer.value, EFAULT) << std::hex << c.request;
        EXPECT_EQ(recorder.calls, 0) << std::hex << c.request;
    }
    // A colour array that runs out of the mapped pages: refused before any host call.
    const uint32_t record[6] = {0, 256, end - 64, kSecondPath, kSecondPath, 0};
    // The record itself is readable here, but the red array has room for only 32 of its 256
    // entries.
    for (uint32_t i = 0; i < 6; ++i)
        store32(kBuffer + 4 * i, record[i]);
    recorder = Recorder();
    EXPECT_EQ(family(doFrameBufferIoctl, 0x4605, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
    hostIoctlCall = saved;
    EXPECT_EQ(family(doVtIoctl, 0x5603, kBuffer, 200).value, EBADF);
}

} // namespace
