// The sound family (OSS mixer and DSP requests) and the real-time-clock family: records of
// 32-bit words only.
#include "fuse/syscalls-Slinux/WordArrayIoctls.h"

namespace {

const WordArrayRequest kSoundRequests[] = {
    {0x5000, 0x20005000, WordMove::kNone, 0},       // SNDCTL_DSP_RESET
    {0x5001, 0x20005001, WordMove::kNone, 0},       // SNDCTL_DSP_SYNC
    {0x500e, 0, WordMove::kAnswerZero, 0},          // SNDCTL_DSP_NONBLOCK
    {0xc0045002, 0xc0045002, WordMove::kInOut, 1},  // SNDCTL_DSP_STEREO
    {0xc0045003, 0xc0045003, WordMove::kInOut, 1},  // SNDCTL_DSP_SPEED
    {0xc0045004, 0xc0045004, WordMove::kInOut, 1},  // SNDCTL_DSP_GETBLKSIZE
    {0xc0045005, 0xc0045005, WordMove::kInOut, 1},  // SNDCTL_DSP_SETFMT
    {0xc0045006, 0xc0045006, WordMove::kInOut, 1},  // SNDCTL_DSP_CHANNELS
    {0xc004500a, 0xc004500a, WordMove::kInOut, 1},  // SNDCTL_DSP_SETFRAGMENT
    {0x8004500b, 0x4004500b, WordMove::kOut, 1},    // SNDCTL_DSP_GETFMTS
    {0x8010500c, 0x4010500c, WordMove::kOut, 4},    // SNDCTL_DSP_GETOSPACE
    {0x8004500f, 0x4004500f, WordMove::kOut, 1},    // SNDCTL_DSP_GETCAPS
    {0x800c5012, 0x400c5012, WordMove::kOut, 3},    // SNDCTL_DSP_GETOPTR
    {0x80045017, 0x40045017, WordMove::kOut, 1},    // SNDCTL_DSP_GETODELAY
    {0x80044d04, 0x40044d04, WordMove::kOut, 1},    // mixer read, PCM
    {0xc0044d04, 0xc0044d04, WordMove::kInOut, 1},  // mixer write, PCM
    {0x80044dfe, 0x40044dfe, WordMove::kOut, 1},    // mixer device mask
};

const WordArrayRequest kClockRequests[] = {
    {0x7001, 0x20007001, WordMove::kSignedValue, 0},  // RTC_AIE_ON
    {0x7002, 0x20007002, WordMove::kSignedValue, 0},  // RTC_AIE_OFF
    {0x7003, 0x20007003, WordMove::kSignedValue, 0},  // RTC_UIE_ON
    {0x7004, 0x20007004, WordMove::kSignedValue, 0},  // RTC_UIE_OFF
    {0x7005, 0x20007005, WordMove::kSignedValue, 0},  // RTC_PIE_ON
    {0x7006, 0x20007006, WordMove::kSignedValue, 0},  // RTC_PIE_OFF
    {0x700f, 0x2000700f, WordMove::kValue, 0},        // RTC_WIE_ON
    {0x7010, 0x20007010, WordMove::kValue, 0},        // RTC_WIE_OFF
    {0x4004700c, 0x8008700c, WordMove::kValue, 0},    // RTC_IRQP_SET: the rate itself
    {0x4024700a, 0x8024700a, WordMove::kIn, 9},       // RTC_SET_TIME
    {0x80247009, 0x40247009, WordMove::kOut, 9},      // RTC_RD_TIME
};

template <size_t count>
constexpr size_t rowsOf(const WordArrayRequest (&)[count])
{
    return count;
}

} // namespace

SyscallReturn doSoundIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                           SubjectArg request, SubjectArg argument)
{
    return serveWordArrayIoctl(thread, isError, "doSoundIoctl", kSoundRequests,
                               rowsOf(kSoundRequests), fd, request, argument);
}

SyscallReturn doRTCIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                         SubjectArg argument)
{
    return serveWordArrayIoctl(thread, isError, "doRTCIoctl", kClockRequests,
                               rowsOf(kClockRequests), fd, request, argument);
}
