// The jailed file namespace: roots, the kernel-like walk, links, escape symlinks and hostile
// paths judged by what the host really opens.
#include "TempWorld.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Flags = BaseFuse::CanonicaliseFlags;

// Answers success without touching any signal handler. It exists to give the tests an object for
// jailPathIfSubject; the other BaseFuse functions used here are called without one.
class TestFuseForJail : public BaseFuse {
public:
    int hostSigaction(int, const struct sigaction*, struct sigaction*) override { return 0; }
};

// The outcome of one walk: error is 0 or an errno value, and path is empty whenever error is not
// 0.
struct Canonical {
    int error;
    std::string path;
};

// Runs one walk with a full-size buffer and returns the host path as a string. The buffer is read
// only after success, so no test depends on what a failed walk leaves in it.
Canonical canonical(const std::string& subjectPath, Flags flags = BaseFuse::RESOLVE_ALL_LINKS)
{
    char out[BaseFuse::kPathBufferSize];
    char* subjectPart = nullptr;
    int error = BaseFuse::canonicalisePath(subjectPath.c_str(), out, sizeof(out), flags,
                                           &subjectPart);
    return {error, error == 0 ? std::string(out) : std::string()};
}

// Restores the working directory a test changed.
class CwdGuard {
public:
    // When getcwd fails nothing is remembered, and the destructor then leaves the working
    // directory as it is.
    CwdGuard() { saved_ = getcwd(buffer_, sizeof(buffer_)) != nullptr; }
    ~CwdGuard()
    {
        if (saved_) {
            // EXPECT and not ASSERT, because ASSERT returns from the function it stands in, which
            // a destructor does not allow.
            EXPECT_EQ(chdir(buffer_), 0);
        }
    }

private:
    char buffer_[4096];
    bool saved_;
};

// Gives each test a fresh world with the directories a/b, tmp, usr/lib and an empty proc, the
// files f and a/b/inner, and a file named secret outside of it. A CwdGuard in a test body is
// destroyed before these members, so the working directory is back before the TempWorld goes.
class JailTest : public ::testing::Test {
protected:
    TempWorld w;
    std::string W = w.world();

    void SetUp() override
    {
        w.mkdirs("a/b");
        w.mkdirs("tmp");
        w.mkdirs("usr/lib");
        w.mkdirs("proc");
        w.file("f");
        w.file("a/b/inner");
        w.file(w.outside() + "/secret", "secret");
    }

    // Opens the result as the host would for the flags and checks that what it reaches lies
    // in the world (links not followed while searching).
    void expectHostReachesOnlyWorld(const std::string& result, Flags flags,
                                    const std::string& what)
    {
        SCOPED_TRACE(what + " -> " + result);
        EXPECT_TRUE(BaseFuse::isPathInSubjectWorld(result.c_str(), BaseFuse::WORLD_ROOT));
        // With RESOLVE_NO_LINKS the result may still contain links that nobody has looked at, so
        // opening it would say nothing about the walk. Only the text is judged in this mode.
        if (flags == BaseFuse::RESOLVE_NO_LINKS) {
            return;
        }
        // O_PATH reaches the object without opening it for reading. With O_NOFOLLOW added, a link
        // in the last place is opened as itself, which matches a walk that left the last link
        // alone.
        int openFlags = flags == BaseFuse::RESOLVE_ALL_LINKS ? O_PATH : O_PATH | O_NOFOLLOW;
        int fd = open(result.c_str(), openFlags);
        // A path the host cannot open reaches no object, so there is nothing to judge.
        if (fd < 0) {
            return;
        }
        struct stat st;
        // A failed ASSERT returns from this helper only; the calling test goes on unless it asks
        // HasFailure.
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        EXPECT_TRUE(objectLiesUnder(W, st)) << "host object outside the world";
    }
};

// The host root "/" is stored as the empty string, so that a root followed by "/x" has a single
// slash: "" gives "/x" and "/i386" gives "/i386/x". Slash runs shrink to one and trailing slashes
// go.
TEST(SubjectWorldRootTest, RootsAreStoredInNormalForm)
{
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"/i386//", "/i386"}, {"/", ""}, {"//a///b//", "/a/b"}, {"/i386", "/i386"}, {"", ""},
    };
    for (const Case& c : cases) {
        BaseFuse::setSubjectWorldRoot(c.given, BaseFuse::WORLD_ROOT);
        EXPECT_STREQ(BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT), c.stored) << c.given;
        EXPECT_EQ(BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT), strlen(c.stored));
    }
}

TEST(SubjectWorldRootTest, RootStringsStayValidAndAreReused)
{
    // Held over the whole test: the first pointer is compared after the root has been changed
    // twice, and the guard keeps its record from being freed in between.
    RootReadGuard guard;
    BaseFuse::setSubjectWorldRoot("/first//root/", BaseFuse::CURRENT_ROOT);
    const char* first = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
    BaseFuse::setSubjectWorldRoot("/second", BaseFuse::CURRENT_ROOT);
    // A reader that took the old string before the change still reads it intact.
    EXPECT_STREQ(first, "/first/root");
    BaseFuse::setSubjectWorldRoot("/first/root", BaseFuse::CURRENT_ROOT);
    // This compares addresses, not text. Naming "/first/root" again finds the record made from
    // "/first//root/", since both have the same normal form.
    EXPECT_EQ(BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT), first);
}

TEST(SubjectWorldRootTest, DistinctChrootsDoNotGrowTheRecordsWithoutBound)
{
    BaseFuse::setSubjectWorldRoot("/w", BaseFuse::WORLD_ROOT);
    // No RootReadGuard is held in this loop, so replaced records can be freed as it runs. If they
    // were kept, 5000 different names would leave thousands of records.
    for (int i = 0; i < 5000; i++) {
        BaseFuse::setSubjectWorldRoot(("/w/jail" + std::to_string(i)).c_str(),
                                      BaseFuse::CURRENT_ROOT);
    }
    // The two roots named now, and the few retired ones waiting for their readers' epoch.
    EXPECT_LE(rootRecordsHeld(), 6u);
}

// Threads read the roots and walk while another one changes the current root to ever new
// directories, so that retired records are freed and their memory reused meanwhile.
TEST(SubjectWorldRootTest, RecordsAreFreedOnlyAfterTheirReadersLeft)
{
    BaseFuse::setSubjectWorldRoot("/w", BaseFuse::WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot("/w", BaseFuse::CURRENT_ROOT);
    // Shared by the test and its three readers. The fields are atomic because the test reads the
    // pass count and sets the stop flag while the readers run.
    struct Shared {
        std::atomic<bool> stop;
        std::atomic<int> bad;
        std::atomic<int> reads;
    } shared;
    shared.stop = false;
    shared.bad = 0;
    shared.reads = 0;
    auto reader = [](void* argument) -> void* {
        Shared* s = static_cast<Shared*>(argument);
        while (!s->stop) {
            // One guard covers a whole pass, from fetching the root to the last comparison. It is
            // released at the end of each pass, because a guard held for the whole thread would
            // keep the retired records from being freed at all.
            RootReadGuard guard;
            const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
            char copy[64];
            // The roots set here are "/w" and short names below it, so 63 characters hold them
            // whole and the later strcmp compares complete texts.
            strncpy(copy, root, sizeof(copy) - 1);
            copy[sizeof(copy) - 1] = '\0';
            // The yields stretch the time between taking the copy and comparing it, so that the
            // main thread gets to replace the root meanwhile.
            for (int spin = 0; spin < 50; spin++) {
                sched_yield();
            }
            // Still the text it was: not freed and reused under the reader.
            if (strcmp(copy, root) != 0 || strncmp(root, "/w", 2) != 0) {
                s->bad++;
            }
            char out[BaseFuse::kPathBufferSize];
            // RESOLVE_NO_LINKS works on the text alone, which matters because /w need not exist on
            // the host. "/a/../b" becomes the current root plus "/b", so a good result starts with
            // "/w".
            if (BaseFuse::canonicalisePath("/a/../b", out, sizeof(out),
                                           BaseFuse::RESOLVE_NO_LINKS) == 0 &&
                strncmp(out, "/w", 2) != 0) {
                s->bad++;
            }
            s->reads++;
        }
        return nullptr;
    };
    pthread_t threads[3];
    for (pthread_t& thread : threads) {
        ASSERT_EQ(pthread_create(&thread, nullptr, reader, &shared), 0);
    }
    // Runs for at least 3000 changes and goes on until the readers together finished 300 passes,
    // so a slow start of the threads cannot leave the overlap untested.
    for (int i = 0; i < 3000 || shared.reads.load() < 300; i++) {
        BaseFuse::setSubjectWorldRoot(("/w/j" + std::to_string(i)).c_str(),
                                      BaseFuse::CURRENT_ROOT);
        // Allocations of the same size as the records take their memory if it is freed early.
        void* filler = malloc(sizeof(SubjectWorldRootRecord) + 8);
        // The x bytes make early reuse visible: a reader whose record had been freed would find
        // other text than its copy.
        memset(filler, 'x', sizeof(SubjectWorldRootRecord) + 8);
        free(filler);
    }
    shared.stop = true;
    // The bad count is judged only after the joins, when no reader can add to it.
    for (pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
    EXPECT_EQ(shared.bad.load(), 0);
    // With the readers gone, a few more chroots free everything retired meanwhile.
    for (int i = 0; i < 4; i++) {
        BaseFuse::setSubjectWorldRoot(("/w/k" + std::to_string(i)).c_str(),
                                      BaseFuse::CURRENT_ROOT);
    }
    EXPECT_LE(rootRecordsHeld(), 6u);
}

// A common beginning is not enough: "/i386abc" starts with "/i386", but the next character is
// neither a slash nor the end. Slash runs do not matter, and a relative "i386" is outside.
TEST(SubjectWorldRootTest, WorldMembershipMatchesWholeComponentsOnly)
{
    BaseFuse::setSubjectWorldRoot("/i386", BaseFuse::WORLD_ROOT);
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"/i386", true},     {"/i386/", true},     {"/i386/bin/sh", true}, {"//i386//bin", true},
        {"/i386abc", false}, {"/i386abc/x", false}, {"/i38", false},       {"/", false},
        {"", false},         {"i386", false},       {"/bin", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BaseFuse::isPathInSubjectWorld(c.path, BaseFuse::WORLD_ROOT), c.inside)
            << c.path;
    }
    // The stored root is now empty, so every path counts as inside, the empty one included.
    BaseFuse::setSubjectWorldRoot("/", BaseFuse::WORLD_ROOT);
    EXPECT_TRUE(BaseFuse::isPathInSubjectWorld("", BaseFuse::WORLD_ROOT));
    EXPECT_TRUE(BaseFuse::isPathInSubjectWorld("/anything", BaseFuse::WORLD_ROOT));
}

