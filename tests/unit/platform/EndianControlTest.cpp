// The endian-control probe answers as the host's prctl does.
#include "platform/EndianControl.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

TEST(EndianControl, ProbeAgreesWithTheHostPrctl)
{
    unsigned int libcMode = 99;
    int libc = prctl(PR_GET_ENDIAN, &libcMode);
    int libcErrno = errno;
    uint32_t mode = 99;
    int probe = EndianControl::probe(&mode);
    if (libc == 0) {
        EXPECT_EQ(0, probe);
        EXPECT_EQ(libcMode, mode);
        EXPECT_EQ(EndianControl::kEndianBig, mode) << "the translator runs big-endian";
    } else {
        // Under qemu user mode: the host cannot switch, and the probe says why.
        EXPECT_EQ(libcErrno, probe);
        EXPECT_GT(probe, 0);
        EXPECT_EQ(99u, mode) << "a failed probe leaves the mode alone";
    }
}

TEST(EndianControl, SwitchingIsRefusedWhereTheProbeFails)
{
    uint32_t mode;
    if (EndianControl::probe(&mode) == 0)
        GTEST_SKIP() << "this host can switch byte order; switching is the glue's business";
    EXPECT_NE(0, EndianControl::setEndian(EndianControl::kEndianLittle));
}
