// The sound and real-time-clock requests against a recording host ioctl: word arrays change
// byte order on the way in and back, values go over as they are.
#include "IoctlFamilyFixture.h"
#include "LogCapture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"

#include <errno.h>

#include <string>

namespace {

// Requests go through family(), which calls the handler for one group of requests while a recorder
// takes the place of the host's ioctl. The recorder keeps the number of calls, the translated
// request, the argument and the bytes handed in, and it supplies the bytes the host would answer.
// The loops start each case with a new recorder, so counts and bytes do not carry over. The last
// test puts the saved call back to get a real answer.
class SoundClockIoctl : public IoctlFamilyFixture {
protected:
    // The fixture's last host page recorded read-only in the region list.
    SubjectAddress readOnlyPage()
    {
        const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
        // The length is rounded up to whole host pages, which may be larger than the subject's. If
        // four subject pages make 16384 bytes and a host page has 65536, the length is 65536 and
        // the only host page is the read-only one. Nothing then remains in front of it, which is
        // why the writable area is added only when length exceeds host.
        const uint32_t length = (4 * SubjectPages::kPage + host - 1) / host * host;
        const SubjectAddress page = SubjectPages::kBase + length - host;
        RangeMemoryManager::reset();
        if (length > host)
            RangeMemoryManager::addArea(SubjectPages::kBase, length - host, true, true, false,
                                        VMArea::KIND_ANONYMOUS, false, nullptr, -1, 0, 0);
        RangeMemoryManager::addArea(page, host, true, false, false, VMArea::KIND_ANONYMOUS,
                                    false, nullptr, -1, 0, 0);
        return page;
    }
};

// Builds the bytes by shifting, so the result does not depend on the host's byte order: 44100 is
// 0xAC44 and gives 44 AC 00 00.
std::string le32(uint32_t value)
{
    return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

TEST_F(SoundClockIoctl, WordArraysChangeByteOrderBothWays)
{
    // The host column shows the request number changing with the direction: the bits 0x80000000
    // and 0x40000000 trade places, as in 0x8010500c to 0x4010500c, while a request with both set
    // stays as it is. wordsIn counts the words the host must receive, wordsOut those it gives
    // back.
    const struct {
        IoctlFamily family;
        uint32_t request;
        uint32_t host;
        uint32_t wordsIn;
        uint32_t wordsOut;
    } cases[] = {
        {doSoundIoctl, 0xc0045003, 0xc0045003, 1, 1},  // SNDCTL_DSP_SPEED
        {doSoundIoctl, 0x8010500c, 0x4010500c, 0, 4},  // SNDCTL_DSP_GETOSPACE
        {doSoundIoctl, 0x800c5012, 0x400c5012, 0, 3},  // SNDCTL_DSP_GETOPTR
        {doSoundIoctl, 0x80045017, 0x40045017, 0, 1},  // SNDCTL_DSP_GETODELAY
        {doSoundIoctl, 0xc0044d04, 0xc0044d04, 1, 1},  // mixer write
        {doRTCIoctl, 0x80247009, 0x40247009, 0, 9},    // RTC_RD_TIME
        {doRTCIoctl, 0x4024700a, 0x8024700a, 9, 0},    // RTC_SET_TIME
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        recorder.handedIn.resize(4 * c.wordsIn);
        // The host's answer: word i is 0x100 * (i + 1) + 7, in its own order.
        std::vector<uint32_t> answer;
        for (uint32_t i = 0; i < c.wordsOut; ++i)
            answer.push_back(0x100 * (i + 1) + 7);
        recorder.answer.assign(reinterpret_cast<uint8_t*>(answer.data()),
                               reinterpret_cast<uint8_t*>(answer.data()) + 4 * answer.size());
        std::string subject;
        // Ten words are laid out although the longest record has nine, so at least one word behind
        // the record shows whether too much was written.
        for (uint32_t i = 0; i < 10; ++i)
            subject += le32(44100 + i);
        putString(kBuffer, subject);
        Answer result = family(c.family, c.request, kBuffer);
        EXPECT_FALSE(result.isError) << std::hex << c.request;
        EXPECT_EQ(recorder.request, c.host) << std::hex << c.request;
        for (uint32_t i = 0; i < c.wordsIn; ++i) {
            uint32_t handed;
            memcpy(&handed, recorder.handedIn.data() + 4 * i, 4);
            EXPECT_EQ(handed, 44100 + i) << std::hex << c.request << " word " << i;
        }
        for (uint32_t i = 0; i < 10; ++i) {
            // Words the host answered hold its values, the rest must keep what the subject had.
            // For SNDCTL_DSP_SPEED word 0 becomes 0x107 and word 1 stays 44101; for RTC_SET_TIME
            // all ten stay.
            const uint32_t expected = i < c.wordsOut ? 0x100 * (i + 1) + 7 : 44100 + i;
            EXPECT_EQ(load32(kBuffer + 4 * i), expected) << std::hex << c.request << " " << i;
        }
    }
}

TEST_F(SoundClockIoctl, ValuesAndAnswersWithoutMemory)
{
    // A case with 0 calls is answered without asking the host. Requests without direction bits
    // gain 0x20000000, and DSP_RESET hands over 0 whatever the subject passed. For IRQP_SET the
    // size in the request grows from 4 to 8 bytes while the value 64 goes over directly. The last
    // two cases fix the widening to 64 bits: 0xffffffff becomes all ones, but 0x80000000 is not
    // sign-extended.
    const struct {
        IoctlFamily family;
        uint32_t request;
        uint32_t argument;
        int calls;
        uint32_t host;
        uint64_t handed;
    } cases[] = {
        {doSoundIoctl, 0x500e, kBuffer, 0, 0, 0},                             // NONBLOCK
        {doSoundIoctl, 0x5000, kBuffer, 1, 0x20005000, 0},                    // DSP_RESET
        {doRTCIoctl, 0x4004700c, 64, 1, 0x8008700c, 64},                      // IRQP_SET
        {doRTCIoctl, 0x7005, 0xffffffff, 1, 0x20007005, ~uint64_t(0)},        // PIE_ON
        {doRTCIoctl, 0x700f, 0x80000000, 1, 0x2000700f, 0x80000000},          // WIE_ON
    };
    for (const auto& c : cases) {
        recorder = Recorder();
        Answer result = family(c.family, c.request, c.argument);
        EXPECT_FALSE(result.isError) << std::hex << c.request;
        EXPECT_EQ(result.value, 0);
        EXPECT_EQ(recorder.calls, c.calls) << std::hex << c.request;
        if (c.calls != 0) {
            EXPECT_EQ(recorder.request, c.host) << std::hex << c.request;
            EXPECT_EQ(recorder.argument, c.handed) << std::hex << c.request;
        }
    }
}

TEST_F(SoundClockIoctl, MemoryWithoutTheAccessNeededGivesEfaultWithoutAHostCall)
{
    const SubjectAddress page = readOnlyPage();
    Answer space = family(doSoundIoctl, 0x8010500c, page);  // GETOSPACE writes 16 bytes
    EXPECT_TRUE(space.isError);
    EXPECT_EQ(space.value, EFAULT);
    // The nine words still lie within the read-only page at this offset, so the refusal is about
    // write access and not about running off the end.
    Answer time = family(doRTCIoctl, 0x80247009, page + 8);
    EXPECT_EQ(time.value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
    // Reading from the page is allowed: RTC_SET_TIME only reads.
    EXPECT_FALSE(family(doRTCIoctl, 0x4024700a, page).isError);
    EXPECT_EQ(recorder.calls, 1);
}

TEST_F(SoundClockIoctl, UnknownRequestsAreReportedAndTheHostAnswersForClosedDescriptors)
{
    // The switch is turned on before the capture starts, because the test looks for the report in
    // the captured text.
    SHOW_WARNINGS = true;
    {
        LogCapture log;
        Answer rate = family(doRTCIoctl, 0x8004700b, kBuffer);  // the periodic-rate read
        EXPECT_TRUE(rate.isError);
        EXPECT_EQ(rate.value, ENOTTY);
        EXPECT_NE(log.text().find("Ioctl::doRTCIoctl:Unimplemented IOCTL"), std::string::npos)
            << log.text();
    }
    EXPECT_EQ(recorder.calls, 0);
    // From here on requests go to the saved call instead of the recorder, and descriptor 200,
    // which is not open, gets EBADF.
    hostIoctlCall = saved;
    Answer closed = family(doSoundIoctl, 0xc0045003, kBuffer, 200);
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(closed.value, EBADF);
}

} // namespace
