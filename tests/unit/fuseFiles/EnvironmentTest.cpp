// The split of the host environment into the subject's and the translator's variables.
#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::string>;

// Divides a host environment into the list the subject receives and the list the translator keeps,
// and compares both as ordered strings. Each test feeds an array through split and reads either
// list back with listOf, where true selects the translator's. The HELIART_LAUNCHED marker decides
// the mode: without it the subject inherits plain variables, with it the subject gets just the
// HELIART_SUBJECT_ ones, stripped of their prefix. The loader switches are globals, so they have
// to be set before the split and cleared afterwards.
Entries listOf(Environment& environment, bool target)
{
    uint32_t count = 0;
    char** vector = buildEnvironmentVector(&environment, target, 0, &count);
    Entries entries;
    for (uint32_t i = 0; i < count; i++) {
        entries.push_back(vector[i]);
        // The strings and the vector are separate allocations that belong to the caller.
        free(vector[i]);
    }
    // The count leaves out the closing NULL, which stands right after the last entry.
    EXPECT_EQ(vector[count], nullptr);
    free(vector);
    return entries;
}

// Taken by value so that the closing NULL can be appended. The array is gone after the call, while
// the strings are literals that stay valid.
void split(Environment& environment, std::vector<const char*> host)
{
    host.push_back(nullptr);
    environment.split(const_cast<char**>(host.data()));
}

TEST(EnvironmentTest, FirstLaunchInheritsWhatTheSubjectDoesNotDefine)
{
    LinuxX86Environment environment;
    split(environment, {"PATH=/bin", "HELIART_SUBJECT_PATH=/usr/bin",
                        "HELIART_CFG_SHOW_WARNINGS=Y", "CPU=ppc"});
    EXPECT_TRUE(environment.launchedMarkerMissing());
    // The prefixed PATH wins over the plain one, the translator's own setting is held back and CPU
    // is dropped as a description of the host.
    EXPECT_EQ(listOf(environment, false), Entries({"PATH=/usr/bin"}));
    // The translator's list loses the subject's entries, keeps the rest in order and gains the
    // marker at its end, so that the next translator in the chain sees a later launch.
    EXPECT_EQ(listOf(environment, true),
              Entries({"PATH=/bin", "HELIART_CFG_SHOW_WARNINGS=Y", "CPU=ppc",
                       "HELIART_LAUNCHED=YES"}));
}

TEST(EnvironmentTest, LaterLaunchTakesOnlyPrefixedVariables)
{
    LinuxX86Environment environment;
    split(environment, {"PATH=/bin", "HELIART_SUBJECT_PATH=/usr/bin",
                        "HELIART_CFG_SHOW_WARNINGS=Y", "CPU=ppc", "HELIART_LAUNCHED=YES"});
    EXPECT_EQ(listOf(environment, false), Entries({"PATH=/usr/bin"}));
    // The marker is already there, so it keeps its place and is not added a second time.
    EXPECT_EQ(listOf(environment, true),
              Entries({"PATH=/bin", "HELIART_CFG_SHOW_WARNINGS=Y", "CPU=ppc",
                       "HELIART_LAUNCHED=YES"}));
}

TEST(EnvironmentTest, TheDaemonPrefixStaysTheTranslatorsOwn)
{
    // A test's daemon prefix reaches every translator of the process tree through the
    // translator's own variables; the subject sees the environment qemu-i386 would give it.
    LinuxX86Environment environment;
    split(environment, {"PATH=/bin", "HELIART_DAEMON_PREFIX=/tmp/hr-run", "TERM=dumb"});
    EXPECT_EQ(listOf(environment, false), Entries({"PATH=/bin", "TERM=dumb"}));
    EXPECT_EQ(listOf(environment, true),
              Entries({"PATH=/bin", "HELIART_DAEMON_PREFIX=/tmp/hr-run", "TERM=dumb",
                       "HELIART_LAUNCHED=YES"}));
}

TEST(EnvironmentTest, EntryEdgeCases)
{
    LinuxX86Environment environment;
    // The marker is recognized by its beginning, so HELIART_LAUNCHEDX is enough to make this a
    // later launch. Entries without '=' are dropped from both lists, prefixed or not. The name
    // ends at the first '=', which leaves "b=c" as the value of A, and an empty value as in "E="
    // is kept.
    split(environment, {"HELIART_LAUNCHEDX=1", "FOO", "HELIART_SUBJECT_A=b=c",
                        "HELIART_SUBJECT_NOEQUALS", "HOSTTYPE=powerpc", "E="});
    EXPECT_FALSE(environment.launchedMarkerMissing());
    EXPECT_EQ(listOf(environment, false), Entries({"A=b=c"}));
    EXPECT_EQ(listOf(environment, true),
              Entries({"HELIART_LAUNCHEDX=1", "HOSTTYPE=powerpc", "E="}));
    EXPECT_STREQ(environment.getVariable(environment.subjectList(), "A"), "b=c");
    EXPECT_EQ(environment.getVariable(environment.subjectList(), "B"), nullptr);
}