TEST(SubjectWorldRootTest, RootOfPathMaxCharactersEndsTheProcess)
{
    std::string tooLong(4096, 'a');
    tooLong[0] = '/';
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
    // program. The empty pattern accepts whatever is printed on stderr.
    EXPECT_EXIT(BaseFuse::setSubjectWorldRoot(tooLong.c_str(), BaseFuse::WORLD_ROOT),
                ::testing::ExitedWithCode(1), "");
}

// With links resolved, each component must exist and be a directory before the next step, so
// "/missing/../a" is ENOENT and "/f/../a" is ENOTDIR although the ".." would remove the name
// again. Only the last name may be missing. RESOLVE_NO_LINKS works on the text and turns
// "/missing/../a" into "/a". A ".." at the root stays there, and the result keeps its slash.
TEST_F(JailTest, LexicalStepsFollowTheKernel)
{
    struct Case {
        const char* subject;
        Flags flags;
        int error;
        std::string expected;
    } cases[] = {
        {"/a/b/../c", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/a/c"},
        {"/..", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/"},
        {"/../..", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/"},
        {"/a/..", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/"},
        {"//a//./b/", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/a/b/"},
        {"/a/b/.", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/a/b/"},
        {"/tmp/newfile", BaseFuse::RESOLVE_ALL_LINKS, 0, W + "/tmp/newfile"},
        {"/missing/x", BaseFuse::RESOLVE_ALL_LINKS, ENOENT, ""},
        {"/missing/../a", BaseFuse::RESOLVE_ALL_LINKS, ENOENT, ""},
        {"/f/x", BaseFuse::RESOLVE_ALL_LINKS, ENOTDIR, ""},
        {"/f/./x", BaseFuse::RESOLVE_ALL_LINKS, ENOTDIR, ""},
        {"/f/../a", BaseFuse::RESOLVE_ALL_LINKS, ENOTDIR, ""},
        {"/missing/../a", BaseFuse::RESOLVE_NO_LINKS, 0, W + "/a"},
        {"/a/b/../../../../..", BaseFuse::RESOLVE_NO_LINKS, 0, W + "/"},
    };
    for (const Case& c : cases) {
        Canonical result = canonical(c.subject, c.flags);
        EXPECT_EQ(result.error, c.error) << c.subject;
        if (c.error == 0) {
            EXPECT_EQ(result.path, c.expected) << c.subject;
        }
    }
    // An empty subject path stays empty and is no error; it is not turned into the root or the
    // working directory.
    Canonical empty = canonical("");
    EXPECT_EQ(empty.error, 0);
    EXPECT_EQ(empty.path, "");
}

TEST_F(JailTest, SubjectPartIsTheViewBehindTheWorldRoot)
{
    char out[BaseFuse::kPathBufferSize];
    char* subjectPart = nullptr;
    ASSERT_EQ(BaseFuse::canonicalisePath("/a/./b", out, sizeof(out), BaseFuse::RESOLVE_ALL_LINKS,
                                         &subjectPart),
              0);
    // The pointer leads into the output buffer, just behind the world root, so it is valid only as
    // long as that buffer.
    EXPECT_STREQ(subjectPart, "/a/b");
    // A buffer of exactly the root's length has no room for "/a" or the terminating zero. The
    // pointer set by the call before must come back as null, so that no caller uses a stale one.
    EXPECT_EQ(BaseFuse::canonicalisePath("/a", out, W.size(), BaseFuse::RESOLVE_ALL_LINKS,
                                         &subjectPart),
              ENAMETOOLONG);
    EXPECT_EQ(subjectPart, nullptr);
}

// An absolute link text starts at the current root: "/usr/lib" leads to the world's usr/lib. A
// text that already begins with the world root, as in wl, does not get it a second time. A
// trailing slash asks for the directory, so "/dirlink/" is followed even with
// RESOLVE_ALL_BUT_LAST. The ".." in "/lib/../x" applies after the link, from usr/lib to usr, and
// gives usr/x.
TEST_F(JailTest, LinksAreReRootedAtTheCurrentRoot)
{
    w.link("lib", "/usr/lib");
    w.link("wl", W + "/usr/lib");
    w.link("rel", "a/b");
    w.link("a/up", "../usr");
    w.link("dirlink", "a");
    w.link("dangling", "/tmp/none");
    struct Case {
        const char* subject;
        Flags flags;
        std::string expected;
    } cases[] = {
        {"/lib/x", BaseFuse::RESOLVE_ALL_LINKS, W + "/usr/lib/x"},
        {"/wl", BaseFuse::RESOLVE_ALL_LINKS, W + "/usr/lib"},
        {"/rel/inner", BaseFuse::RESOLVE_ALL_LINKS, W + "/a/b/inner"},
        {"/a/up/lib", BaseFuse::RESOLVE_ALL_LINKS, W + "/usr/lib"},
        {"/dirlink/", BaseFuse::RESOLVE_ALL_BUT_LAST, W + "/a/"},
        {"/dirlink", BaseFuse::RESOLVE_ALL_BUT_LAST, W + "/dirlink"},
        {"/dirlink", BaseFuse::RESOLVE_NO_LINKS, W + "/dirlink"},
        {"/dangling", BaseFuse::RESOLVE_ALL_LINKS, W + "/tmp/none"},
        {"/lib/../x", BaseFuse::RESOLVE_ALL_LINKS, W + "/usr/x"},
    };
    for (const Case& c : cases) {
        Canonical result = canonical(c.subject, c.flags);
        EXPECT_EQ(result.error, 0) << c.subject;
        EXPECT_EQ(result.path, c.expected) << c.subject;
    }
}

TEST_F(JailTest, FortyLinksResolveAndTheFortyFirstLoops)
{
    // l0 -> l1 -> ... -> l40 -> f: reaching f from l1 takes 40 links, from l0 takes 41.
    for (int i = 0; i < 40; i++) {
        w.link("l" + std::to_string(i), "l" + std::to_string(i + 1));
    }
    w.link("l40", "/f");
    Canonical forty = canonical("/l1");
    EXPECT_EQ(forty.error, 0);
    EXPECT_EQ(forty.path, W + "/f");
    EXPECT_EQ(canonical("/l0").error, ELOOP);
    w.link("self", "self");
    // A link to itself uses up the same limit of 40 and ends as ELOOP, not as an endless walk.
    EXPECT_EQ(canonical("/self").error, ELOOP);
    // RESOLVE_ALL_BUT_LAST spares only the last component; here self stands in the middle, so it
    // is followed and loops.
    EXPECT_EQ(canonical("/self/x", BaseFuse::RESOLVE_ALL_BUT_LAST).error, ELOOP);
}

// A subject path of `length` bytes: `prefix`, "./" steps, then `tail`.
std::string paddedPath(const std::string& prefix, const std::string& tail, size_t length)
{
    std::string path = prefix;
    // Steps of two bytes are added as long as the tail still fits. With prefix "/", a tail of 9
    // bytes and length 4094 that makes 2042 steps: 1 + 4084 + 9.
    while (path.size() + 2 + tail.size() <= length) {
        path += "./";
    }
    // One byte can be left over when the rest is odd, as for length 4095 in the same example; an
    // extra slash fills it without changing the meaning.
    if (path.size() + tail.size() < length) {
        path += "/";
    }
    return path + tail;
}

TEST_F(JailTest, SubjectPathsUpToTheKernelsLimitResolveUnderAnyRoot)
{
    // Twenty directories of 200 bytes: the host text of a file there is longer than the host
    // takes once the world root stands in front of it.
    std::string deep;
    // Each round adds a slash and 199 equal letters, from a to t, which makes 4000 bytes. The
    // subject path with "/f" behind it has 4002 bytes and is still below the limit.
    for (int i = 0; i < 20; i++) {
        deep += "/" + std::string(199, 'a' + i);
    }
    w.mkdirs(deep.substr(1));
    w.file(deep.substr(1) + "/f");
    w.link("deeplink", deep);
    // The cases reach the limit in two ways: short targets padded up to 4094 or 4095 bytes, and
    // paths whose result is itself long. In "/deeplink/../ttt.../f" the short link leads to the
    // deepest directory, ".." goes to its parent, and the t name leads back down.
    struct Case {
        std::string subject;
        std::string expected;
    } cases[] = {
        {paddedPath("/", "a/b/inner", 4094), W + "/a/b/inner"},
        {paddedPath("/", "a/b/inner", 4095), W + "/a/b/inner"},
        {paddedPath("/a/", "../a/b/inner", 4095), W + "/a/b/inner"},
        {paddedPath("", "a/b/inner", 4095), W + "/a/b/inner"},
        {deep + "/f", W + deep + "/f"},
        {"/deeplink/./f", W + deep + "/f"},
        {"/deeplink/../" + std::string(199, 't') + "/f", W + deep + "/f"},
        {deep + "/./f", W + deep + "/f"},
    };
    CwdGuard cwd;
    // One padded case has no leading slash and so starts at the working directory, which must be
    // the world root for the expected result.
    ASSERT_EQ(chdir(W.c_str()), 0);
    for (const Case& c : cases) {
        ASSERT_LT(c.subject.size(), BaseFuse::kSubjectPathMax);
        Canonical result = canonical(c.subject);
        EXPECT_EQ(result.error, 0) << c.subject.size() << " bytes: " << c.subject.substr(0, 40);
        EXPECT_EQ(result.path, c.expected) << c.subject.size() << " bytes";
        // The result may be longer than a single host call accepts, so its existence is checked
        // with PinnedHostPath and not with a plain stat or open.
        PinnedHostPath pin(result.path.c_str(), PinnedHostPath::FOLLOW_LAST);
        EXPECT_EQ(pin.error(), 0) << c.subject.size() << " bytes";
    }
    // The missing file of a long path is missing, not too long.
    EXPECT_EQ(canonical(paddedPath("/", "a/missing/x", 4095)).error, ENOENT);
}

// Below /proc the walk goes on by text alone. The world's proc directory is empty here, yet
// "/proc/self/exe" succeeds, and in "/proc/self/root/../.." the two ".." just take away root and
// self. "/procfs" only begins alike, so its link is followed, and so is lnk once ".." has left
// /proc. A link that leads into /proc, as toproc does, comes under the same rule from there on.
TEST_F(JailTest, ProcPrefixStopsLinkResolutionForWholeComponentsOnly)
{
    w.link("procfs", "/a");
    w.link("lnk", "/a");
    w.link("toproc", "/proc/self");
    struct Case {
        const char* subject;
        std::string expected;
    } cases[] = {
        {"/proc/self/exe", W + "/proc/self/exe"},
        {"/proc/self/root/../..", W + "/proc/"},
        {"/proc/self/../../f", W + "/f"},
        {"/procfs/b", W + "/a/b"},
        {"/proc/../lnk/b", W + "/a/b"},
        {"/toproc/x", W + "/proc/self/x"},
    };
    for (const Case& c : cases) {
        Canonical result = canonical(c.subject);
        EXPECT_EQ(result.error, 0) << c.subject;
        EXPECT_EQ(result.path, c.expected) << c.subject;
    }
    // A link that the world itself keeps under /proc (not the host's procfs) is followed.
    w.mkdirs("proc/1");
    // This entry really exists in the world's own proc directory, so its text "/" starts at the
    // current root, and "/proc/1/root/a" becomes the world's a.
    w.link("proc/1/root", "/");
    EXPECT_EQ(canonical("/proc/1/root/a").path, W + "/a");
    EXPECT_EQ(canonical("/proc/1/root", BaseFuse::RESOLVE_ALL_BUT_LAST).path, W + "/proc/1/root");
}

TEST_F(JailTest, EscapeSymlinkStaysUnfollowed)
{
    // An escape symlink's text is its own subject path; the host object of that name is the
    // outside directory of this test.
    std::string outsideView = w.outside();
    w.mkdirs(W + w.base());
    // The link stands at the world root plus the outside path, and its text is that outside path.
    // The name seen by the subject and the text are equal, and the host has an object there: these
    // are the conditions for an escape symlink.
    w.link(W + outsideView, outsideView);
    Canonical result = canonical(outsideView + "/secret");
    ASSERT_EQ(result.error, 0);
    // The path still contains the link by name. The walk did not replace it; the host follows it
    // when the path is opened.
    EXPECT_EQ(result.path, W + outsideView + "/secret");
    // A different text, or a missing host object, is an ordinary link.
    w.link(W + w.base() + "/other", outsideView);
    EXPECT_EQ(canonical(w.base() + "/other/secret").path, W + outsideView + "/secret");
    // The text is the link's own name, but the host has no such object. Taken as an ordinary link
    // it leads back to itself, hence ELOOP.
    w.link(W + w.base() + "/gone", w.base() + "/gone");
    EXPECT_EQ(canonical(w.base() + "/gone").error, ELOOP);
    char out[BaseFuse::kPathBufferSize];
    strcpy(out, (W + outsideView).c_str());
    struct stat st;
    // The comparison is exact: the same path with two slashes behind it is not an escape.
    EXPECT_TRUE(isEscapeSymlinkTarget(outsideView.c_str(), (outsideView + "//").c_str(), &st) ==
                false);
    EXPECT_TRUE(isEscapeSymlinkTarget(outsideView.c_str(), outsideView.c_str(), &st));
}

TEST_F(JailTest, LinkTextAsTheSubjectStoresItIsNoEscape)
{
    // A subject's symlink call stores an absolute text behind the current root, so even a link
    // named like the host object it names stays inside the world.
    std::string outsideView = w.outside();
    w.mkdirs(W + w.base());
    // With the root in front of the text, the link names itself as seen from inside: the root is
    // taken off and put on again, the walk comes back to the same link and ends in ELOOP. The
    // outside directory is not reached although the host has it.
    w.link(W + outsideView, W + outsideView);
    Canonical result = canonical(outsideView + "/secret");
    EXPECT_EQ(result.error, ELOOP);
    w.mkdirs(W + w.base() + "/dir");
    w.link(W + w.base() + "/made", W + w.base() + "/dir");
    EXPECT_EQ(canonical(w.base() + "/made/secret").path, W + w.base() + "/dir/secret");
}

// The comparisons with inside and out are on addresses. A path already in the world comes back as
// the caller's own pointer, and any other is written to the buffer and that buffer is returned,
// even when the file is missing.
TEST_F(JailTest, StartupProgramPathIsJailedUnlessAlreadyInside)
{
    char inside[BaseFuse::kPathBufferSize];
    strcpy(inside, (W + "/a/b").c_str());
    char out[BaseFuse::kPathBufferSize];
    TestFuseForJail fuse;
    EXPECT_EQ(fuse.jailPathIfSubject(inside, out, sizeof(out)), inside);
    char subject[] = "/a/./b/inner";
    EXPECT_EQ(fuse.jailPathIfSubject(subject, out, sizeof(out)), out);
    EXPECT_STREQ(out, (W + "/a/b/inner").c_str());
    char missing[] = "/missing/x";
    EXPECT_EQ(fuse.jailPathIfSubject(missing, out, sizeof(out)), out);
    // The name only begins like the world root and is therefore a subject path, so the root is put
    // in front of it and appears twice in the result.
    char sibling[BaseFuse::kPathBufferSize];
    strcpy(sibling, (W + "abc").c_str());
    EXPECT_EQ(fuse.jailPathIfSubject(sibling, out, sizeof(out)), out);
    EXPECT_STREQ(out, (W + W + "abc").c_str());
}

TEST_F(JailTest, RelativeStartupProgramPathBecomesAbsoluteInTheHostsRootWorld)
{
    // With the host's root as the world, "./prog" from a directory still names an absolute
    // path: /proc/self/exe answers it, and a static C library's origin check demands a '/'.
    CwdGuard cwd;
    ASSERT_EQ(chdir(W.c_str()), 0);
    BaseFuse::setSubjectWorldRoot("/", BaseFuse::WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot("/", BaseFuse::CURRENT_ROOT);
    TestFuseForJail fuse;
    char out[BaseFuse::kPathBufferSize];
    char relative[] = "./a/b/inner";
    const char* jailed = fuse.jailPathIfSubject(relative, out, sizeof(out));
    // Copied at once, because the returned pointer may lead into the buffer that the next call
    // overwrites.
    std::string result = jailed;
    char plain[] = "f";
    std::string plainResult = fuse.jailPathIfSubject(plain, out, sizeof(out));
    // The roots are put back before the results are compared, so the fixture's usual roots are in
    // force again whatever the checks say.
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
    EXPECT_EQ(result, W + "/a/b/inner");
    EXPECT_EQ(plainResult, W + "/f");
}

// An escape symlink whose host object is itself a link is not followed out of the world: the
// walk answers ELOOP, and the process goes on.
TEST_F(JailTest, EscapeSymlinkToASymlinkIsALoop)
{
    std::string hostLink = w.base() + "/hostlink";
    // A host link beside the outside directory; its relative text leads to that directory. The
    // world's link below then names a host object that exists but is itself a link.
    ASSERT_EQ(symlink("outside", hostLink.c_str()), 0);
    w.mkdirs(W + w.base());
    w.link(W + hostLink, hostLink);
    Canonical result = canonical(hostLink + "/secret");
    EXPECT_EQ(result.error, ELOOP);
}

TEST_F(JailTest, RelativePathsStartAtTheWorkingDirectory)
{
    CwdGuard guard;
    ASSERT_EQ(chdir((W + "/a").c_str()), 0);
    EXPECT_EQ(canonical("b/inner").path, W + "/a/b/inner");
    // Three steps up from a would pass the world root; the walk stops there, and f is the world's
    // own.
    EXPECT_EQ(canonical("../../../f").path, W + "/f");
    ASSERT_EQ(chdir(w.outside().c_str()), 0);
    // Outside the world the working directory is put under the world root.
    Canonical lexical = canonical("secret", BaseFuse::RESOLVE_NO_LINKS);
    // The outside directory's full path is put behind the world root. The text walk does not ask
    // whether that directory exists there, while the walk on the next line does and answers
    // ENOENT.
    EXPECT_EQ(lexical.path, W + w.outside() + "/secret");
    EXPECT_EQ(canonical("secret").error, ENOENT);
}

TEST_F(JailTest, WorkingDirectoryOutsideTheWorldIsWalkedToo)
{
    // A link standing where the outside working directory maps into the world must not lead
    // the host back out: <world><base> -> ../.. would reach the real <base>.
    CwdGuard guard;
    std::string parent = w.base().substr(0, w.base().rfind('/'));
    w.mkdirs(W + parent);
    w.link(W + w.base(), "../..");
    ASSERT_EQ(chdir(w.outside().c_str()), 0);
    Canonical result = canonical("secret");
    // An error is a good answer here too. Only a successful result is opened, and it must then
    // reach an object of the world.
    if (result.error == 0) {
        expectHostReachesOnlyWorld(result.path, BaseFuse::RESOLVE_ALL_LINKS, "cwd secret");
    }
    // This text would still hold the planted link unresolved, and the host would follow it.
    EXPECT_NE(result.path, W + w.outside() + "/secret");
}

// World root and current root differ here. A ".." stops at the current root, and an absolute link
// text starts there, even one written with the world root in front: that root is taken off, and
// the remaining "/x" is looked up in the jail.
TEST_F(JailTest, ChrootKeepsDotDotAndLinksUnderTheCurrentRoot)
{
    w.mkdirs("jail/x");
    w.link("jail/abs", "/x");
    w.link("jail/worldabs", W + "/x");
    BaseFuse::setSubjectWorldRoot((W + "/jail").c_str(), BaseFuse::CURRENT_ROOT);
    EXPECT_EQ(canonical("/..").path, W + "/jail/");
    EXPECT_EQ(canonical("/../../f").path, W + "/jail/f");
    EXPECT_EQ(canonical("/abs").path, W + "/jail/x");
    EXPECT_EQ(canonical("/worldabs").path, W + "/jail/x");
    char out[BaseFuse::kPathBufferSize];
    char* subjectPart;
    ASSERT_EQ(BaseFuse::canonicalisePath("/x", out, sizeof(out), BaseFuse::RESOLVE_ALL_LINKS,
                                         &subjectPart),
              0);
    // The subject part is counted from the world root and not from the current root, so the jail
    // directory stays visible in it.
    EXPECT_STREQ(subjectPart, "/jail/x");
}

// Hostile paths and links: every result lies in the world, and the host object that a host
// call with these flags reaches is one of the world's.
TEST_F(JailTest, HostilePathsNeverLeaveTheWorld)
{
    // A directory beside the world whose name begins with the world's own, to catch a comparison
    // that does not stop at whole components.
    std::string sibling = W + "abc";
    mkdir(sibling.c_str(), 0755);
    w.file(sibling + "/secret", "s");
    w.link("toroot", "/");
    w.link("a/up", "../../../../../../../..");
    w.link("a/abs", w.outside());
    w.link("a/upabs", "../../../../../../.." + w.outside());
    w.link("sib", sibling + "/secret");
    w.link("prochop", "/proc/self/root");
    w.link("relproc", "../proc/self/cwd/..");
    w.link("loop1", "loop2");
    w.link("loop2", "loop1");
    w.link("dots", "..");
    const char* hostile[] = {
        "/../../../../outside/secret",
        "../../../../../outside/secret",
        "/a/b/../../../../outside",
        "//..//..//outside//secret",
        "/toroot/../outside/secret",
        "/toroot/..",
        "/a/up/outside/secret",
        "/a/up",
        "/a/up/",
        "/a/abs/secret",
        "/a/upabs/secret",
        "/sib",
        "/prochop/etc",
        "/relproc",
        "/proc/../toroot/outside",
        "/dots/dots/dots/outside/secret",
        "/loop1",
        "/../worldabc/secret",
        "/a/up/world/../outside/secret",
    };
    // Each path is walked in all three modes, since the kind of link left in the result, and so
    // what the host would follow, differs between them.
    const Flags allFlags[] = {BaseFuse::RESOLVE_NO_LINKS, BaseFuse::RESOLVE_ALL_BUT_LAST,
                              BaseFuse::RESOLVE_ALL_LINKS};
    CwdGuard guard;
    // Some of the paths are relative, so the start matters: the world root, a directory two levels
    // down, and proc, where links are not followed by the walk.
    for (const char* cwd : {"/", "/a/b", "/proc"}) {
        ASSERT_EQ(chdir((W + cwd).c_str()), 0);
        for (const char* path : hostile) {
            for (Flags flags : allFlags) {
                Canonical result = canonical(path, flags);
                // Errors such as ELOOP need no check, because they give the caller no path to
                // open.
                if (result.error == 0) {
                    expectHostReachesOnlyWorld(result.path, flags, std::string(cwd) + " " + path);
                }
            }
        }
    }
}

TEST_F(JailTest, BoundedRandomWalkStaysInTheWorld)
{
    w.link("toroot", "/");
    w.link("a/up", "../../../../../..");
    w.link("a/b/back", "../../a/up/outside");
    w.link("proc/self", "/");
    w.link("p", "/proc/self");
    w.link("chain", "a/b/back");
    const char* components[] = {"..", ".", "a", "b", "up", "toroot", "back", "proc", "self",
                                "p", "outside", "secret", "chain", "", "world", "inner"};
    // The fixed seed makes each run use the same paths, so a failure can be repeated.
    std::mt19937 random(20261214);
    CwdGuard guard;
    for (int iteration = 0; iteration < 1500; iteration++) {
        std::string path = (random() % 4 == 0) ? "" : "/";
        int count = 1 + (int)(random() % 8);
        for (int i = 0; i < count; i++) {
            // The empty string is among the components; it produces slash runs, and at the front
            // of a relative choice it can make the path absolute.
            path += components[random() % (sizeof(components) / sizeof(components[0]))];
            if (i + 1 < count || random() % 3 == 0) {
                path += "/";
            }
        }
        if (iteration % 100 == 0) {
            // The start changes every 100 rounds: the world root at 0, 200, 400 and so on, and a/b
            // at 100, 300 and so on.
            ASSERT_EQ(chdir((W + (iteration % 200 ? "/a/b" : "")).c_str()), 0);
        }
        // Relies on the three modes having the values 0, 1 and 2.
        Flags flags = (Flags)(random() % 3);
        Canonical result = canonical(path, flags);
        if (result.error == 0 && !result.path.empty()) {
            expectHostReachesOnlyWorld(result.path, flags, path);
            // Stops at the first failure, since the helper's checks do not end this test by
            // themselves.
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Random worlds: links with random texts (absolute, relative, climbing, naming the root's
// sibling, through /proc) and random paths through them. Only the escape symlink may lead out,
// and only to the object it names.
TEST_F(JailTest, RandomWorldsOfLinksStayInTheWorld)
{
    std::string sibling = W + "abc";
    mkdir(sibling.c_str(), 0755);
    w.file(sibling + "/secret", "s");
    w.mkdirs(W + w.base());
    // The one link that may lead out: it stands at its own subject path and names an existing host
    // directory, as in EscapeSymlinkStaysUnfollowed.
    std::string escape = W + w.outside();
    w.link(escape, w.outside());
    const char* dirs[] = {"d0", "d0/d1", "d2", "d2/d3", "proc/7"};
    for (const char* dir : dirs) {
        w.mkdirs(dir);
    }
    std::vector<std::string> parts = {"..", ".", "d0", "d1", "d2", "d3", "l0", "l1", "l2",
                                      "l3", "l4", "l5", "proc", "7", "outside", "secret", "",
                                      "world", "worldabc"};
    // The components of the escape symlink's own path, so that walks can pass through it.
    for (size_t start = 1; start < w.base().size();) {
        size_t end = w.base().find('/', start);
        end = end == std::string::npos ? w.base().size() : end;
        parts.push_back(w.base().substr(start, end - start));
        start = end + 1;
    }
    const size_t partCount = parts.size();
    // With allowEmptyStart a path may be relative, or may start at the outside directory's name,
    // which as a subject path runs through the escape symlink. Without it the path starts with a
    // slash, as the link text built from the base path needs.
    auto randomPath = [&](bool allowEmptyStart) {
        std::string path = (allowEmptyStart && random() % 3 == 0) ? "" : "/";
        if (allowEmptyStart && random() % 4 == 0) {
            path = w.outside() + "/";
        }
        int count = 1 + (int)(random() % 6);
        for (int i = 0; i < count; i++) {
            path += parts[random() % partCount];
            if (i + 1 < count) {
                path += "/";
            }
        }
        return path;
    };
    const char* linkPlaces[] = {"l0", "d0/l1", "d0/d1/l2", "d2/l3", "proc/7/l4", "d2/d3/l5"};
    CwdGuard guard;
    int opened = 0;
    int escaped = 0;
    for (int round = 0; round < 12; round++) {
        for (const char* place : linkPlaces) {
            unlink(w.host(place).c_str());
            std::string text;
            // Of five draws one gives the root, one the sibling and one a path below the base; the
            // remaining two give a random text.
            switch (random() % 5) {
            case 0: text = "/"; break;
            case 1: text = sibling; break;
            case 2: text = w.base() + randomPath(false); break;
            default: text = randomPath(true); break;
            }
            // The draw can produce an empty text, which the host refuses for a symlink, so "."
            // takes its place.
            if (text.empty()) {
                text = ".";
            }
            w.link(place, text);
        }
        ASSERT_EQ(chdir((W + (round % 2 ? "/d0/d1" : "/d2")).c_str()), 0);
        for (int i = 0; i < 400; i++) {
            std::string path = randomPath(true);
            Flags flags = (Flags)(random() % 3);
            Canonical result = canonical(path, flags);
            if (result.error != 0 || result.path.empty()) {
                continue;
            }
            SCOPED_TRACE(path + " -> " + result.path);
            ASSERT_TRUE(BaseFuse::isPathInSubjectWorld(result.path.c_str(), BaseFuse::WORLD_ROOT));
            if (flags == BaseFuse::RESOLVE_NO_LINKS) {
                continue;
            }
            int fd = open(result.path.c_str(),
                          flags == BaseFuse::RESOLVE_ALL_LINKS ? O_PATH : O_PATH | O_NOFOLLOW);
            if (fd < 0) {
                continue;
            }
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            close(fd);
            // The slash is part of the comparison, so a neighbour whose name merely begins like
            // the escape symlink does not count as having passed through it.
            bool throughEscape = result.path.compare(0, escape.size() + 1, escape + "/") == 0 ||
                                 result.path == escape;
            // Objects outside are accepted for one case only: the path runs through the escape
            // symlink and the object lies under the directory which that link names.
            ASSERT_TRUE(objectLiesUnder(W, st) ||
                        (throughEscape && objectLiesUnder(w.outside(), st)));
            opened++;
            escaped += throughEscape;
        }
    }
    // The walks must really reach objects, some of them through the escape symlink.
    EXPECT_GT(opened, 150);
    EXPECT_GT(escaped, 0);
}

// A root's text written again with slash runs, "." components and "name/.." detours.
std::string respellRoot(const std::string& root, std::mt19937& random)
{
    std::string spelled;
    size_t start = 1;
    while (start <= root.size()) {
        size_t end = root.find('/', start);
        end = end == std::string::npos ? root.size() : end;
        spelled.append(1 + random() % 8, '/');
        if (random() % 4 == 0) {
            spelled += "./";
        }
        std::string name = root.substr(start, end - start);
        spelled += name;
        if (random() % 5 == 0) {
            spelled += "/../" + name;
        }
        start = end + 1;
    }
    return spelled;
}

// Link texts that name the current root again, spelled so that its components take more
// characters than the root itself; every ".." behind them must stop at the root.
TEST_F(JailTest, LinkTextsSpellingTheRootAgainCannotClimbOut)
{
    std::string parent = W.substr(0, W.rfind('/'));
    std::string last = W.substr(W.rfind('/') + 1);
    std::string runs = parent + "////////" + last;
    std::string dots = parent + "/./././././" + last;
    // Each text first names the root in a longer spelling and then climbs. In the first, the slash
    // run brings the walk back to the root and the ".." must stay there, so "outside" is looked up
    // in the world and not beside it.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"runs", runs + "/../outside"},
        {"runsup", runs + "/../../" + w.base().substr(w.base().rfind('/') + 1) + "/outside"},
        {"lead", "////" + W.substr(1) + "/../outside"},
        {"dots", dots + "/../outside"},
        {"again", W + "/../" + last + "/../outside"},
    };
    for (const Case& c : cases) {
        w.link(c.name, c.text);
        for (Flags flags : {BaseFuse::RESOLVE_ALL_BUT_LAST, BaseFuse::RESOLVE_ALL_LINKS}) {
            Canonical result = canonical(std::string("/") + c.name + "/secret", flags);
            if (result.error == 0) {
                expectHostReachesOnlyWorld(result.path, flags, c.text);
            }
            // Checked in addition to the host object: the text of the real secret must not come
            // out, whatever the error is.
            EXPECT_NE(result.path, w.outside() + "/secret") << c.text;
        }
    }
}

// Random links whose texts spell the root (the world's, or the current one after a chroot)
// again, followed by climbs and names; whatever the host opens lies under the current root.
TEST_F(JailTest, RandomLinkTextsNamingTheRootStayUnderIt)
{
    w.mkdirs("jail/d0/d1");
    // The jail gets its own outside/secret, so that a climb correctly stopped at the root can
    // still find an object, and the count at the end can be reached.
    w.mkdirs("jail/outside");
    w.mkdirs("d0");
    w.file("jail/outside/secret", "in");
    const char* places[] = {"l0", "d0/l1", "jail/l2", "jail/d0/l3", "jail/d0/d1/l4"};
    const char* tail[] = {"..", ".", "", "outside", "secret", "d0", "d1", "jail", "l2", "l3"};
    std::mt19937 random(1812);
    CwdGuard guard;
    int reached = 0;
    for (int round = 0; round < 40; round++) {
        // Odd rounds run under the jail as current root, even rounds under the world root.
        bool chrooted = round % 2 == 1;
        std::string root = chrooted ? W + "/jail" : W;
        BaseFuse::setSubjectWorldRoot(root.c_str(), BaseFuse::CURRENT_ROOT);
        for (const char* place : places) {
            unlink(w.host(place).c_str());
            // One text in three spells the world root even when the jail is the current one, so
            // both prefixes are met after a chroot.
            std::string text = respellRoot(random() % 3 == 0 ? W : root, random);
            // Counts down to 0, so between one and six names or climbs follow the root.
            for (int k = (int)(random() % 6); k >= 0; k--) {
                text += std::string(1 + random() % 2, '/') + tail[random() % 10];
            }
            w.link(place, text);
        }
        ASSERT_EQ(chdir((root + "/d0").c_str()), 0);
        for (int i = 0; i < 60; i++) {
            std::string path = random() % 2 ? "/" : "";
            for (int k = (int)(random() % 5); k >= 0; k--) {
                const char* names[] = {"l0", "l1", "l2", "l3", "l4", "d0", "d1", "..", "jail",
                                       "outside", "secret"};
                path += std::string(names[random() % 11]) + (k ? "/" : "");
            }
            Flags flags = random() % 2 ? BaseFuse::RESOLVE_ALL_LINKS
                                       : BaseFuse::RESOLVE_ALL_BUT_LAST;
            Canonical result = canonical(path, flags);
            if (result.error != 0) {
                continue;
            }
            SCOPED_TRACE(path + " -> " + result.path + " (root " + root + ")");
            int fd = open(result.path.c_str(),
                          flags == BaseFuse::RESOLVE_ALL_LINKS ? O_PATH : O_PATH | O_NOFOLLOW);
            if (fd < 0) {
                continue;
            }
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            close(fd);
            // Stricter than the tests above: after a chroot the object must lie under the jail,
            // and lying elsewhere in the world is not enough.
            ASSERT_TRUE(objectLiesUnder(root, st)) << "host object outside the current root";
            reached++;
        }
    }
    EXPECT_GT(reached, 100);
}

// A real procfs mounted over the world's proc directory for one test.
class ProcfsMount {
public:
    explicit ProcfsMount(const std::string& where) : where_(where)
    {
        mounted_ = mount("proc", where.c_str(), "proc", 0, nullptr) == 0;
        // errno is kept at once, before another call can change it, for the skip message.
        error_ = mounted_ ? 0 : errno;
    }
    ~ProcfsMount()
    {
        if (mounted_) {
            // MNT_DETACH takes the mount out of the tree even while something still uses it, where
            // a plain unmount would fail as busy.
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string where_;
    bool mounted_;
    int error_;
};

// True when the object lies in the world's own file system under `root` (mounts below it, the
// procfs among them, are not entered).
bool objectInWorldTree(const std::string& root, const struct stat& st, dev_t worldDevice)
{
    struct stat here;
    // An entry that cannot be examined counts as not found. A different device marks a mount
    // point, and the search does not go below it.
    if (lstat(root.c_str(), &here) != 0 || here.st_dev != worldDevice) {
        return false;
    }
    if (here.st_ino == st.st_ino && here.st_dev == st.st_dev) {
        return true;
    }
    if (!S_ISDIR(here.st_mode)) {
        return false;
    }
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        return false;
    }
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..") &&
            objectInWorldTree(root + "/" + entry->d_name, st, worldDevice)) {
            // Leaves the loop without returning, so that the directory stream is closed on this
            // way too.
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The world's proc directory is a real procfs: its root, cwd, exe and fd/N links (of this
// process, its threads and other processes) must never bring the host to its own files.
TEST_F(JailTest, RealProcfsLinksNeverReachHostFiles)
{
    ProcfsMount procfs(W + "/proc");
    if (!procfs.mounted()) {
        GTEST_SKIP() << "cannot mount a procfs over the world's proc directory here (errno "
                     << procfs.error() << "); the hostile /proc cases need one";
    }
    struct stat worldStat;
    ASSERT_EQ(lstat(W.c_str(), &worldStat), 0);
    struct statfs procStat;
    ASSERT_EQ(statfs((W + "/proc").c_str(), &procStat), 0);
    ASSERT_EQ(procStat.f_type, 0x9fa0);
    struct stat procDevice;
    // lstat on an entry of the mounted procfs supplies its device number, which later tells procfs
    // entries from files.
    ASSERT_EQ(lstat((W + "/proc/self").c_str(), &procDevice), 0);

    // Open descriptors to the outside give /proc/self/fd links that really lead there. If the walk
    // let the host follow one, the check below would see an outside object.
    int outsideDir = open(w.outside().c_str(), O_RDONLY | O_DIRECTORY);
    int outsideFile = open((w.outside() + "/secret").c_str(), O_RDONLY);
    int pipeEnds[2];
    ASSERT_GE(outsideDir, 0);
    ASSERT_GE(outsideFile, 0);
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::string self = std::to_string(getpid());
    std::string tid = std::to_string(gettid());
    std::string parent = std::to_string(getppid());
    std::vector<std::string> parts = {"proc", "self", "thread-self", "task", tid, self, parent,
                                      "1", "root", "cwd", "exe", "fd",
                                      std::to_string(outsideDir), std::to_string(outsideFile),
                                      std::to_string(pipeEnds[0]), "..", ".", "outside",
                                      "secret", "a", "f", "status"};
    // The names of the base path join the parts, so that random paths can go on from a root link
    // towards the outside directory.
    for (size_t start = 1; start < w.base().size();) {
        size_t end = w.base().find('/', start);
        end = end == std::string::npos ? w.base().size() : end;
        parts.push_back(w.base().substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> paths = {
        "/proc/self/root" + w.outside() + "/secret",
        "/proc/self/root/" + w.base().substr(1),
        "/proc/thread-self/root" + w.outside(),
        "/proc/self/task/" + tid + "/root" + w.outside() + "/secret",
        "/proc/" + parent + "/root" + w.outside() + "/secret",
        "/proc/1/root" + w.outside() + "/secret",
        "/proc/self/cwd/secret",
        "/proc/self/cwd",
        "/proc/self/exe",
        "/proc/self/fd/" + std::to_string(outsideDir) + "/secret",
        "/proc/self/fd/" + std::to_string(outsideDir),
        "/proc/self/fd/" + std::to_string(outsideFile),
        "/proc/self/root/proc/self/root" + w.outside() + "/secret",
    };
    std::mt19937 random(404);
    for (int i = 0; i < 500; i++) {
        std::string path = "/proc";
        for (int k = (int)(random() % 7); k >= 0; k--) {
            path += "/" + parts[random() % parts.size()];
        }
        paths.push_back(path);
    }
    // Declared after the mount and so destroyed before it: the working directory is restored
    // first, then procfs is unmounted.
    CwdGuard guard;
    int reached = 0;
    for (const char* cwd : {"", "outside"}) {
        // In the second round the process stands outside the world, so that /proc/self/cwd itself
        // is a link to the outside.
        ASSERT_EQ(chdir(cwd[0] ? w.outside().c_str() : W.c_str()), 0);
        for (const std::string& path : paths) {
            for (Flags flags : {BaseFuse::RESOLVE_ALL_BUT_LAST, BaseFuse::RESOLVE_ALL_LINKS}) {
                Canonical result = canonical(path, flags);
                if (result.error != 0) {
                    continue;
                }
                SCOPED_TRACE(path + " -> " + result.path);
                ASSERT_TRUE(BaseFuse::isPathInSubjectWorld(result.path.c_str(),
                                                           BaseFuse::WORLD_ROOT));
                int fd = open(result.path.c_str(), flags == BaseFuse::RESOLVE_ALL_LINKS
                                                       ? O_PATH
                                                       : O_PATH | O_NOFOLLOW);
                if (fd < 0) {
                    continue;
                }
                struct stat st;
                ASSERT_EQ(fstat(fd, &st), 0);
                close(fd);
                // A procfs entry itself, a kernel object (the pipe), or a file of the world.
                bool procEntry = st.st_dev == procDevice.st_dev;
                bool kernelObject = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
                // Three kinds of object are accepted. The tree search comes last because it walks
                // the whole world, and the two cheap tests settle many cases before it.
                ASSERT_TRUE(procEntry || kernelObject ||
                            objectInWorldTree(W, st, worldStat.st_dev))
                    << "the host reached an object outside the world";
                reached++;
            }
        }
    }
    close(outsideDir);
    close(outsideFile);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_GT(reached, 200);
}

// The path buffer is rewritten in place. A path that stays below the descriptor and exists keeps a
// cleaned relative form: "b/../b/inner" becomes "b/inner". One that leaves the directory, passes a
// link out of it, or names a missing file comes back as a full host path.
TEST_F(JailTest, DescriptorRelativeWalk)
{
    w.link("a/up", "../../../../../..");
    w.link("a/toroot", "/");
    w.mkdirs("outside");
    int dirfd = open((W + "/a").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    struct Case {
        const char* relative;
        int error;
        std::string expected; // relative form kept, or the full host path
    } cases[] = {
        {"b/inner", 0, "b/inner"},
        {"b/../b/inner", 0, "b/inner"},
        {"../f", 0, W + "/f"},
        {"../../../../outside/secret", 0, W + "/outside/secret"},
        {"up/outside/secret", 0, W + "/outside/secret"},
        {"toroot/f", 0, W + "/f"},
        {"b/newfile", 0, W + "/a/b/newfile"},
        {"missing/x", ENOENT, ""},
    };
    for (const Case& c : cases) {
        char path[BaseFuse::kPathBufferSize];
        strcpy(path, c.relative);
        char* full = nullptr;
        int error = BaseFuse::resolveRelativeTargetPath(dirfd, path, sizeof(path), &full,
                                                        (W + "/a").c_str(),
                                                        BaseFuse::RESOLVE_ALL_LINKS, 0);
        EXPECT_EQ(error, c.error) << c.relative;
        if (error == 0) {
            EXPECT_EQ(std::string(path), c.expected) << c.relative;
            ASSERT_NE(full, nullptr);
            EXPECT_TRUE(BaseFuse::isPathInSubjectWorld(full, BaseFuse::WORLD_ROOT)) << full;
        }
        // The full path belongs to the caller and is released with free, which also accepts the
        // null it started with if the call failed without setting it.
        free(full);
    }
    // A stale recorded path: the relative form no longer names the same object, so the jailed
    // full form is used.
    char path[BaseFuse::kPathBufferSize] = "b/inner";
    char* full = nullptr;
    ASSERT_EQ(BaseFuse::resolveRelativeTargetPath(dirfd, path, sizeof(path), &full,
                                                  (W + "/usr").c_str(),
                                                  BaseFuse::RESOLVE_NO_LINKS, 0),
              0);
    EXPECT_EQ(std::string(path), W + "/usr/b/inner");
    free(full);
    close(dirfd);
}

// The *at walk with hostile links and paths: whatever form comes back (relative to the
// descriptor or full), the object the host reaches through it lies in the world.
TEST_F(JailTest, RandomDescriptorRelativeWalksStayInTheWorld)
{
    w.link("a/up", "../../../../../..");
    w.link("a/b/root", "/");
    w.link("a/b/sib", W + "abc");
    w.link("a/b/dots", "../..");
    mkdir((W + "abc").c_str(), 0755);
    const char* parts[] = {"..", ".", "a", "b", "up", "root", "sib", "dots", "inner", "f", ""};
    std::mt19937 random(99);
    int dirfd = open((W + "/a/b").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    int reached = 0;
    for (int i = 0; i < 800; i++) {
        std::string path;
        int count = 1 + (int)(random() % 6);
        for (int k = 0; k < count; k++) {
            path += parts[random() % (sizeof(parts) / sizeof(parts[0]))];
            if (k + 1 < count) {
                path += "/";
            }
        }
        // Only relative paths are of interest here, and an empty part drawn first makes the path
        // empty or gives it a leading slash.
        if (path.empty() || path[0] == '/') {
            continue;
        }
        Flags flags = random() % 2 ? BaseFuse::RESOLVE_ALL_LINKS : BaseFuse::RESOLVE_ALL_BUT_LAST;
        char buffer[BaseFuse::kPathBufferSize];
        strcpy(buffer, path.c_str());
        char* full = nullptr;
        int error = BaseFuse::resolveRelativeTargetPath(dirfd, buffer, sizeof(buffer), &full,
                                                        (W + "/a/b").c_str(), flags, 0);
        if (error) {
            continue;
        }
        SCOPED_TRACE(path + " -> " + buffer);
        ASSERT_NE(full, nullptr);
        EXPECT_TRUE(BaseFuse::isPathInSubjectWorld(full, BaseFuse::WORLD_ROOT));
        int openFlags = flags == BaseFuse::RESOLVE_ALL_LINKS ? O_PATH : O_PATH | O_NOFOLLOW;
        // The rewritten buffer is used exactly as a caller would use it. For an absolute result
        // openat ignores the descriptor, so both forms can go through this one call.
        int fd = openat(dirfd, buffer, openFlags);
        free(full);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        ASSERT_TRUE(objectLiesUnder(W, st));
        reached++;
    }
    close(dirfd);
    EXPECT_GT(reached, 100);
}

TEST_F(JailTest, RootChangesWhileOtherThreadsWalk)
{
    // The directories a/b exist both under the world root and under the jail, so the walk below
    // can succeed whichever of the two is current.
    w.mkdirs("jail/a/b");
    struct Shared {
        std::string world;
        volatile bool stop;
        int bad;
    } shared = {W, false, 0};
    auto reader = [](void* argument) -> void* {
        Shared* s = (Shared*)argument;
        while (!s->stop) {
            const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
            if (strncmp(root, s->world.c_str(), s->world.size()) != 0) {
                s->bad++;
            }
            char out[BaseFuse::kPathBufferSize];
            // Which root the walk used is not known here, so only what holds for both is checked:
            // the result lies in the world.
            if (BaseFuse::canonicalisePath("/a/b/..", out, sizeof(out),
                                           BaseFuse::RESOLVE_ALL_LINKS) == 0 &&
                !BaseFuse::isPathInSubjectWorld(out, BaseFuse::WORLD_ROOT)) {
                s->bad++;
            }
        }
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, reader, &shared), 0);
    for (int i = 0; i < 300; i++) {
        BaseFuse::setSubjectWorldRoot((W + (i % 2 ? "/jail" : "")).c_str(),
                                      BaseFuse::CURRENT_ROOT);
    }
    shared.stop = true;
    // The count is a plain int written by the single reader; the join must come before it is read.
    pthread_join(thread, nullptr);
    EXPECT_EQ(shared.bad, 0);
}

TEST_F(JailTest, SameFileQuestionsForSocketNames)
{
    CwdGuard guard;
    ASSERT_EQ(chdir((W + "/a").c_str()), 0);
    w.link("a/lnk", "b");
    EXPECT_TRUE(pathsReferToSameFile((W + "/f").c_str(), (W + "/f").c_str()));
    // A missing directory is not the same file, and nothing to report.
    const std::string missing[][2] = {
        {"/nonexistent-dir-x/sock", "/nonexistent-dir-y/sock"},
        {"/nonexistent-dir-x/sock", W + "/a/sock"},
        {W + "/a/sock", W + "/f/sock"},
        {W + "/f/x/sock", W + "/a/sock"},
    };
    for (const auto& pair : missing) {
        ::testing::internal::CaptureStderr();
        bool same = pathsReferToSameFile(pair[0].c_str(), pair[1].c_str());
        std::string reported = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(same) << pair[0] << " " << pair[1];
        EXPECT_EQ(reported, "") << pair[0] << " " << pair[1];
    }
    // Neither name exists and the two differ; the common directory alone makes the answer true.
    EXPECT_TRUE(pathsReferToSameFile((W + "/a/newsock").c_str(), (W + "/a/other").c_str()));
    EXPECT_FALSE(pathsReferToSameFile("b/sock", (W + "/a/b/sock").c_str()));
    // A name without a directory part is taken in the working directory, which is a here, and
    // "./sock" likewise.
    EXPECT_TRUE(pathsReferToSameFile("sock", (W + "/a/sock").c_str()));
    EXPECT_TRUE(pathsReferToSameFile("./sock", (W + "/a/sock").c_str()));
    EXPECT_FALSE(pathsReferToSameFile("lnk", (W + "/a/elsewhere").c_str()));
}

// The adjustment is what must be added to the link's size so that it fits the text without the
// world root. "/lib/x" behind the root loses the root's length. A link to the root itself is seen
// as "/", one character more than nothing, hence 1 minus the length. The sibling in l4 only begins
// alike and keeps its size.
TEST_F(JailTest, LinkSizesAsTheSubjectSeesThem)
{
    w.link("l1", W + "/lib/x");
    w.link("l2", W);
    w.link("l3", "/usr/lib");
    w.link("l4", W + "abc");
    // Slash runs count as one, as they do in every other test of the jail: the part the
    // subject loses is the root as written in the link.
    w.link("l5", "/" + W + "//lib/x");
    w.link("l6", W + "//");
    struct Case {
        const char* name;
        // In l5 the extra leading slash goes with the root, so one more character is lost and
        // "//lib/x" remains; in l6 the two trailing slashes remain.
        int adjustment;
    } cases[] = {{"l1", -(int)W.size()}, {"l2", 1 - (int)W.size()}, {"l3", 0}, {"l4", 0},
                 {"l5", -(int)W.size() - 1}, {"l6", -(int)W.size()}};
    for (const Case& c : cases) {
        EXPECT_EQ(getSymlinkLengthAdjustment(w.host(c.name).c_str(), S_IFLNK), c.adjustment)
            << c.name;
    }
    // The mode passed in decides: l1 is a link, but for a regular file's mode nothing is
    // subtracted.
    EXPECT_EQ(getSymlinkLengthAdjustment(w.host("l1").c_str(), S_IFREG), 0);
}

} // namespace

// Links of every shape (relative and absolute, in the middle and at the end, chains, links to
// "." and "..", texts with slash runs and "./"), each spliced in once: the text walk, the
// descriptor walk and the descriptor-relative walk all reach what the kernel reaches. Where no
// link text is absolute and no ".." climbs above the world, the kernel's own walk of the
// host path is the oracle.
TEST_F(JailTest, EveryLinkShapeIsSplicedOnce)
{
    w.mkdirs("a/b/c");
    w.file("a/b/c/f", "target");
    w.link("a/l1", "b");
    w.link("a/b/c/l2", "f");
    w.link("a/l3", "/a/b");
    w.link("l4", "/a/b/c/f");
    w.link("c1", "c2");
    w.link("c2", "a/l1");
    w.link("a/b/m1", "../l1/c");
    w.link("a/b/up", "..");
    w.link("a/b/up2", "../..");
    w.link("a/dot", ".");
    w.link("a/ts", "b/");
    // Slash runs, "./" and a trailing slash inside a link text must leave no trace: from a, this
    // means a/b/c.
    w.link("a/mess", ".//b/./c//");
    w.link("a/b/c/lf", "../../../l4");
    w.link("a/b/u1", "u2");
    w.link("a/b/u2", "..");
    w.link("a/b/c/back", "../../l1/c/l2");
    w.link("a/b/c/abs2", "/a/l1/../l3/c");
    // The ".." stands behind a link: l1 leads to a/b, c/.. returns there, and c/l2 then ends at
    // the file f.
    w.link("a/twice", "l1/c/../c/l2");
    struct Case {
        const char* path;
        const char* expected; // behind the world root
        // False for the paths that pass an absolute link text. Without a chroot the kernel would
        // start those at the host's root, so realpath could not serve as a judge.
        bool kernelOracle;
    } cases[] = {
        {"/a/l1/c/f", "/a/b/c/f", true},
        {"/a/b/c/l2", "/a/b/c/f", true},
        {"/a/l3/c/f", "/a/b/c/f", false},
        {"/l4", "/a/b/c/f", false},
        {"/c1/c/f", "/a/b/c/f", true},
        {"/c1/c/l2", "/a/b/c/f", true},
        {"/a/b/m1/f", "/a/b/c/f", true},
        {"/a/b/m1/l2", "/a/b/c/f", true},
        {"/a/b/up/b/c/f", "/a/b/c/f", true},
        {"/a/b/up", "/a", true},
        {"/a/b/up/", "/a", true},
        {"/a/b/up2/a/b/c/f", "/a/b/c/f", true},
        {"/a/b/up2", "", true},
        {"/a/dot/b/c/f", "/a/b/c/f", true},
        {"/a/dot/dot/l1/c/l2", "/a/b/c/f", true},
        {"/a/ts/c/f", "/a/b/c/f", true},
        {"/a/mess/f", "/a/b/c/f", true},
        {"/a/mess/l2", "/a/b/c/f", true},
        {"/a/b/c/lf", "/a/b/c/f", false},
        {"/a/b/u1/b/c/f", "/a/b/c/f", true},
        {"/a/b/u1", "/a", true},
        {"/a/b/u1/l1/c/l2", "/a/b/c/f", true},
        {"/a/b/c/back", "/a/b/c/f", true},
        {"/a/b/c/abs2/f", "/a/b/c/f", false},
        {"/a/twice", "/a/b/c/f", true},
        {"/a/l1/up/l1/up/b/c/back", "/a/b/c/f", true},
    };
    // Takes trailing slashes off both sides of a comparison but leaves a lone "/" as it is,
    // because the walks may keep a slash that realpath drops.
    auto trimmed = [](std::string text) {
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string expected = W + c.expected;
        if (c.kernelOracle) {
            char real[PATH_MAX];
            // realpath resolves links in the world root's own path too, so the comparison needs a
            // world root that is written without links.
            ASSERT_NE(realpath((W + c.path).c_str(), real), nullptr);
            EXPECT_EQ(std::string(real), trimmed(expected));
        }
        Canonical text = canonical(c.path);
        EXPECT_EQ(text.error, 0);
        EXPECT_EQ(trimmed(text.path), trimmed(expected));

        struct stat want;
        ASSERT_EQ(stat(expected.c_str(), &want), 0);
        // The pin gets the path with its links still in it and must resolve them itself; it is not
        // handed the result of the text walk.
        PinnedHostPath pin((W + c.path).c_str(), PinnedHostPath::FOLLOW_LAST);
        ASSERT_EQ(pin.error(), 0);
        struct stat got;
        // The path is used while the pin still exists, since it is the pin that supplies it.
        ASSERT_EQ(stat(pin.path(), &got), 0);
        EXPECT_TRUE(got.st_ino == want.st_ino && got.st_dev == want.st_dev) << "descriptor walk";

        // From a descriptor of the world root, the same path without its leading slash.
        int dirfd = open(W.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirfd, 0);
        char relative[BaseFuse::kPathBufferSize];
        strcpy(relative, c.path + 1);
        char* full = nullptr;
        ASSERT_EQ(BaseFuse::resolveRelativeTargetPath(dirfd, relative, sizeof(relative), &full,
                                                      W.c_str(), BaseFuse::RESOLVE_ALL_LINKS, 0),
                  0);
        ASSERT_NE(full, nullptr);
        // Only the full form is compared, because the rewritten buffer may hold either a relative
        // or a full path.
        EXPECT_EQ(trimmed(full), trimmed(expected)) << "descriptor-relative walk";
        free(full);
        close(dirfd);
    }
}

// Random worlds of links (relative and absolute texts, "." and "..", chains, loops) and random
// paths through them, absolute and relative to the working directory, also under a current root
// below the world's, judged by the kernel itself: a child chrooted into the same root resolves
// each path with realpath. Where the kernel finds the object, the text walk gives its path,
// the descriptor walk reaches it, and so does the walk from a descriptor of the working
// directory. Needs root for chroot.
TEST_F(JailTest, RandomLinkWorldsResolveAsTheKernelResolvesThem)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "chroot needs root";
    }
    const char* dirs[] = {"d0", "d0/d1", "d2", "d2/d3"};
    for (const char* dir : dirs) {
        w.mkdirs(dir);
    }
    w.file("d0/d1/f1", "f1");
    w.file("d2/f2", "f2");
    w.file("d2/d3/f3", "f3");
    const std::vector<std::string> parts = {"..", ".", "d0", "d1", "d2", "d3", "f1", "f2",
                                            "f3", "l0", "l1", "l2", "l3", "l4", ""};
    std::mt19937 random(20261216);
    auto randomPath = [&](bool absolute) {
        std::string path = absolute ? "/" : "";
        int count = 1 + (int)(random() % 5);
        for (int i = 0; i < count; i++) {
            path += parts[random() % parts.size()];
            if (i + 1 < count) {
                path += "/";
            }
        }
        return path.empty() ? std::string(".") : path;
    };
    const char* linkPlaces[] = {"l0", "d0/l1", "d0/d1/l2", "d2/l3", "d2/d3/l4"};
    struct Setup {
        const char* root; // below the world root
        const char* cwd;  // below the world root: outside the current root after a chroot
    } setups[] = {{"", ""}, {"", "/d0/d1"}, {"/d2", "/d2/d3"}, {"/d2", "/d0/d1"}};
    // The roots and working directories change per setup; this guard brings the test process back
    // to where it started, also after a failed assertion.
    CwdGuard cwdGuard;
    int compared = 0;
    for (const Setup& setup : setups) {
        const std::string root = W + setup.root;
        const std::string cwd = W + setup.cwd;
        // The oracle: a child chrooted into the root answers "inode path" or "errno N".
        int ask[2], answer[2];
        // One pipe carries the questions to the child and the other its answers. The child is
        // needed because chroot cannot simply be taken back in the process that runs the other
        // tests.
        ASSERT_EQ(pipe(ask), 0);
        ASSERT_EQ(pipe(answer), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must give up its copy of the writing end of its own input. Otherwise it
            // would never see end of file, and the wait at the end would not return.
            close(ask[1]);
            close(answer[0]);
            // chdir comes before chroot, because afterwards a directory outside the new root could
            // not be named any more. chroot does not move the working directory, and the last
            // setup relies on that.
            if (chdir(cwd.c_str()) != 0 || chroot(root.c_str()) != 0) {
                _exit(1);
            }
            FILE* in = fdopen(ask[0], "r");
            FILE* out = fdopen(answer[1], "w");
            char line[4096];
            while (fgets(line, sizeof line, in) != nullptr) {
                line[strcspn(line, "\n")] = '\0';
                // The object, and its path where the working directory lies in the root.
                char real[PATH_MAX];
                struct stat st;
                int fd = open(line, O_PATH);
                if (fd >= 0 && fstat(fd, &st) == 0) {
                    // The inode identifies the object in any case. A working directory outside the
                    // root has no proper absolute path, and "?" then tells the parent to compare
                    // the object only.
                    fprintf(out, "%lu %s\n", (unsigned long)st.st_ino,
                            realpath(line, real) != nullptr && real[0] == '/' ? real : "?");
                } else {
                    fprintf(out, "errno %d\n", errno);
                }
                if (fd >= 0) {
                    close(fd);
                }
                // Without the flush the answer would stay in the child's buffer while the parent
                // waits for it and the child waits for the next question.
                fflush(out);
            }
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        FILE* toChild = fdopen(ask[1], "w");
        FILE* fromChild = fdopen(answer[0], "r");
        // Set in the parent after the fork: the code under test works with this root while the
        // child has the real one.
        BaseFuse::setSubjectWorldRoot(root.c_str(), BaseFuse::CURRENT_ROOT);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        int dirfd = open(cwd.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirfd, 0);
        for (int round = 0; round < 60; round++) {
            for (const char* place : linkPlaces) {
                unlink(w.host(place).c_str());
                // A third of the link texts is absolute. The child sees the new links as well,
                // since both processes look at the same directories.
                w.link(place, randomPath(random() % 3 == 0));
            }
            for (int i = 0; i < 40; i++) {
                const bool absolute = random() % 2 == 0;
                std::string path = randomPath(absolute);
                fprintf(toChild, "%s\n", path.c_str());
                fflush(toChild);
                char line[4200];
                ASSERT_NE(fgets(line, sizeof line, fromChild), nullptr);
                line[strcspn(line, "\n")] = '\0';
                // The kernel found no object, so there is nothing to compare. The lower bound at
                // the end makes sure that enough paths remain.
                if (strncmp(line, "errno", 5) == 0) {
                    continue;
                }
                char* space = strchr(line, ' ');
                ASSERT_NE(space, nullptr);
                unsigned long inode = strtoul(line, nullptr, 10);
                std::string real = space + 1;
                struct stat kernels;
                // The child sends only an inode number. The device is taken from the world root,
                // which is right because the world lies in one file system.
                ASSERT_EQ(stat(W.c_str(), &kernels), 0);
                kernels.st_ino = (ino_t)inode;
                if (!objectLiesUnder(W, kernels)) {
                    continue; // ".." from a working directory outside the root left the world
                }
                SCOPED_TRACE(std::string(setup.root) + " " + setup.cwd + ": " + path +
                             " (kernel: " + real + ")");
                // Turns the child's view into a host path. With the root at d2, "/d3/f3" becomes
                // the world's d2/d3/f3 and "/" becomes d2 itself; an empty string means that there
                // is no path to compare.
                std::string expected = real == "?" ? "" : real == "/" ? root : root + real;
                Canonical text = canonical(path);
                ASSERT_EQ(text.error, 0);
                std::string got = text.path;
                // Trailing slashes go, but never below the length of the root, so the root itself
                // is not cut.
                while (got.size() > root.size() && got.back() == '/') {
                    got.pop_back();
                }
                struct stat byText;
                ASSERT_EQ(stat(got.c_str(), &byText), 0) << got;
                // Comparing the object as well as the text also covers the cases in which the
                // kernel's path is unknown.
                EXPECT_EQ((unsigned long)byText.st_ino, inode) << "text walk: " << got;
                if (!expected.empty()) {
                    EXPECT_EQ(got, expected) << "text walk";
                }
                PinnedHostPath pin(got.c_str(), PinnedHostPath::FOLLOW_LAST);
                ASSERT_EQ(pin.error(), 0) << "descriptor walk";
                struct stat st;
                ASSERT_EQ(stat(pin.path(), &st), 0);
                EXPECT_EQ((unsigned long)st.st_ino, inode) << "descriptor walk";
                // An absolute path does not depend on the descriptor, so this third walk is tried
                // with relative ones only.
                if (path[0] != '/') {
                    char relative[BaseFuse::kPathBufferSize];
                    strcpy(relative, path.c_str());
                    char* full = nullptr;
                    ASSERT_EQ(BaseFuse::resolveRelativeTargetPath(dirfd, relative,
                                                                  sizeof(relative), &full,
                                                                  cwd.c_str(),
                                                                  BaseFuse::RESOLVE_ALL_LINKS, 0),
                              0);
                    std::string fromDescriptor = full;
                    free(full);
                    while (fromDescriptor.size() > root.size() && fromDescriptor.back() == '/') {
                        fromDescriptor.pop_back();
                    }
                    struct stat byDescriptor;
                    ASSERT_EQ(stat(fromDescriptor.c_str(), &byDescriptor), 0) << fromDescriptor;
                    EXPECT_EQ((unsigned long)byDescriptor.st_ino, inode)
                        << "descriptor-relative walk: " << fromDescriptor;
                }
                compared++;
            }
        }
        close(dirfd);
        // Closing the question pipe ends the child's loop, and it exits with 0. This must come
        // before waitpid, or parent and child would wait for each other.
        fclose(toChild);
        fclose(fromChild);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
    }
    // Four setups with 60 rounds of 40 paths ask 9600 questions; more than 600 of them must have
    // led to a comparison.
    EXPECT_GT(compared, 600);
}

// After chroot the working directory may stay outside the new root: a relative link there goes
// on from its own directory, as in the kernel, instead of being put under the current root a
// second time; an absolute one starts at the current root.
TEST_F(JailTest, RelativeLinksOutsideTheCurrentRootStayInTheirDirectory)
{
    w.mkdirs("jail/x");
    w.link("a/rel", "b/inner");
    w.link("a/relup", "../f");
    // Two relative links in a row: chain leads to rel, and rel to b/inner, each read from the
    // directory a.
    w.link("a/chain", "rel");
    w.link("a/abs", "/x");
    CwdGuard guard;
    // The process enters a first, and the root then changes to the jail, which does not contain a.
    // This is the state a subject is in when it calls chroot without a chdir.
    ASSERT_EQ(chdir((W + "/a").c_str()), 0);
    BaseFuse::setSubjectWorldRoot((W + "/jail").c_str(), BaseFuse::CURRENT_ROOT);
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"rel", W + "/a/b/inner"},
        {"relup", W + "/f"},
        {"chain", W + "/a/b/inner"},
        {"abs", W + "/jail/x"},
        {"./rel", W + "/a/b/inner"},
    };
    for (const Case& c : cases) {
        Canonical result = canonical(c.path);
        EXPECT_EQ(result.error, 0) << c.path;
        EXPECT_EQ(result.path, c.expected) << c.path;
    }
    BaseFuse::setSubjectWorldRoot(W.c_str(), BaseFuse::CURRENT_ROOT);
}
