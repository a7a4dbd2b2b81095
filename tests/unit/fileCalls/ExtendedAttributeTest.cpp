// The extended-attribute calls on world files: values and lists as the host keeps them, only
// the bytes the host returned written back, the l forms on the link itself (or on the host file
// an escape symlink stands for), and bad arguments refused before the host is asked.
#include "HostCallRecorder.h"
#include "PathCallFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Makes the extended-attribute calls through their handlers and compares the results with what
// direct host calls find on the same files. The set-up creates f and a link l to it, and skips
// where the file system keeps no user attributes. A test puts a name at kName and a value at
// kValue, calls by path or by descriptor, and looks at kOut, filled with 0xEE beforehand where
// untouched bytes matter. The helper named() overwrites kName, so a direct call after it has to
// put its own name there again.
constexpr uint32_t kName = FileCallFixture::kSecondPath;
constexpr uint32_t kValue = FileCallFixture::kBuffer;
// Half a page above kValue, so that the short values stored there and the output of a get or list
// never overlap.
constexpr uint32_t kOut = FileCallFixture::kBuffer + 0x800;

class ExtendedAttributes : public PathCallFixture {
protected:
    // The probe attribute is set by a direct host call, so a file system without user attributes
    // skips the test instead of failing it. It is removed again because the list test looks at all
    // the names on f.
    void SetUp() override
    {
        PathCallFixture::SetUp();
        world.file("f", "content");
        world.link("l", "f");
        if (::setxattr(world.host("f").c_str(), "user.probe", "x", 1, 0) != 0)
            GTEST_SKIP() << "the world's file system keeps no user attributes";
        ::removexattr(world.host("f").c_str(), "user.probe");
    }
    // A path call with the name at kName.
    Answer named(uint32_t number, Handler handler, const std::string& path,
                 const std::string& name, std::vector<uint32_t> rest = {})
    {
        // The name goes in before the call, and its address becomes the argument right after the
        // path. With a rest of {kOut, 8} the handler sees path, name, buffer and size.
        putString(kName, name);
        std::vector<uint32_t> args = {kName};
        args.insert(args.end(), rest.begin(), rest.end());
        return onPath(number, handler, path, args);
    }
    // Reads the attribute past the handlers, so a set or remove is judged by the host's own state.
    // A failure comes back as the errno in angle brackets: a missing attribute gives <61>, ENODATA
    // on Linux, which none of the values used here can be mistaken for.
    std::string hostValue(const std::string& hostPath, const char* name)
    {
        char value[256];
        ssize_t length = ::getxattr(hostPath.c_str(), name, value, sizeof value);
        return length < 0 ? "<" + std::to_string(errno) + ">" : std::string(value, size_t(length));
    }
    // Opens read-only through the subject's open, so that the descriptor has an entry in the
    // table; a descriptor opened directly on the host would have none. It overwrites the string at
    // kPath.
    int openFile(const std::string& path)
    {
        putString(kPath, path);
        Answer opened = call(5, SyscallHandler::open, {kPath, 0, 0});
        EXPECT_FALSE(opened.isError) << opened.value;
        return opened.value;
    }
};

TEST_P(ExtendedAttributes, SetGetListAndRemoveByPath)
{
    putString(kValue, "hello");
    Answer set = named(226, SyscallHandler::Linux_setxattr, "f", "user.greeting", {kValue, 5, 0});
    ASSERT_FALSE(set.isError) << set.value;
    EXPECT_EQ(hostValue(world.host("f"), "user.greeting"), "hello");

    fill(kOut, 16, 0xEE);
    // A size of 0 only asks for the length: 5 comes back for hello, and the buffer must stay as it
    // was.
    Answer length = named(229, SyscallHandler::Linux_getxattr, "f", "user.greeting", {kOut, 0});
    EXPECT_EQ(length.value, 5);
    EXPECT_EQ(loadBytes(kOut, 1), "\xEE");
    Answer value = named(229, SyscallHandler::Linux_getxattr, "f", "user.greeting", {kOut, 8});
    EXPECT_EQ(value.value, 5);
    EXPECT_EQ(loadBytes(kOut, 8), "hello\xEE\xEE\xEE");  // five bytes written, the rest untouched

    Answer list = onPath(232, SyscallHandler::Linux_listxattr, "f", {kOut, 256});
    ASSERT_FALSE(list.isError) << list.value;
    char expected[256];
    // The host's own list is the measure, because a file system may add names of its own, such as
    // security labels, beside user.greeting.
    const ssize_t expectedLength = ::listxattr(world.host("f").c_str(), expected, sizeof expected);
    EXPECT_EQ(loadBytes(kOut, uint32_t(list.value)), std::string(expected, size_t(expectedLength)));

    EXPECT_FALSE(named(235, SyscallHandler::Linux_removexattr, "f", "user.greeting").isError);
    EXPECT_EQ(hostValue(world.host("f"), "user.greeting"), "<" + std::to_string(ENODATA) + ">");
    Answer gone = named(229, SyscallHandler::Linux_getxattr, "f", "user.greeting", {kOut, 8});
    EXPECT_TRUE(gone.isError);
    EXPECT_EQ(gone.value, ENODATA);
}