TEST(EnvironmentTest, HostDescriptionIsDroppedOnFirstLaunchOnly)
{
    LinuxX86Environment first;
    // CPU, HOSTTYPE and MACHTYPE describe the host machine, not the x86 one the subject runs on.
    split(first, {"CPU=ppc", "HOSTTYPE=powerpc", "MACHTYPE=ppc64", "HOME=/h"});
    EXPECT_EQ(listOf(first, false), Entries({"HOME=/h"}));
    LinuxX86Environment later;
    // A prefixed CPU was meant for the subject, so it is passed on.
    split(later, {"HELIART_LAUNCHED=YES", "HELIART_SUBJECT_CPU=i686"});
    EXPECT_EQ(listOf(later, false), Entries({"CPU=i686"}));
}

TEST(EnvironmentTest, TheHostEmulatorsSettingsStayTheTranslatorsOwn)
{
    // The emulator that runs the translator reads these; the subject sees what it would see on
    // an x86 Linux, and a later translator of the chain still gets them from the target list.
    struct Case {
        std::vector<const char*> host;
        Entries subject;
        Entries target;
    };
    // QEMU_ is matched as a prefix with its underscore, so QEMU=1 and XQEMU_CPU=1 still reach the
    // subject. G_SLICE is matched as a whole name, so G_SLICEX does too.
    const Case cases[] = {
        {{"QEMU_CPU=power5+", "PATH=/bin", "QEMU_GUEST_BASE=0x300000000000", "QEMU_LD_PREFIX=/"},
         {"PATH=/bin"},
         {"QEMU_CPU=power5+", "PATH=/bin", "QEMU_GUEST_BASE=0x300000000000", "QEMU_LD_PREFIX=/",
          "HELIART_LAUNCHED=YES"}},
        // The emulator's glib setting likewise.
        {{"G_SLICE=always-malloc", "PATH=/bin", "G_SLICEX=1"},
         {"PATH=/bin", "G_SLICEX=1"},
         {"G_SLICE=always-malloc", "PATH=/bin", "G_SLICEX=1", "HELIART_LAUNCHED=YES"}},
        {{"G_SLICE=always-malloc", "HELIART_SUBJECT_G_SLICE=debug-blocks"},
         {"G_SLICE=debug-blocks"},
         {"G_SLICE=always-malloc", "HELIART_LAUNCHED=YES"}},
        // Given for the subject on purpose, or passed by the subject to its execve: kept.
        {{"QEMU_CPU=power5+", "HELIART_SUBJECT_QEMU_CPU=max"},
         {"QEMU_CPU=max"},
         {"QEMU_CPU=power5+", "HELIART_LAUNCHED=YES"}},
        {{"HELIART_LAUNCHED=YES", "QEMU_CPU=power5+", "HELIART_SUBJECT_QEMU_X=1"},
         {"QEMU_X=1"},
         {"HELIART_LAUNCHED=YES", "QEMU_CPU=power5+"}},
        // Only the emulator's own prefix.
        {{"QEMU=1", "XQEMU_CPU=1"}, {"QEMU=1", "XQEMU_CPU=1"},
         {"QEMU=1", "XQEMU_CPU=1", "HELIART_LAUNCHED=YES"}},
    };
    for (const Case& c : cases) {
        LinuxX86Environment environment;
        split(environment, c.host);
        EXPECT_EQ(listOf(environment, false), c.subject) << c.host[0];
        EXPECT_EQ(listOf(environment, true), c.target) << c.host[0];
    }
}

// A name is found only whole: never by one of its prefixes or by a longer name it begins.
TEST(EnvironmentTest, LookupsMatchWholeNamesOnly)
{
    LinuxX86Environment environment;
    // The longer name PATHX comes before PATH, and PATH before PAT, so a lookup that compared only
    // beginnings would stop at the wrong entry. A bare prefix followed by '=' defines a variable
    // with an empty name.
    split(environment, {"HELIART_LAUNCHED=YES", "HELIART_SUBJECT_PATHX=1", "HELIART_SUBJECT_PATH=2",
                        "HELIART_SUBJECT_PAT=3", "HELIART_SUBJECT_=4", "HELIART_SUBJECT_PATI=5"});
    EnvVariableList& subject = environment.subjectList();
    const struct {
        const char* name;
        const char* value;
    } rows[] = {{"PATHX", "1"}, {"PATH", "2"}, {"PAT", "3"}, {"", "4"}, {"PATI", "5"},
                {"PA", nullptr}, {"PATHXY", nullptr}, {"PATJ", nullptr}, {"P", nullptr}};
    for (const auto& row : rows) {
        const char* value = environment.getVariable(subject, row.name);
        // An absent name gives a null pointer, which callers can tell from a variable set to an
        // empty value.
        if (row.value == nullptr)
            EXPECT_EQ(value, nullptr) << row.name;
        else
            EXPECT_STREQ(value, row.value) << row.name;
    }
}

