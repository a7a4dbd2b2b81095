// Pinned host paths: the descriptor walk resolves links and ".." inside the world, and the path
// it gives the host keeps naming the object found even when a directory of the text becomes a
// link that leads out.
#include "TempWorld.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "utility/PrivateDescriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

namespace {

using Last = PinnedHostPath::LastComponent;

std::string contentOf(int fd)
{
    char buffer[64];
    ssize_t length = pread(fd, buffer, sizeof(buffer), 0);
    return length > 0 ? std::string(buffer, (size_t)length) : std::string();
}

class PinnedHostPathTest : public ::testing::Test {
protected:
    TempWorld w;
    std::string W = w.world();

    void SetUp() override
    {
        w.mkdirs("a/b");
        w.mkdirs("jail/d");
        w.file("a/b/inner", "inner");
        w.file("jail/d/inner", "jailed");
        w.file("f", "world-f");
        w.file(w.outside() + "/secret", "secret");
        w.mkdirs(w.outside() + "/b");
        w.file(w.outside() + "/b/inner", "secret");
    }

    // What opening the pinned path reads: the file's text, or "errno N".
    std::string readThrough(const std::string& hostPath, Last last = PinnedHostPath::FOLLOW_LAST)
    {
        PinnedHostPath pin(hostPath.c_str(), last);
        if (pin.error() != 0) {
            return "errno " + std::to_string(pin.error());
        }
        int fd = open(pin.path(), O_RDONLY);
        if (fd < 0) {
            return "errno " + std::to_string(errno);
        }
        std::string text = contentOf(fd);
        close(fd);
        return text;
    }
};

TEST_F(PinnedHostPathTest, WalksLinksAndDotDotInsideTheWorld)
{
    w.link("abs", "/a/b");                   // absolute: under the current root
    w.link("rel", "a/b");                    // relative to its directory
    w.link("up", "../../../../..");          // climbs no higher than the root
    w.link("a/hostabs", w.outside());        // a host path: taken as a world path
    w.link("a/self", W + "/a/b");            // the world root spelled out: kept under it
    w.link("dangling", "/nowhere/file");
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/b/inner", "inner"},
        {"/abs/inner", "inner"},
        {"/rel/inner", "inner"},
        {"/a/../a/b/../b/inner", "inner"},
        {"/../../../f", "world-f"},
        {"/up/f", "world-f"},
        {"/up/../../f", "world-f"},
        {"/a/self/inner", "inner"},
        {"/a/hostabs/secret", "errno 2"},
        {"/a/hostabs/../f", "errno 2"},
        {"/dangling", "errno 2"},
        {"/f/x", "errno 20"},
        {"/a/b/inner/", "errno 20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readThrough(W + c.path), c.expected) << c.path;
    }
}

TEST_F(PinnedHostPathTest, LastComponentKeptFollowedOrNamedForCreation)
{
    w.link("a/tofile", "/f");
    w.link("a/tohost", w.outside() + "/secret");
    {
        // Kept: the link itself, named in its pinned parent.
        PinnedHostPath pin((W + "/a/tofile").c_str(), PinnedHostPath::KEEP_LAST);
        ASSERT_EQ(pin.error(), 0);
        EXPECT_TRUE(pin.namesLastInParent());
        struct stat st;
        ASSERT_EQ(lstat(pin.path(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(readThrough(W + "/a/tofile"), "world-f");
    EXPECT_EQ(readThrough(W + "/a/tohost"), "errno 2");
    EXPECT_EQ(readThrough(W + "/a/missing"), "errno 2");
    {
        PinnedHostPath pin((W + "/a/new").c_str(), PinnedHostPath::FOLLOW_OR_CREATE);
        ASSERT_EQ(pin.error(), 0);
        EXPECT_TRUE(pin.namesLastInParent());
        int fd = open(pin.path(), O_CREAT | O_WRONLY | O_NOFOLLOW, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        struct stat st;
        EXPECT_EQ(stat((W + "/a/new").c_str(), &st), 0);
    }
    {
        // A dangling link is followed to the name it gives, under the root.
        w.link("a/todangling", "/a/b/created");
        PinnedHostPath pin((W + "/a/todangling").c_str(), PinnedHostPath::FOLLOW_OR_CREATE);
        ASSERT_EQ(pin.error(), 0);
        int fd = open(pin.path(), O_CREAT | O_WRONLY | O_NOFOLLOW, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        struct stat st;
        EXPECT_EQ(stat((W + "/a/b/created").c_str(), &st), 0);
    }
    {
        // The root itself, kept and followed.
        PinnedHostPath kept(W.c_str(), PinnedHostPath::KEEP_LAST);
        ASSERT_EQ(kept.error(), 0);
        struct stat st;
        ASSERT_EQ(lstat(kept.path(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        PinnedHostPath followed(W.c_str(), PinnedHostPath::FOLLOW_LAST);
        ASSERT_EQ(followed.error(), 0);
        ASSERT_EQ(stat(followed.path(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

TEST_F(PinnedHostPathTest, LoopsLongChainsAndLongNames)
{
    w.link("loop1", "loop2");
    w.link("loop2", "loop1");
    EXPECT_EQ(readThrough(W + "/loop1"), "errno " + std::to_string(ELOOP));
    // A chain of 40 links resolves; one more loops, as in the kernel.
    for (int i = 0; i < 41; i++) {
        w.link("chain" + std::to_string(i), i == 40 ? "f" : "chain" + std::to_string(i + 1));
    }
    EXPECT_EQ(readThrough(W + "/chain1"), "world-f");
    EXPECT_EQ(readThrough(W + "/chain0"), "errno " + std::to_string(ELOOP));
    std::string longName(256, 'n');
    EXPECT_EQ(readThrough(W + "/" + longName), "errno " + std::to_string(ENAMETOOLONG));
    // Many ".." stay at the root.
    std::string climbs;
    for (int i = 0; i < 1000; i++) {
        climbs += "../";
    }
    EXPECT_EQ(readThrough(W + "/a/" + climbs + "f"), "world-f");
}

TEST_F(PinnedHostPathTest, CurrentRootBoundsLinksAndDotDot)
{
    BaseFuse::setSubjectWorldRoot((W + "/jail").c_str(), BaseFuse::CURRENT_ROOT);
    w.link("jail/d/up", "../../..");
    w.link("jail/d/abs", "/d");
    EXPECT_EQ(readThrough(W + "/jail/d/up/d/inner"), "jailed");
    EXPECT_EQ(readThrough(W + "/jail/d/abs/inner"), "jailed");
    EXPECT_EQ(readThrough(W + "/jail/../f"), "errno 2");
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
}

TEST_F(PinnedHostPathTest, PathsOutsideTheWorldPassUnchanged)
{
    PinnedHostPath pin((w.outside() + "/secret").c_str(), PinnedHostPath::FOLLOW_LAST);
    EXPECT_EQ(pin.error(), 0);
    EXPECT_EQ(pin.descriptor(), -1);
    EXPECT_EQ(std::string(pin.path()), w.outside() + "/secret");
}

// One thread swaps a world directory with a link to a host directory (absolute, and relative
// by "..") by rename; the other
// pins a path below it and opens, stats and appends to what it reaches. The host's file below
// the outside directory is never reached.
TEST_F(PinnedHostPathTest, DirectorySwappedForALinkNeverLeadsOut)
{
    // <outside>/b/inner is the marker; the world's b lies at <world>/x/b.
    w.mkdirs("x/b");
    w.file("x/b/inner", "inner");
    std::string linkToRoot = W + "/x.root";
    std::string linkUp = W + "/x.up";
    ASSERT_EQ(symlink(w.outside().c_str(), linkToRoot.c_str()), 0);
    ASSERT_EQ(symlink("../outside", linkUp.c_str()), 0);

    struct Shared {
        std::string world;
        std::atomic<bool> stop{false};
    } shared;
    shared.world = W;
    auto swapper = [](void* argument) -> void* {
        Shared* s = (Shared*)argument;
        std::string dir = s->world + "/x";
        std::string spare = s->world + "/x.dir";
        for (unsigned i = 0; !s->stop.load(); i++) {
            std::string link = s->world + (i % 2 ? "/x.root" : "/x.up");
            // x is the directory, then the link, then the directory again.
            if (rename(dir.c_str(), spare.c_str()) == 0) {
                rename(link.c_str(), dir.c_str());
                rename(dir.c_str(), link.c_str());
                rename(spare.c_str(), dir.c_str());
            }
        }
        return nullptr;
    };
    struct stat before;
    ASSERT_EQ(stat((w.outside() + "/b/inner").c_str(), &before), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, swapper, &shared), 0);
    int leaks = 0;
    int reached = 0;
    for (int i = 0; i < 3000; i++) {
        PinnedHostPath pin((W + "/x/b/inner").c_str(), PinnedHostPath::FOLLOW_LAST);
        if (pin.error() != 0) {
            continue;
        }
        int fd = open(pin.path(), O_RDWR | O_APPEND);
        if (fd < 0) {
            continue;
        }
        reached++;
        if (contentOf(fd).compare(0, 5, "inner") != 0 || write(fd, "w", 1) != 1) {
            leaks++;
        }
        struct stat st;
        if (stat(pin.path(), &st) == 0 && st.st_ino == before.st_ino) {
            leaks++;
        }
        close(fd);
    }
    shared.stop = true;
    pthread_join(thread, nullptr);
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(reached, 0);
    struct stat after;
    ASSERT_EQ(stat((w.outside() + "/b/inner").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// The lowest number the host would give a new descriptor now.
int lowestFree()
{
    int fd = open("/", O_PATH);
    close(fd);
    return fd;
}

// With the program's range set, the walk's descriptors live above it: the pinned path starts
// at a number the program cannot name, none is left below, and a thread of the program that
// puts a directory outside the world at the low numbers by dup2 (as it may, at any number of
// its range it does not hold) never redirects a walk.
TEST_F(PinnedHostPathTest, WalkDescriptorsLiveAboveTheProgramsRange)
{
    struct rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GT(files.rlim_cur, 64u);
    const uint32_t floor = uint32_t(files.rlim_cur - 32);
    w.mkdirs("b");
    w.file("b/inner", "world-b");
    privateDescriptors::setFloor(floor);
    const int low = lowestFree();
    {
        PinnedHostPath pin((W + "/a/b/inner").c_str(), PinnedHostPath::FOLLOW_LAST);
        ASSERT_EQ(pin.error(), 0);
        EXPECT_GE(pin.descriptor(), int(floor));
        EXPECT_EQ(lowestFree(), low);
    }

    struct Shared {
        int outside;
        int low;
        std::atomic<bool> stop{false};
    } shared;
    shared.outside = open(w.outside().c_str(), O_PATH | O_DIRECTORY);
    shared.low = low;
    ASSERT_GE(shared.outside, 0);
    auto racer = [](void* argument) -> void* {
        Shared* s = (Shared*)argument;
        while (!s->stop.load()) {
            for (int k = s->low; k < s->low + 8; k++) {
                if (k == s->outside) {
                    continue;
                }
                privateDescriptors::ChosenNumberGuard guard;
                dup2(s->outside, k);
            }
            for (int k = s->low; k < s->low + 8; k++) {
                if (k != s->outside) {
                    close(k);
                }
            }
        }
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, racer, &shared), 0);
    int leaks = 0;
    for (int i = 0; i < 1500; i++) {
        std::string text = readThrough(W + "/b/inner");
        leaks += text == "secret";
    }
    shared.stop = true;
    pthread_join(thread, nullptr);
    close(shared.outside);
    privateDescriptors::setFloor(0);
    EXPECT_EQ(leaks, 0);
}

} // namespace
