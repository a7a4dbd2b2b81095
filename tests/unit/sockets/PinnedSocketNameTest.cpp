// A local socket name pinned for connect keeps naming the world's socket, and one pinned for bind
// keeps making it in the world's directory, when a directory of its path becomes a link out of
// the world before the host call.
#include "../fuseFiles/TempWorld.h"

#include "fuse/common/PrivateDescriptors.h"
#include "fuse/syscalls-Slinux/BoundSocketNames.h"
#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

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

bool isSocketAt(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Binds a new socket with the pinned record of `hostPath`: 0 or the errno.
int bindPinned(const std::string& hostPath, int* socketOut, std::string* boundName = nullptr)
{
    CommonSockaddr record;
    uint32_t length = hostRecord(&record, hostPath);
    PinnedSocketName pinned;
    if (int error = pinned.pinForBind(&record, &length))
        return error;
    *socketOut = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (bind(*socketOut, (struct sockaddr*)record.bytes, length) != 0)
        return errno;
    pinned.recordBound(*socketOut);
    if (boundName != nullptr)
        *boundName = std::string((const char*)record.bytes + 2);
    return 0;
}

TEST(PinnedSocketName, BindMakesTheSocketInTheWorldAfterASwap)
{
    TempWorld world;
    world.mkdirs("x");
    CommonSockaddr record;
    uint32_t length = hostRecord(&record, world.host("x/s"));
    PinnedSocketName pinned;
    ASSERT_EQ(pinned.pinForBind(&record, &length), 0);
    EXPECT_TRUE(boundSocketNames::isPinned((const char*)record.bytes + 2));
    ASSERT_EQ(rename(world.host("x").c_str(), world.host("x.dir").c_str()), 0);
    ASSERT_EQ(symlink(world.outside().c_str(), world.host("x").c_str()), 0);

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(fd, (struct sockaddr*)record.bytes, length), 0) << strerror(errno);
    pinned.recordBound(fd);
    EXPECT_TRUE(isSocketAt(world.host("x.dir/s")));
    EXPECT_FALSE(isSocketAt(world.outside() + "/s"));
    // The name the host keeps reads as the world path, by the socket and by the name.
    struct sockaddr_un name = {};
    socklen_t nameLength = sizeof name;
    ASSERT_EQ(getsockname(fd, (struct sockaddr*)&name, &nameLength), 0);
    char path[128];
    ASSERT_TRUE(boundSocketNames::hostPathOfSocket(fd, name.sun_path, path, sizeof path));
    EXPECT_EQ(std::string(path), world.host("x/s"));
    ASSERT_TRUE(boundSocketNames::hostPathOfName(name.sun_path, path, sizeof path));
    EXPECT_EQ(std::string(path), world.host("x/s"));
    // A pinned name no socket of this process was bound by shows its last component.
    ASSERT_TRUE(boundSocketNames::hostPathOfName("/proc/self/fd/77/other", path, sizeof path));
    EXPECT_STREQ(path, "other");
    close(fd);
}

TEST(PinnedSocketName, BindNeverFollowsTheLastComponentNorOverlongForms)
{
    TempWorld world;
    world.mkdirs("d");
    ASSERT_EQ(symlink((world.outside() + "/s").c_str(), world.host("d/l").c_str()), 0);
    int fd = -1;
    EXPECT_EQ(bindPinned(world.host("d/l"), &fd), EADDRINUSE);
    EXPECT_FALSE(isSocketAt(world.outside() + "/s"));
    if (fd >= 0)
        close(fd);
    // The longest leaf that still fits the host's 108 bytes after the pinned prefix.
    std::string leaf(80, 'n');
    fd = -1;
    std::string bound;
    ASSERT_EQ(bindPinned(world.host("d/" + leaf), &fd, &bound), 0);
    EXPECT_TRUE(isSocketAt(world.host("d/" + leaf)));
    EXPECT_LT(bound.size(), 108u);
    close(fd);
    std::string tooLong(100, 'm');
    fd = -1;
    EXPECT_EQ(bindPinned(world.host("d/" + tooLong), &fd), ENAMETOOLONG);
    if (fd >= 0)
        close(fd);
}

// One thread swaps a world directory with a link to the outside directory, the other binds
// sockets below it meanwhile, for a fixed count: none is ever made outside.
TEST(PinnedSocketName, BindRaceNeverMakesASocketOutside)
{
    TempWorld world;
    world.mkdirs("x");
    ASSERT_EQ(symlink(world.outside().c_str(), world.host("x.out").c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (rename(world.host("x").c_str(), world.host("x.dir").c_str()) == 0) {
                rename(world.host("x.out").c_str(), world.host("x").c_str());
                rename(world.host("x").c_str(), world.host("x.out").c_str());
                rename(world.host("x.dir").c_str(), world.host("x").c_str());
            }
        }
    });
    int bound = 0;
    for (int i = 0; i < 300; i++) {
        std::string name = "s" + std::to_string(i);
        int fd = -1;
        if (bindPinned(world.host("x/" + name), &fd) == 0)
            bound++;
        if (fd >= 0)
            close(fd);
    }
    stop = true;
    swapper.join();
    int outside = 0;
    for (int i = 0; i < 300; i++)
        outside += isSocketAt(world.outside() + "/s" + std::to_string(i));
    EXPECT_EQ(outside, 0);
    EXPECT_GT(bound, 0);
}

} // namespace
