// The account files' line merge over fixture texts: which of two lines naming one account or
// id survives, NIS lines, malformed lines kept as they stand, and empty files.
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/MergedCopyLines.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// Runs the line merges of the four account files over literal texts and compares the results byte
// for byte. Table rows choose a merge through this function pointer, so one loop serves them all;
// merged() builds the two buffers, calls the merge and takes the result out of the host buffer.
// Whose password lines win depends on FU_HAVE_SEPARATE_PASSWORDS, a global that the merge tests
// set before they call. The last test covers the other direction: programLinesOf takes a written
// text and leaves out the lines that came from the host.
typedef void (*Merge)(TextFileBuffer* world, TextFileBuffer* host);

// The array behind data passes to the caller with the returned buffer; merged() frees it.
TextFileBuffer bufferOf(const std::string& text)
{
    TextFileBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// Host text comes first here, but the merge takes the world buffer first. The merge works in
// place: afterwards the host buffer holds the merged text.
std::string merged(Merge merge, const std::string& hostText, const std::string& worldText)
{
    TextFileBuffer host = bufferOf(hostText);
    TextFileBuffer world = bufferOf(worldText);
    merge(&world, &host);
    std::string result = host.data != nullptr ? std::string(host.data, host.length) : "";
    // The world's text is input only. Checking it here covers each row, and the null test is
    // needed because a std::string must not be built from a null pointer.
    EXPECT_EQ(std::string(world.data != nullptr ? world.data : "", world.length), worldText);
    // Only after both texts have been copied or compared, since the merge may have replaced the
    // host's array.
    delete[] host.data;
    delete[] world.data;
    return result;
}

struct Case {
    const char* what;
    Merge merge;
    const char* host;
    const char* world;
    const char* expected;
};

// The merges differ in what they call well-formed: an empty password is malformed in passwd and
// shadow, but allowed in group and gshadow.
const Merge kPasswd = &PasswdFileDescriptor::mergeLines;
const Merge kGroup = &GroupFileDescriptor::mergeLines;
const Merge kShadow = &ShadowFileDescriptor::mergeLines;
const Merge kGroupShadow = &GroupShadowFileDescriptor::mergeLines;

// Host lines come first, surviving world lines after them. For one name with two ids the world's
// line wins: admin 500 goes and admin 1000 is appended. With the same id the host's line wins. The
// row with two host lines for a needs both rules: a with uid 1 conflicts with the world's uid 2
// and goes, a with uid 2 matches and stays, and the world's own line is dropped, leaving one.
// Malformed lines take no part in the matching, so even identical ones both stay.
const Case kCases[] = {
    {"same name and uid keeps the host's line", kPasswd,
     "root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/bin:/sbin/nologin\n",
     "root:x:0:0:Super User:/root:/bin/sh\nsubject:x:7000:7000::/home/s:/bin/sh\n",
     "root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/bin:/sbin/nologin\n"
     "subject:x:7000:7000::/home/s:/bin/sh\n"},
    {"different uids keep the world's line after the host's", kPasswd,
     "admin:x:500:500::/home/admin:/bin/sh\nbin:x:1:1::/bin:/bin/sh\n",
     "admin:x:1000:1000::/home/admin:/bin/sh\n",
     "bin:x:1:1::/bin:/bin/sh\nadmin:x:1000:1000::/home/admin:/bin/sh\n"},
    {"one uid under two names drops the world's", kPasswd,
     "alice:x:1000:1000::/home/alice:/bin/sh\n", "carol:x:1000:1000::/home/carol:/bin/sh\n",
     "alice:x:1000:1000::/home/alice:/bin/sh\n"},
    {"one gid under two names drops the world's", kGroup, "staff:x:50:\n", "crew:x:50:bob\n",
     "staff:x:50:\n"},
    {"a:x:1 and a:x:2 on the host", kPasswd,
     "a:x:1:1::/h:/bin/sh\na:x:2:2::/h:/bin/sh\n", "a:x:2:2::/h:/bin/sh\n",
     "a:x:2:2::/h:/bin/sh\n"},
    {"host NIS lines go, world ones stay", kPasswd,
     "+nisuser::::::\nroot:x:0:0::/root:/bin/sh\n-@group\n", "+::::::\n",
     "root:x:0:0::/root:/bin/sh\n+::::::\n"},
    {"an empty passwd password is malformed and kept", kPasswd,
     "guest::1001:1001::/home/guest:/bin/sh\n", "guest::1001:1001::/home/guest:/bin/sh\n",
     "guest::1001:1001::/home/guest:/bin/sh\nguest::1001:1001::/home/guest:/bin/sh\n"},
    {"an empty group password is well-formed", kGroup, "wheel::10:root\n", "wheel::10:alice\n",
     "wheel::10:root\n"},
    {"an unterminated world line is kept", kPasswd, "root:x:0:0::/root:/bin/sh\n",
     "root:x:0:0::/root:/bin/sh", "root:x:0:0::/root:/bin/sh\nroot:x:0:0::/root:/bin/sh"},
    {"an unterminated host line gets its newline", kPasswd, "root:x:0:0::/root:/bin/sh",
     "me:x:5:5::/h:/bin/sh\nroot:x:0:0::/r:/bin/sh\n",
     "root:x:0:0::/root:/bin/sh\nme:x:5:5::/h:/bin/sh\n"},
    {"an empty host file gives the world's copy", kPasswd, "",
     "x:x:4242:4242::/h:/bin/sh\n", "x:x:4242:4242::/h:/bin/sh\n"},
    {"a host file of NIS lines alone gives the world's copy", kGroup, "+:::\n", "g:x:1:\n",
     "g:x:1:\n"},
    {"an empty world copy gives the host's lines", kPasswd, "-bad\nroot:x:0:0::/root:/bin/sh\n",
     "", "root:x:0:0::/root:/bin/sh\n"},
    {"comments, blank lines and repeats within one file stay", kPasswd,
     "# comment\n\nroot:x:0:0::/root:/bin/sh\nroot:x:0:0::/root:/bin/sh\n",
     "extra:x:9:9::/h:/bin/sh:more\n",
     "# comment\n\nroot:x:0:0::/root:/bin/sh\nroot:x:0:0::/root:/bin/sh\n"
     "extra:x:9:9::/h:/bin/sh:more\n"},
    {"gshadow's empty password is well-formed", kGroupShadow, "staff:::alice\n",
     "staff:::bob\n", "staff:::alice\n"},
    {"seven colons make a malformed shadow line", kShadow, "daemon:*:1:0:90:7::\n",
     "daemon:!:2:0:90:7::\n", "daemon:*:1:0:90:7::\ndaemon:!:2:0:90:7::\n"},
    {"an empty shadow password is malformed", kShadow, "nobody::1:0:90:7:::\n",
     "nobody::1:0:90:7:::\n", "nobody::1:0:90:7:::\nnobody::1:0:90:7:::\n"},
    {"different shadow names both stay", kShadow, "a:*:1:0:90:7:::\n", "b:*:1:0:90:7:::\n",
     "a:*:1:0:90:7:::\nb:*:1:0:90:7:::\n"},
};

TEST(AccountLineMerge, FixtureCases)
{
    // The gshadow row relies on this: it expects the host's staff line, and with the switch on the
    // world's would win.
    FU_HAVE_SEPARATE_PASSWORDS = false;
    for (const Case& c : kCases)
        EXPECT_EQ(merged(c.merge, c.host, c.world), c.expected) << c.what;
}

// With the switch off the world's daemon line is dropped and the host text comes back unchanged.
// With it on the host's daemon line goes and the world's is appended. The root line, which only
// the host has, stays either way.
TEST(AccountLineMerge, TheSwitchDecidesWhosePasswordsTheSubjectSees)
{
    const std::string host = "root:*:1:0:90:7:::\ndaemon:*:1:0:90:7:::\n";
    const std::string world = "daemon:!:2:0:90:7:::\n";
    FU_HAVE_SEPARATE_PASSWORDS = false;
    EXPECT_EQ(merged(kShadow, host, world), host);
    FU_HAVE_SEPARATE_PASSWORDS = true;
    EXPECT_EQ(merged(kShadow, host, world), "root:*:1:0:90:7:::\ndaemon:!:2:0:90:7:::\n");
    EXPECT_EQ(merged(kGroupShadow, "g:x::a\n", "g:y::b\n"), "g:y::b\n");
    // Back to off, so that a test running later in this process does not inherit the setting.
    FU_HAVE_SEPARATE_PASSWORDS = false;
}

} // namespace