TEST_P(ExtendedAttributes, TheLFormsActOnTheLinkTheOthersOnItsTarget)
{
    putString(kValue, "v");
    ASSERT_FALSE(named(226, SyscallHandler::Linux_setxattr, "l", "user.a", {kValue, 1, 0}).isError);
    // The set through the link followed it and landed on f.
    EXPECT_EQ(hostValue(world.host("f"), "user.a"), "v");
    // The kernel keeps no user attributes on a link: whatever it answers, the l forms get it.
    errno = 0;
    // The host is asked first with the same arguments, and both its success and its errno are
    // compared with the handler's.
    const int hostSet = ::lsetxattr(world.host("l").c_str(), "user.b", "v", 1, 0);
    const int hostSetErrno = errno;
    Answer lset = named(227, SyscallHandler::Linux_lsetxattr, "l", "user.b", {kValue, 1, 0});
    EXPECT_EQ(lset.isError, hostSet != 0);
    if (hostSet != 0) {
        EXPECT_EQ(lset.value, hostSetErrno);
    }
    errno = 0;
    const ssize_t hostGet = ::lgetxattr(world.host("l").c_str(), "user.a", nullptr, 0);
    Answer lget = named(230, SyscallHandler::Linux_lgetxattr, "l", "user.a", {kOut, 0});
    EXPECT_EQ(lget.isError, hostGet < 0);
    EXPECT_EQ(lget.value, hostGet < 0 ? errno : int(hostGet));
    Answer lremove = named(236, SyscallHandler::Linux_lremovexattr, "l", "user.a");
    // The attribute exists on f but not on l. Had the call followed the link it would have
    // succeeded, and the value checked next would be gone.
    EXPECT_TRUE(lremove.isError);
    EXPECT_EQ(hostValue(world.host("f"), "user.a"), "v");
}

