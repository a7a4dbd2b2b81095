// The type codes of sockets by domain, type and protocol.
#include "fuse/Slinux/SocketDescriptorType.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

struct TypeCase {
    int domain;
    int type;
    int protocol;
    int32_t code;
};

// Domain, type and protocol numbers are those of <sys/socket.h> and <netinet/in.h>; -1 means
// no code (an inherited socket of that sort is served as a plain descriptor).
const TypeCase kCases[] = {
    {1, 1, 0, 24}, {1, 2, 0, 24}, {1, 5, 0, 24}, {1, 3, 0, 25}, {1, 4, 0, -1},
    {17, 2, 0, 26}, {17, 2, 0x0008, 26},
    {17, 3, 0x0300, 27},   // htons(ETH_P_ALL)
    {17, 3, 0x6388, 28},   // htons(ETH_P_PPP_DISC)
    {17, 3, 0x0008, 27},   // htons(ETH_P_IP): still a raw packet socket
    {17, 3, 0, 27},        // an inherited raw packet socket, never a Bluetooth code
    {17, 3, 3, 27}, {17, 5, 0, -1}, {17, 1, 0, -1},
    {2, 10, 0, 29},
    {2, 1, 0, 30}, {2, 1, 6, 30}, {2, 1, 262, -1},
    {2, 3, 0, 31}, {2, 3, 6, 32}, {2, 3, 1, 33}, {2, 3, 255, 34}, {2, 3, 17, -1},
    {2, 2, 0, 35}, {2, 2, 17, 35}, {2, 2, 6, -1}, {2, 5, 0, -1},
    {10, 1, 0, 36}, {10, 1, 6, 36}, {10, 3, 6, 37}, {10, 3, 58, 38}, {10, 3, 255, 39},
    {10, 3, 0, 40}, {10, 2, 0, 41}, {10, 2, 17, 41}, {10, 2, 58, -1},
    {16, 3, 0, 42}, {16, 2, 9, 43}, {16, 3, 2, 44}, {16, 3, 7, 53}, {16, 3, 4, 54},
    {16, 2, 8, 55},
    {5, 2, 0, 45}, {5, 1, 99, 45}, {4, 2, 0, 46}, {4, 5, 7, 46},
    {31, 3, 3, 47}, {31, 5, 1, 48}, {31, 5, 0, 49}, {31, 3, 4, 50}, {31, 3, 6, 51},
    {31, 1, 3, -1}, {31, 3, 2, -1},
    // The type is compared whole: flag bits match no row that names a type.
    {2, 1 | 0x80000, 0, -1}, {1, 1 | 0x800, 0, -1}, {5, 2 | 0x800, 0, 45},
    {0, 1, 0, -1}, {32, 1, 0, -1}, {38, 5, 0, -1}, {-1, 1, 0, -1},
};

TEST(SocketDescriptorType, EveryRowAndItsNeighbours)
{
    for (const TypeCase& c : kCases)
        EXPECT_EQ(getSocketDescriptorType(c.domain, c.type, c.protocol), c.code)
            << c.domain << " " << c.type << " " << c.protocol;
}

TEST(SocketDescriptorType, NetlinkIgnoresTheDomainAndType)
{
    EXPECT_EQ(classifySocketDescriptor(0, 0, 9), 43);
    EXPECT_EQ(classifySocketDescriptor(2, 1, 4), 54);
}

TEST(SocketDescriptorType, AnUnknownNetlinkProtocolEndsTheProcess)
{
    EXPECT_EXIT(
        {
            getSocketDescriptorType(16, 3, 15);  // NETLINK_KOBJECT_UEVENT
            exit(0);
        },
        ::testing::ExitedWithCode(1), "classifySocketDescriptor: Unhandled netlink protocol \\(15\\)");
}

} // namespace