namespace {

// What the world copy keeps of a written text: the program's lines, never the host's.
TEST(MergedCopyLines, TheHostsLinesAreLeftOutAndTheCopysOwnKept)
{
    // Matching goes by count, and the copy's lines are served before the host's. Written h:1 twice
    // against one host h:1 loses one and keeps one. Written c:1 twice, with one in the copy and
    // one on the host, also keeps one: the first is the copy's, the second is the host's.
    const struct {
        const char* name;
        std::string written, copy, host, kept;
    } cases[] = {
        {"host lines go", "h:1\nw:2\nnew:3\n", "w:2\n", "h:1\n", "w:2\nnew:3\n"},
        {"a line both hold stays the copy's", "same:1\nw:2\n", "same:1\nw:2\n", "same:1\n",
         "same:1\nw:2\n"},
        {"a changed host line is the program's", "h:changed\n", "", "h:1\n", "h:changed\n"},
        {"each host line matched once", "h:1\nh:1\n", "", "h:1\n", "h:1\n"},
        {"the copy's lines counted too", "c:1\nc:1\n", "c:1\n", "c:1\n", "c:1\n"},
        {"the host's last line without a newline", "h:1\nw:2", "w:2", "h:1", "w:2"},
        {"empty lines are the program's", "\nh:1\n\n", "", "h:1\n", "\n\n"},
        {"nothing from the host", "a\nb\n", "", "", "a\nb\n"},
        {"nothing written", "", "w:2\n", "h:1\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(programLinesOf(c.written.data(), c.written.size(), c.copy.data(), c.copy.size(),
                                 c.host.data(), c.host.size()),
                  c.kept)
            << c.name;
    }
}

} // namespace
