// A local socket name pinned for connect keeps naming the world's socket when a directory of its
// path becomes a link out of the world before the host call.
#include "../fuseFiles/TempWorld.h"

#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

int listeningAt(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(fd, 4) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        return -1;
    return fd;
}

// The host record of `path` as the address conversion makes it.
uint32_t hostRecord(CommonSockaddr* record, const std::string& path)
{
    memset(record, 0, sizeof *record);
    uint16_t family = AF_UNIX;
    memcpy(record->bytes, &family, sizeof family);
    memcpy(record->bytes + 2, path.c_str(), path.size());
    return uint32_t(2 + path.size() + 1);
}

TEST(PinnedSocketName, ConnectReachesTheWorldsSocketAfterASwap)
{
    TempWorld world;
    world.mkdirs("x");
    int inWorld = listeningAt(world.host("x/s"));
    int outside = listeningAt(world.outside() + "/s");
    ASSERT_GE(inWorld, 0);
    ASSERT_GE(outside, 0);

    CommonSockaddr record;
    uint32_t length = hostRecord(&record, world.host("x/s"));
    PinnedSocketName pinned;
    ASSERT_EQ(pinned.pin(&record, &length), 0);
    // x becomes a link to the outside directory after the walk.
    ASSERT_EQ(rename(world.host("x").c_str(), world.host("x.dir").c_str()), 0);
    ASSERT_EQ(symlink(world.outside().c_str(), world.host("x").c_str()), 0);

    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, (struct sockaddr*)record.bytes, length), 0) << strerror(errno);
    int viaWorld = accept(inWorld, nullptr, nullptr);
    int viaOutside = accept(outside, nullptr, nullptr);
    EXPECT_GE(viaWorld, 0);
    EXPECT_LT(viaOutside, 0);

    // Names outside the world and abstract names pass unchanged.
    CommonSockaddr plain;
    uint32_t plainLength = hostRecord(&plain, world.outside() + "/s");
    PinnedSocketName unchanged;
    ASSERT_EQ(unchanged.pin(&plain, &plainLength), 0);
    EXPECT_STREQ((const char*)plain.bytes + 2, (world.outside() + "/s").c_str());

    for (int fd : {client, viaWorld, viaOutside, inWorld, outside})
        if (fd >= 0)
            close(fd);
}

} // namespace
