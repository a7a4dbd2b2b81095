// The endian probe: the flag follows the host's answer (qemu's user mode refuses the call).
#include "fuse/Slinux/HostEndianProbe.h"

#include "platform/EndianControl.h"

#include <gtest/gtest.h>

namespace {

TEST(HostEndianProbe, FlagFollowsTheHostsAnswer)
{
    littleEndianProcessAvailable = 0;
    uint32_t mode = 0;
    int expected = EndianControl::probe(&mode);
    EXPECT_EQ(expected, probeHostEndianControl());
    EXPECT_EQ(expected == 0 ? 1 : 0, littleEndianProcessAvailable);
}

} // namespace