TEST_P(ExtendedAttributes, DescriptorFormsAndADescriptorWithoutEntry)
{
    const int fd = openFile("f");
    putString(kName, "user.d");
    putString(kValue, "dvalue");
    EXPECT_FALSE(call(228, SyscallHandler::Linux_fsetxattr, {uint32_t(fd), kName, kValue, 6, 0}).isError);
    EXPECT_EQ(call(231, SyscallHandler::Linux_fgetxattr, {uint32_t(fd), kName, kOut, 64}).value, 6);
    EXPECT_EQ(loadBytes(kOut, 6), "dvalue");
    Answer list = call(234, SyscallHandler::Linux_flistxattr, {uint32_t(fd), kOut, 64});
    // A list holds names with their ending zeros: six letters and one zero make seven bytes.
    EXPECT_EQ(loadBytes(kOut, uint32_t(list.value)), std::string("user.d\0", 7));
    EXPECT_FALSE(call(237, SyscallHandler::Linux_fremovexattr, {uint32_t(fd), kName}).isError);
    EXPECT_EQ(hostValue(world.host("f"), "user.d"), "<" + std::to_string(ENODATA) + ">");

    // Created after the working calls, so that the list it keeps says something about the refused
    // ones alone.
    HostCallRecorder recorder;
    const int unknown = 200;
    // The duplicate makes 200 valid for the kernel while the subject's table has no entry for it.
    // EBADF can therefore only come from the table check; a handler that passed the number on
    // would succeed.
    ASSERT_EQ(::dup2(fd, unknown), unknown);  // open on the host, but not the subject's
    struct Case {
        uint32_t number;
        Handler handler;
        std::vector<uint32_t> args;
    } cases[] = {
        {231, SyscallHandler::Linux_fgetxattr, {unknown, kName, kOut, 64}},
        {228, SyscallHandler::Linux_fsetxattr, {unknown, kName, kValue, 6, 0}},
        {234, SyscallHandler::Linux_flistxattr, {unknown, kOut, 64}},
        {237, SyscallHandler::Linux_fremovexattr, {unknown, kName}},
    };
    for (const Case& c : cases) {
        Answer answer = call(c.number, c.handler, c.args);
        EXPECT_TRUE(answer.isError) << c.number;
        EXPECT_EQ(answer.value, EBADF) << c.number;
    }
    ::close(unknown);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_P(ExtendedAttributes, BadArgumentsGetTheirErrnoAndWriteNothing)
{
    putString(kValue, "hello");
    ASSERT_FALSE(named(226, SyscallHandler::Linux_setxattr, "f", "user.x", {kValue, 5, 0}).isError);
    // The bytes just below this address are mapped and those from it on are not. A buffer at
    // unmapped - 4 thus has room for four bytes.
    const SubjectAddress unmapped = pages.unmappedAddress();
    // Five bytes of prefix and 251 letters make 256, one more than the 255 Linux allows for a
    // name.
    const std::string longName = "user." + std::string(251, 'n');
    // One row is one refused call. The get row offers 8 bytes of which 4 are mapped, too few for
    // the 5 of hello; the set row has 2 of its 5 value bytes mapped. An empty name marks a call
    // that takes none.
    struct Case {
        const char* what;
        uint32_t number;
        Handler handler;
        std::string path;
        std::string name;
        std::vector<uint32_t> rest;
        int error;
    } cases[] = {
        {"empty path", 229, SyscallHandler::Linux_getxattr, "", "user.x", {kOut, 8}, ENOENT},
        {"value runs out", 229, SyscallHandler::Linux_getxattr, "f", "user.x", {unmapped - 4, 8}, EFAULT},
        {"list runs out", 232, SyscallHandler::Linux_listxattr, "f", "", {unmapped - 4, 64}, EFAULT},
        {"set value runs out", 226, SyscallHandler::Linux_setxattr, "f", "user.y", {unmapped - 2, 5, 0}, EFAULT},
        {"value above 64 KiB", 226, SyscallHandler::Linux_setxattr, "f", "user.y", {kValue, 65537, 0}, E2BIG},
        {"name of 256 bytes", 229, SyscallHandler::Linux_getxattr, "f", longName, {kOut, 8}, ERANGE},
    };
    for (const Case& c : cases) {
        // Both places are filled anew for each row, so a partial write shows up in the row that
        // made it. A copy that stopped at the page end would have changed the last four bytes.
        fill(kOut, 8, 0xEE);
        fill(unmapped - 4, 4, 0xEE);
        Answer answer = c.name.empty() ? onPath(c.number, c.handler, c.path, c.rest)
                                       : named(c.number, c.handler, c.path, c.name, c.rest);
        EXPECT_TRUE(answer.isError) << c.what;
        EXPECT_EQ(answer.value, c.error) << c.what;
        EXPECT_EQ(loadBytes(kOut, 8), std::string(8, '\xEE')) << c.what;
        EXPECT_EQ(loadBytes(unmapped - 4, 4), std::string(4, '\xEE')) << c.what;
    }
    // The two rows that set user.y must have left nothing behind, not even a shortened value.
    EXPECT_EQ(hostValue(world.host("f"), "user.y"), "<" + std::to_string(ENODATA) + ">");

    // A name running into the unmapped page, a path there, a closed descriptor.
    fill(unmapped - 3, 3, 'u');
    // The name is three letters with no zero before the page ends. It goes through onPath because
    // named() would put a proper name at kName instead.
    Answer name = onPath(229, SyscallHandler::Linux_getxattr, "f", {unmapped - 3, kOut, 8});
    EXPECT_EQ(name.value, EFAULT);
    Answer path = call(229, SyscallHandler::Linux_getxattr, {unmapped, kName, kOut, 8});
    EXPECT_EQ(path.value, EFAULT);
    // The last row left the 256-byte name here. With a valid one, EBADF can only be about
    // descriptor 150, which was never opened.
    putString(kName, "user.x");
    Answer closed = call(231, SyscallHandler::Linux_fgetxattr, {150, kName, kOut, 8});
    EXPECT_EQ(closed.value, EBADF);
}

TEST_P(ExtendedAttributes, ANegativeSizeStagesNothingAndGetsTheHostsAnswer)
{
    putString(kValue, "hello");
    ASSERT_FALSE(named(226, SyscallHandler::Linux_setxattr, "f", "user.x", {kValue, 5, 0}).isError);
    HostCallRecorder recorder;
    fill(kOut, 8, 0xEE);
    // As a signed 32-bit number this size is -16. Taken as a length to set aside it would be
    // almost 4 GiB.
    Answer answer = named(229, SyscallHandler::Linux_getxattr, "f", "user.x", {kOut, 0xFFFFFFF0u});
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].args[2], 0u);  // no buffer
    errno = 0;
    // The raw call repeats what the handler should have asked: the same file and name, no buffer,
    // and the size widened to 4294967280 without a sign. Whatever the kernel answers is the
    // expected result.
    const ssize_t host = ::syscall(SYS_getxattr, world.host("f").c_str(), "user.x", nullptr,
                                   size_t(0xFFFFFFF0u));
    EXPECT_EQ(answer.isError, host < 0);
    EXPECT_EQ(answer.value, host < 0 ? errno : int(host));
    EXPECT_EQ(loadBytes(kOut, 8), std::string(8, '\xEE'));
}