TEST(EnvironmentTest, SetAndRemoveKeepTheTotals)
{
    LinuxX86Environment environment;
    split(environment, {"HELIART_LAUNCHED=YES", "HELIART_SUBJECT_X=1", "HELIART_SUBJECT_Y=22",
                        "HELIART_SUBJECT_X=3"});
    EnvVariableList& subject = environment.subjectList();
    // Each entry counts its name and its value with one extra byte each: X=1 is 2 + 2, Y=22 is 2 +
    // 3, X=3 is 2 + 2, together 13. The repeated X is kept as an entry of its own.
    EXPECT_EQ(subject.totalSize(), 2u + 2 + 2 + 3 + 2 + 2);
    // With false as the last argument an existing value stays; with true it is replaced in place,
    // so the order of the list does not change.
    environment.setVariable(subject, "Y", "4444", false);
    EXPECT_STREQ(environment.getVariable(subject, "Y"), "22");
    environment.setVariable(subject, "Y", "4444", true);
    EXPECT_STREQ(environment.getVariable(subject, "Y"), "4444");
    EXPECT_EQ(listOf(environment, false), Entries({"X=1", "Y=4444", "X=3"}));
    // Removal takes out both entries named X, and the total falls to that of Y=4444, which is 2 +
    // 5.
    environment.removeVariable(subject, "X");
    EXPECT_EQ(listOf(environment, false), Entries({"Y=4444"}));
    EXPECT_EQ(subject.totalSize(), 2u + 5);
    // PWD is not defined yet, so it is appended even though overwriting is off.
    environment.setVariable(subject, "PWD", "/home", false);
    EXPECT_EQ(listOf(environment, false), Entries({"Y=4444", "PWD=/home"}));
}

TEST(EnvironmentTest, VectorLeavesRoomForExtraEntries)
{
    LinuxX86Environment environment;
    split(environment, {"HELIART_LAUNCHED=YES"});
    // The odd starting value shows that the count is written even when the list is empty.
    uint32_t count = 99;
    // The 2 asks for spare slots for entries the caller adds later; they are not part of the
    // count.
    char** vector = buildEnvironmentVector(&environment, false, 2, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(vector[0], nullptr);
    free(vector);
    // This is the reverse of what split does: a later launch strips the prefix and gives X=1 to
    // the subject. The caller frees the string.
    char* prefixed = makeSubjectPrefixed(&environment, "X=1");
    EXPECT_STREQ(prefixed, "HELIART_SUBJECT_X=1");
    free(prefixed);
}

TEST(EnvironmentTest, LoaderSwitchesAdjustTheSubjectEnvironment)
{
    char libraryPath[] = "/opt/lib";
    char preload[] = "libx.so";
    FU_LD_LIBRARY_PATH = libraryPath;
    FU_LD_PRELOAD_OVERRIDE = preload;
    LinuxX86Environment first;
    split(first, {"LD_LIBRARY_PATH=/usr/lib", "LD_PRELOAD=liba.so"});
    // On a first launch the library path switch replaces the inherited value, while the preload
    // switch is appended after a space.
    EXPECT_EQ(listOf(first, false),
              Entries({"LD_LIBRARY_PATH=/opt/lib", "LD_PRELOAD=liba.so libx.so"}));
    LinuxX86Environment later;
    split(later, {"HELIART_LAUNCHED=YES", "HELIART_SUBJECT_LD_LIBRARY_PATH=/keep",
                  "HELIART_SUBJECT_LD_PRELOAD=/p/libx.so"});
    // On a later launch a library path already given is kept, and the preload is not added again
    // because its file is already named, even with a directory in front.
    EXPECT_EQ(listOf(later, false), Entries({"LD_LIBRARY_PATH=/keep", "LD_PRELOAD=/p/libx.so"}));
    LinuxX86Environment empty;
    split(empty, {"HELIART_LAUNCHED=YES"});
    // When neither variable exists, both switches create theirs, on a later launch as well.
    EXPECT_EQ(listOf(empty, false), Entries({"LD_LIBRARY_PATH=/opt/lib", "LD_PRELOAD=libx.so"}));
    // The switches point at arrays local to this test, so they must not outlive it.
    FU_LD_LIBRARY_PATH = nullptr;
    FU_LD_PRELOAD_OVERRIDE = nullptr;
}

} // namespace
