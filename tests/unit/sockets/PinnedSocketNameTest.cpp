// A local socket name pinned for connect keeps naming the world's socket, and one pinned for bind
// keeps making it in the world's directory, when a directory of its path becomes a link out of
// the world before the host call; names of every length fit the host's record.
#include "../fuseFiles/TempWorld.h"

#include "utility/PrivateDescriptors.h"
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

// The host record of the program's `path` as the address conversion makes it.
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
    uint32_t length = hostRecord(&record, "/x/s");
    PinnedSocketName pinned;
    ASSERT_EQ(pinned.pin(&record, &length, PinnedSocketName::LOOKED_UP), 0);
    // x becomes a link to the outside directory after the walk.
    ASSERT_EQ(rename(world.host("x").c_str(), world.host("x.dir").c_str()), 0);
    ASSERT_EQ(symlink(world.outside().c_str(), world.host("x").c_str()), 0);

    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, (struct sockaddr*)record.bytes, length), 0) << strerror(errno);
    int viaWorld = accept(inWorld, nullptr, nullptr);
    int viaOutside = accept(outside, nullptr, nullptr);
    EXPECT_GE(viaWorld, 0);
    EXPECT_LT(viaOutside, 0);

    // Abstract names pass unchanged.
    CommonSockaddr abstract;
    uint32_t abstractLength = hostRecord(&abstract, std::string("\0name", 5));
    PinnedSocketName unchanged;
    ASSERT_EQ(unchanged.pin(&abstract, &abstractLength, PinnedSocketName::LOOKED_UP), 0);
    EXPECT_EQ(std::string((const char*)abstract.bytes + 2, 5), std::string("\0name", 5));
    EXPECT_EQ(abstractLength, 8u);

    for (int fd : {client, viaWorld, viaOutside, inWorld, outside})
        if (fd >= 0)
            close(fd);
}

bool isSocketAt(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Binds a new socket with the pinned record of the program's `path`: 0 or the errno.
int bindPinned(const std::string& path, int* socketOut, std::string* boundName = nullptr)
{
    CommonSockaddr record;
    uint32_t length = hostRecord(&record, path);
    PinnedSocketName pinned;
    if (int error = pinned.pin(&record, &length, PinnedSocketName::MADE))
        return error;
    *socketOut = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (pinned.bindsFromDirectory()) {
        if (int error = pinned.bindFromDirectory(*socketOut, &record, length))
            return error;
    } else if (bind(*socketOut, (struct sockaddr*)record.bytes, length) != 0) {
        return errno;
    }
    pinned.recordBound(*socketOut);
    if (boundName != nullptr)
        *boundName = std::string((const char*)record.bytes + 2, length - 2).c_str();
    return 0;
}

TEST(PinnedSocketName, BindMakesTheSocketInTheWorldAfterASwap)
{
    TempWorld world;
    world.mkdirs("x");
    CommonSockaddr record;
    uint32_t length = hostRecord(&record, "/x/s");
    PinnedSocketName pinned;
    ASSERT_EQ(pinned.pin(&record, &length, PinnedSocketName::MADE), 0);
    EXPECT_TRUE(boundSocketNames::isPinned((const char*)record.bytes + 2));
    ASSERT_EQ(rename(world.host("x").c_str(), world.host("x.dir").c_str()), 0);
    ASSERT_EQ(symlink(world.outside().c_str(), world.host("x").c_str()), 0);

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(fd, (struct sockaddr*)record.bytes, length), 0) << strerror(errno);
    pinned.recordBound(fd);
    EXPECT_TRUE(isSocketAt(world.host("x.dir/s")));
    EXPECT_FALSE(isSocketAt(world.outside() + "/s"));
    // The name the host keeps reads as the program's, by the socket and by the name.
    struct sockaddr_un name = {};
    socklen_t nameLength = sizeof name;
    ASSERT_EQ(getsockname(fd, (struct sockaddr*)&name, &nameLength), 0);
    char path[128];
    ASSERT_TRUE(boundSocketNames::programNameOfSocket(fd, name.sun_path, path, sizeof path));
    EXPECT_STREQ(path, "/x/s");
    ASSERT_TRUE(boundSocketNames::programNameOf(name.sun_path, path, sizeof path));
    EXPECT_STREQ(path, "/x/s");
    // A pinned name no socket of this process was bound by shows its last component; a plain
    // host name has no program's name.
    ASSERT_TRUE(boundSocketNames::programNameOf("/proc/self/fd/77/other", path, sizeof path));
    EXPECT_STREQ(path, "other");
    EXPECT_FALSE(boundSocketNames::programNameOf("/run/plain", path, sizeof path));
    close(fd);
}

TEST(PinnedSocketName, BindNeverFollowsTheLastComponent)
{
    TempWorld world;
    world.mkdirs("d");
    ASSERT_EQ(symlink((world.outside() + "/s").c_str(), world.host("d/l").c_str()), 0);
    ASSERT_EQ(symlink("t", world.host("d/in").c_str()), 0);
    for (const char* path : {"/d/l", "/d/in"}) {
        int fd = -1;
        EXPECT_EQ(bindPinned(path, &fd), EADDRINUSE) << path;
        if (fd >= 0)
            close(fd);
    }
    EXPECT_FALSE(isSocketAt(world.outside() + "/s"));
    EXPECT_FALSE(isSocketAt(world.host("d/t")));
}

// Every name Linux takes fits, whatever the world root in front: a leaf too long for its
// parent's pinned form is bound by itself from the pinned parent, which leaves the process's
// working directory where it was.
TEST(PinnedSocketName, BindTakesNamesOfEveryLength)
{
    TempWorld world;
    world.mkdirs("d");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    struct Case {
        size_t leaf;
        bool pinnedForm;
    } cases[] = {{80, true}, {100, false}, {105, false}};
    for (const Case& c : cases) {
        const std::string leaf(c.leaf, 'n');
        int fd = -1;
        std::string bound;
        ASSERT_EQ(bindPinned("/d/" + leaf, &fd, &bound), 0) << c.leaf;
        EXPECT_TRUE(isSocketAt(world.host("d/" + leaf))) << c.leaf;
        EXPECT_EQ(boundSocketNames::isPinned(bound.c_str()), c.pinnedForm) << bound;
        EXPECT_LE(bound.size(), 108u);
        struct sockaddr_un name = {};
        socklen_t nameLength = sizeof name;
        ASSERT_EQ(getsockname(fd, (struct sockaddr*)&name, &nameLength), 0);
        char path[128];
        ASSERT_TRUE(boundSocketNames::programNameOfSocket(fd, name.sun_path, path, sizeof path));
        EXPECT_EQ(std::string(path), "/d/" + leaf);
        close(fd);
        unlink(world.host("d/" + leaf).c_str());
    }
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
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
    // At least 300 names, and on until one is bound: a loaded machine can give the swapper
    // the whole of a short run.
    int bound = 0;
    int names = 0;
    for (int i = 0; i < 300 || (bound == 0 && i < 3000); i++, names++) {
        std::string name = "s" + std::to_string(i);
        int fd = -1;
        // Every third name too long for the parent's pinned form.
        if (i % 3 == 0)
            name += std::string(100, 'n');
        if (bindPinned("/x/" + name, &fd) == 0)
            bound++;
        if (fd >= 0)
            close(fd);
    }
    stop = true;
    swapper.join();
    int outside = 0;
    for (int i = 0; i < names; i++) {
        std::string name = "s" + std::to_string(i);
        if (i % 3 == 0)
            name += std::string(100, 'n');
        outside += isSocketAt(world.outside() + "/" + name);
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(bound, 0);
}

} // namespace