// An escape symlink stands for the host's own file: the l form reads that file's attributes.
TEST_P(ExtendedAttributes, AnEscapeSymlinkStandsForTheHostFile)
{
    const std::string secret = world.outside() + "/secret";
    world.file(secret, "host file");
    ASSERT_EQ(::setxattr(secret.c_str(), "user.outside", "host", 4, 0), 0);
    world.mkdirs(world.world() + world.outside());
    // The link's place inside the world has the same path as its target outside. Resolved within
    // the world it would point at itself, so only the host file can give an answer.
    world.link(world.world() + secret, secret);
    fill(kOut, 8, 0);
    // An l form normally stops at the link, which has no such attribute; getting host back shows
    // that the file behind it was read.
    Answer answer = named(230, SyscallHandler::Linux_lgetxattr, secret, "user.outside", {kOut, 8});
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_EQ(loadBytes(kOut, 4), "host");
}

// Neither .., nor a relative link climbing out, nor an absolute link leads out of the world.
TEST_P(ExtendedAttributes, PathsStayInTheWorld)
{
    const std::string secret = world.outside() + "/secret";
    world.file(secret, "host file");
    world.link("up", "../../..");
    world.link("abs", world.outside());
    putString(kValue, "v");
    // The path of the outside directory below the common base. With a base of /t and an outside
    // directory of /t/out it is /out, and the first path below becomes ../out/secret.
    const std::string outsideName = world.outside().substr(world.base().size());
    for (const std::string& path : {".." + outsideName + "/secret", "up" + outsideName + "/secret",
                                    "../../.." + secret, std::string("abs/secret")}) {
        Answer set = named(226, SyscallHandler::Linux_setxattr, path, "user.escape", {kValue, 1, 0});
        EXPECT_TRUE(set.isError) << path;
        // ENOENT shows that the path was looked up within the world, where no such file exists.
        // Success or another error would mean that the walk had got somewhere else.
        EXPECT_EQ(set.value, ENOENT) << path;
        Answer lset = named(227, SyscallHandler::Linux_lsetxattr, path, "user.escape", {kValue, 1, 0});
        EXPECT_EQ(lset.value, ENOENT) << path;
    }
    // The direct look at the host file catches a call that wrote the attribute and still reported
    // an error.
    EXPECT_EQ(hostValue(secret, "user.escape"), "<" + std::to_string(ENODATA) + ">");
}

// The whole suite runs twice, once with the parameter 0 and once with 3.
INSTANTIATE_TEST_SUITE_P(Modes, ExtendedAttributes, ::testing::Values(0u, 3u));

} // namespace
