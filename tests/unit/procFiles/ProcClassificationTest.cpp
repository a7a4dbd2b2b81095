// /proc paths sorted into synthesised entries, hidden ones and the host's own.
#include "fuse/proc-Slinux/ProcEmulation.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

namespace {

// Checks how ProcEmulation sorts /proc paths and picks out the process a path names. A table pairs
// literal paths with the expected index and, where it matters, the text left over behind the
// matched entry; -1 stands for a path left to the host and -2 for a hidden one. A second test runs
// the emulation's own table paths back through the classifier, and a third reads the process
// component alone.
struct Case {
    const char* path;
    int index;
    const char* rest;  // null: not checked
};

// The leftover begins right behind the matched name, so /proc/self/fd/3 gives 80 and "/3". Some
// entries match as a bare prefix (cpuinfoX is still 3, with "X" left), while mapsX is -1. Names
// that begin alike must stay apart: stat taken for status would leave "us".
const Case cases[] = {
    {"/proc", 0, nullptr},
    {"/proc/", 0, nullptr},
    {"/proc///", 0, nullptr},
    {"/proc/cpuinfo", 3, ""},
    {"/proc/cpuinfoX", 3, "X"},
    {"/proc/mm", -2, "/proc/mm"},
    {"/proc/driver/rtc", -2, "/proc/driver/rtc"},
    {"/proc/device-tree/cpus", -2, nullptr},
    {"/proc/mmx", -1, nullptr},
    {"/proc/sysvipc/sem", -1, nullptr},
    {"/proc/sys/kernel/osrelease", 92, nullptr},
    {"/proc/sys/kernel/ostype", -1, nullptr},
    {"/proc/net", 31, ""},
    {"/proc/net/", 31, "/"},
    {"/proc/net/tcp6", 62, ""},
    {"/proc/net/tcp", 63, ""},
    {"/proc/net/unix", -1, nullptr},
    {"/proc/net/stat/rt_cache", -1, nullptr},
    {"/proc/net/dev_mcast", 34, ""},
    {"/proc/net/igmp6", 37, ""},
    {"/proc/self/status", 85, ""},
    {"/proc/self/statm", 86, ""},
    {"/proc/self/stat", 87, ""},
    {"/proc/1234/maps", 82, ""},
    {"/proc/self/attr", 74, ""},
    {"/proc/self/attr/current", 70, ""},
    {"/proc/self/task", 88, ""},
    {"/proc/self/task/77/", 90, "/"},
    {"/proc/self/task/77/maps", 82, ""},
    {"/proc/self/task/77/task", -1, nullptr},
    {"/proc/self", 69, ""},
    {"/proc/self/root/etc/passwd", 84, "/etc/passwd"},
    {"/proc/self/fd/3", 80, "/3"},
    // The links below task/<tid> are the same links.
    {"/proc/self/task/77/root/etc/passwd", 84, "/etc/passwd"},
    {"/proc/12/task/12/cwd", 77, ""},
    {"/proc/self/task/77/fd/1", 80, "/1"},
    // thread-self is the calling thread's task directory.
    {"/proc/thread-self/root", 84, ""},
    {"/proc/thread-self/exe", 79, ""},
    // map_files links name host files: hidden.
    {"/proc/self/map_files", -2, nullptr},
    {"/proc/self/map_files/400000-401000", -2, nullptr},
    {"/proc/self/task/77/map_files/1-2", -2, nullptr},
    // The host process's address space, the translator's included: hidden too.
    {"/proc/self/smaps", -2, nullptr},
    {"/proc/self/smaps_rollup", -2, nullptr},
    {"/proc/1234/pagemap", -2, nullptr},
    {"/proc/thread-self/numa_maps", -2, nullptr},
    {"/proc/self/task/77/smaps", -2, nullptr},
    {"/proc/self/smapsX", -1, nullptr},
    {"/proc/self/fdinfo/3", -1, nullptr},
    {"/proc/self/mapsX", -1, nullptr},
    {"/proc/self/ns/net", -1, nullptr},
};

TEST(ProcClassification, TableOfPaths)
{
    for (const Case& c : cases) {
        // Address 1 is neither null nor a string, so it shows whether the classifier wrote the
        // pointer at all. For /proc itself it must not.
        char* rest = reinterpret_cast<char*>(1);
        int index = ProcEmulation::classifyPath(c.path, &rest);
        EXPECT_EQ(index, c.index) << c.path;
        if (c.index == 0) {
            EXPECT_EQ(rest, reinterpret_cast<char*>(1)) << c.path;
        } else if (c.rest) {
            // Comes before the text comparison, which would otherwise read from address 1.
            ASSERT_NE(rest, reinterpret_cast<char*>(1)) << c.path;
            EXPECT_STREQ(rest, c.rest) << c.path;
        }
    }
}

TEST(ProcClassification, EveryNamedTablePathFindsItself)
{
    // Index 0 is /proc itself, which the table above covers.
    for (int index = 1; index < PROC_PATH_COUNT; ++index) {
        const char* path = ProcEmulation::tablePath(index);
        // Listed only, or produced by the special rules under another index.
        if ((index >= 27 && index <= 30) || index == 67 || index == 68 || index >= 90 ||
            index == 69 || index == 31 || index == 45)
            continue;
        EXPECT_EQ(ProcEmulation::classifyPath(path, nullptr), index) << path;
    }
}

TEST(ProcClassification, PidComponent)
{
    uint32_t length = 0;
    pid_t pid = 0;
    // Only the leading "self" counts, whatever follows it; the length of 4 leaves out "/proc/".
    EXPECT_TRUE(ProcEmulation::parsePidComponent("/proc/selfie", &length, &pid));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(pid, getpid());
    EXPECT_TRUE(ProcEmulation::parsePidComponent("/proc/4321/stat", &length, &pid));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(pid, 4321);
    // A marker value shows that a failed parse leaves the length alone.
    length = 99;
    EXPECT_FALSE(ProcEmulation::parsePidComponent("/proc/net", &length, &pid));
    EXPECT_EQ(length, 99u);
    EXPECT_TRUE(ProcEmulation::parsePidComponent("/proc/7", nullptr, nullptr));
}

} // namespace
