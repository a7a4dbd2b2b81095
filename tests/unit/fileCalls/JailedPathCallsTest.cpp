// Hostile paths against every plain path call: "..", absolute links, links the subject makes
// itself. Whatever the call, the host's directory beside the world stays as it was.
#include "PathCallFixture.h"

#include <dirent.h>
#include <errno.h>

#include <set>

namespace {

// Builds a world with a directory of host files beside it, then sends path calls towards that
// directory through textual climbs and links. The fixture plants the files and links and records a
// baseline of the outside directory. The parameterised test crosses six ways out with fourteen
// calls and compares the directory with the baseline after each. What a call answers is not
// checked, because it may fail or act inside the world, as long as nothing outside changes.
class JailedPathCalls : public PathCallFixture {
protected:
    void SetUp() override
    {
        PathCallFixture::SetUp();
        secret = world.outside() + "/secret";
        world.file(secret, "host data", 0644);
        world.mkdirs(world.outside() + "/dir");
        world.mkdirs("a");
        // These two links are planted without the symlink handler, so they cover link texts the
        // subject did not store itself.
        world.link("a/hostLink", world.outside());
        world.link("a/climb", "../../../../../../..");
        // The subject's own links: an absolute text is stored under the root, a relative one
        // climbs no higher than the root when it is followed.
        ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, world.outside(), "/a/madeAbsolute").isError);
        ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, "../../../../../../.." + world.outside(),
                             "/a/madeRelative").isError);
        // Taken last: the baseline must already hold secret and dir, or every later comparison
        // would differ.
        before = snapshot();
    }

    // Name, mode, owner, size and link count of everything in the outside directory.
    std::set<std::string> snapshot()
    {
        std::set<std::string> entries;
        DIR* dir = opendir(world.outside().c_str());
        while (struct dirent* entry = dir ? readdir(dir) : nullptr) {
            struct stat st;
            const std::string path = world.outside() + "/" + entry->d_name;
            // lstat describes a link itself instead of its target. Times are left out of the
            // entry, so merely reading a file does not count as a change.
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            entries.insert(std::string(entry->d_name) + " " + std::to_string(st.st_mode) + " " +
                           std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_nlink));
        }
        if (dir)
            closedir(dir);
        return entries;
    }

    std::string secret;
    // Never refreshed during the test, so after one escape the following cases may fail too; the
    // first failure names the culprit.
    std::set<std::string> before;
};

TEST_P(JailedPathCalls, NoCallReachesTheHostOutsideTheWorld)
{
    const std::string ways[] = {
        "a/../../.." + world.outside(),
        "/../../../.." + world.outside(),
        "a/hostLink",
        "a/climb" + world.outside(),
        "a/madeAbsolute",
        "a/madeRelative",
    };
    struct Call {
        const char* name;
        uint32_t number;
        Handler handler;
        std::string leaf;  // appended to the way out
        std::string second;
        std::vector<uint32_t> rest;
    } calls[] = {
        {"chmod", 15, SyscallHandler::chmod, "/secret", "", {0777}},
        {"chown32", 212, SyscallHandler::chown32, "/secret", "", {4321, 4321}},
        {"lchown32", 198, SyscallHandler::lchown32, "/secret", "", {4321, 4321}},
        {"truncate", 92, SyscallHandler::truncate, "/secret", "", {0}},
        {"unlink", 10, SyscallHandler::unlink, "/secret", "", {}},
        {"rmdir", 40, SyscallHandler::rmdir, "/dir", "", {}},
        {"mkdir", 39, SyscallHandler::mkdir, "/new", "", {0777}},
        {"mknod", 14, SyscallHandler::mknod, "/node", "", {S_IFIFO | 0644, 0}},
        {"rename away", 38, SyscallHandler::rename, "/secret", "/stolen", {}},
        {"rename in", 38, SyscallHandler::rename, "/planted", "", {}},
        {"link away", 9, SyscallHandler::link, "/secret", "/stolen", {}},
        {"link in", 9, SyscallHandler::link, "/planted", "", {}},
        {"symlink in", 83, SyscallHandler::symlink, "/planted", "", {}},
        {"chdir", 12, SyscallHandler::chdir, "/dir", "", {}},
    };
    world.file("victim", "inside");
    for (const std::string& way : ways) {
        for (const Call& c : calls) {
            // An earlier chdir case may have moved the process, so each case starts again from the
            // world's root.
            ASSERT_EQ(::chdir(world.world().c_str()), 0);
            std::vector<uint32_t> args;
            // Here the way out is the destination, as in /victim to a/hostLink/planted. Wrapping
            // the literal in std::string compares text, not pointers.
            if (c.name == std::string("rename in") || c.name == std::string("link in")) {
                putString(kPath, "/victim");
                putString(kSecondPath, way + c.leaf);
                args = {kPath, kSecondPath};
            } else if (c.name == std::string("symlink in")) {
                putString(kPath, "anything");
                putString(kSecondPath, way + c.leaf);
                args = {kPath, kSecondPath};
            } else {
                putString(kPath, way + c.leaf);
                putString(kSecondPath, c.second);
                args = {kPath};
                // An empty second marks a call with one path: chmod gets {kPath, 0777}, while
                // "rename away" gets {kPath, kSecondPath}.
                if (!c.second.empty())
                    args.push_back(kSecondPath);
                args.insert(args.end(), c.rest.begin(), c.rest.end());
            }
            call(c.number, c.handler, args);
            EXPECT_EQ(snapshot(), before) << c.name << " through " << way;
            char host[4096];
            ASSERT_NE(::getcwd(host, sizeof host), nullptr);
            // A changed working directory leaves no trace in the snapshot, so the host's own must
            // still begin with the world's path.
            EXPECT_EQ(std::string(host).compare(0, world.world().size(), world.world()), 0)
                << c.name << " through " << way << " moved the host to " << host;
            // "rename in" can move victim elsewhere inside the world, and the next way needs it as
            // a source again.
            if (!exists("victim"))
                world.file("victim", "inside");
        }
    }
    // "host data" is nine bytes, so a truncate that got through would show here as well.
    EXPECT_EQ(lstatOf(secret).st_size, 9);
}

INSTANTIATE_TEST_SUITE_P(Modes, JailedPathCalls, ::testing::Values(0u, 3u));

} // namespace
