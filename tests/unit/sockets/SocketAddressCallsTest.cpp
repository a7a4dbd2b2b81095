// bind, connect, accept, getsockname, getpeername, sendto and recvfrom through their handlers
// on host sockets; local socket paths judged by where the host really made the socket.
#include "SocketCallFixture.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

class SocketAddressCalls : public SocketCallFixture {
protected:
    void SetUp() override
    {
        SocketCallFixture::SetUp();
        ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(savedCwd), 0);
        SocketCallFixture::TearDown();
    }

    // A subject sockaddr_un at `at`: family 1, then the name's bytes; its length.
    uint32_t putUnix(SubjectAddress at, const std::string& name)
    {
        pages.at(at)[0] = 1;
        pages.at(at + 1)[0] = 0;
        for (size_t i = 0; i < name.size(); ++i)
            pages.at(at + 2 + uint32_t(i))[0] = uint8_t(name[i]);
        return uint32_t(2 + name.size());
    }
    // A subject sockaddr_in for 127.0.0.1 and a port in network order.
    void putInet(SubjectAddress at, uint16_t networkPort)
    {
        uint8_t record[16] = {2, 0, 0, 0, 127, 0, 0, 1};
        memcpy(record + 2, &networkPort, 2);  // as stored in memory
        for (uint32_t i = 0; i < 16; ++i)
            pages.at(at + i)[0] = record[i];
    }

    Answer bindUnix(int fd, const std::string& name)
    {
        uint32_t length = putUnix(kAddress, name);
        return run(&SocketFileDescriptor::doBind, {uint32_t(fd), kAddress, length});
    }
    Answer connectUnix(int fd, const std::string& name)
    {
        uint32_t length = putUnix(kAddress, name);
        return run(&SocketFileDescriptor::doConnect, {uint32_t(fd), kAddress, length});
    }

    bool isSocketAt(const std::string& hostPath)
    {
        struct stat st;
        return lstat(hostPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    static constexpr SubjectAddress kAddress = kBuffer;
    static constexpr SubjectAddress kLength = kBuffer + 0x200;
    static constexpr SubjectAddress kData = kBuffer + 0x400;
    char savedCwd[4096];
};

// Every way out of the world lands inside it: the host socket is made under the world root.
TEST_F(SocketAddressCalls, LocalSocketPathsStayInsideTheWorld)
{
    world.mkdirs("tmp");
    world.link("tmp/out", world.outside());         // an absolute link text is a world path
    world.link("tmp/up", "../../../../../../..");   // climbs no further than the root
    struct Case {
        const char* subjectPath;
        std::string expectedInWorld;
    } cases[] = {
        {"/tmp/s", "tmp/s"},
        {"/../../../../s1", "s1"},
        {"/tmp/up/s2", "s2"},
        {"/tmp/out/s3", ""},  // the link's text names nothing inside the world
        {"/tmp/../../tmp/s4", "tmp/s4"},
    };
    for (const Case& c : cases) {
        int fd = recorded(AF_UNIX, SOCK_STREAM, 24);
        Answer bound = bindUnix(fd, c.subjectPath);
        if (c.expectedInWorld.empty()) {
            EXPECT_TRUE(bound.isError) << c.subjectPath;
        } else {
            ASSERT_FALSE(bound.isError) << c.subjectPath << ": " << bound.value;
            EXPECT_TRUE(isSocketAt(world.host(c.expectedInWorld))) << c.subjectPath;
        }
    }
    // Nothing reached the directory outside the world or the host's root.
    EXPECT_FALSE(isSocketAt(world.outside() + "/s3"));
    EXPECT_FALSE(isSocketAt("/s1"));
    EXPECT_FALSE(isSocketAt("/s2"));
}

TEST_F(SocketAddressCalls, GetsocknameGivesTheSubjectPathWithoutTheRoot)
{
    world.mkdirs("tmp");
    int fd = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_FALSE(bindUnix(fd, "/tmp/s").isError);
    // The host keeps the pinned name it was bound by; the subject sees its own path, and the
    // length counts only it.
    sockaddr_un host = {};
    socklen_t hostLength = sizeof host;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&host), &hostLength), 0);
    EXPECT_EQ(std::string(host.sun_path).rfind("/proc/self/fd/", 0), 0u) << host.sun_path;
    EXPECT_TRUE(isSocketAt(world.host("tmp/s")));
    const uint32_t subjectLength = 2 + 6 + 1;

    put32(kLength, 110);
    Answer name = run(&SocketFileDescriptor::doGetsockname, {uint32_t(fd), kAddress, kLength});
    ASSERT_FALSE(name.isError) << name.value;
    EXPECT_EQ(load32(kLength), subjectLength);
    EXPECT_EQ(load16(kAddress), 1u);
    EXPECT_EQ(loadBytes(kAddress + 2, 7), std::string("/tmp/s\0", 7));

    // A short buffer gets the first bytes only; the length word still tells the whole.
    putString(kAddress, std::string(16, '#'));
    put32(kLength, 5);
    name = run(&SocketFileDescriptor::doGetsockname, {uint32_t(fd), kAddress, kLength});
    ASSERT_FALSE(name.isError) << name.value;
    EXPECT_EQ(load32(kLength), subjectLength);
    EXPECT_EQ(loadBytes(kAddress, 7), std::string("\1\0/tm##", 7));
}

TEST_F(SocketAddressCalls, RelativeAndAbstractNamesMeet)
{
    world.mkdirs("a");
    world.mkdirs("b");
    ASSERT_EQ(chdir(world.host("a").c_str()), 0);
    int server = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_FALSE(bindUnix(server, "rel").isError);
    EXPECT_TRUE(isSocketAt(world.host("a/rel")));
    int client = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_FALSE(connectUnix(client, "/a/rel").isError);
    // The relative name reads back relative, as bound.
    put32(kLength, 110);
    Answer name = run(&SocketFileDescriptor::doGetsockname, {uint32_t(server), kAddress, kLength});
    ASSERT_FALSE(name.isError) << name.value;
    EXPECT_EQ(load32(kLength), 2u + 4u);
    EXPECT_EQ(loadBytes(kAddress + 2, 4), std::string("rel\0", 4));

    // An abstract name is placed under the root whatever the working directory.
    int abstractServer = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_FALSE(bindUnix(abstractServer, std::string("\0name", 5)).isError);
    sockaddr_un host = {};
    socklen_t hostLength = sizeof host;
    ASSERT_EQ(::getsockname(abstractServer, reinterpret_cast<sockaddr*>(&host), &hostLength), 0);
    EXPECT_EQ(std::string(host.sun_path + 1, hostLength - 3), world.world() + "/name");
    ASSERT_EQ(chdir(world.host("b").c_str()), 0);
    int abstractClient = recorded(AF_UNIX, SOCK_DGRAM, 24);
    Answer reached = connectUnix(abstractClient, std::string("\0name", 5));
    EXPECT_FALSE(reached.isError) << reached.value;
}

// Names bound through pinned paths read back as the subject's paths, whole even where they are
// longer than the pinned form the host keeps, and a name read back reaches its socket.
TEST_F(SocketAddressCalls, BoundNamesReadBackAsSubjectPathsAndReachTheirSockets)
{
    const std::string directory = "/a/" + std::string(50, 'd');
    const std::string senderName = directory + "/sender";
    world.mkdirs(directory.substr(1));
    int receiver = recorded(AF_UNIX, SOCK_DGRAM, 24);
    int sender = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_FALSE(bindUnix(receiver, "/a/receiver").isError);
    ASSERT_FALSE(bindUnix(sender, senderName).isError);
    uint32_t length = putUnix(kAddress, "/a/receiver");
    putString(kData, "ping");
    Answer sent =
        run(&SocketFileDescriptor::doSendto, {uint32_t(sender), kData, 4, 0, kAddress, length});
    ASSERT_FALSE(sent.isError) << sent.value;
    const SubjectAddress got = kData + 0x100;
    const SubjectAddress from = kData + 0x200;
    put32(kLength, 110);
    Answer received = run(&SocketFileDescriptor::doRecvfrom,
                          {uint32_t(receiver), got, 100, 0, from, kLength});
    ASSERT_FALSE(received.isError) << received.value;
    const uint32_t whole = uint32_t(2 + senderName.size() + 1);
    EXPECT_EQ(load32(kLength), whole);
    EXPECT_EQ(loadBytes(from + 2, whole - 2), senderName + std::string(1, '\0'));
    Answer reply = run(&SocketFileDescriptor::doSendto,
                       {uint32_t(receiver), kData, 4, 0, from, load32(kLength)});
    ASSERT_FALSE(reply.isError) << reply.value;
    char buffer[8];
    EXPECT_EQ(::recv(sender, buffer, sizeof buffer, MSG_DONTWAIT), 4);
    // getsockname gives the whole name too.
    put32(kLength, 110);
    Answer name = run(&SocketFileDescriptor::doGetsockname, {uint32_t(sender), from, kLength});
    ASSERT_FALSE(name.isError) << name.value;
    EXPECT_EQ(load32(kLength), whole);
    EXPECT_EQ(loadBytes(from + 2, whole - 2), senderName + std::string(1, '\0'));
}

// Every name Linux takes, whatever the world root in front makes of its length: relative ones
// in a directory whose whole path does not fit an address, absolute ones, and a name of all
// 108 bytes without a terminator; each is made where it names and read back as bound.
TEST_F(SocketAddressCalls, LongNamesAndPaths)
{
    std::string deep = "d/" + std::string(60, 'x') + "/" + std::string(60, 'y');
    world.mkdirs(deep);
    ASSERT_EQ(chdir(world.host(deep).c_str()), 0);
    struct Case {
        std::string name;
        std::string made;
    } cases[] = {
        {"s", deep + "/s"},
        {"./" + std::string(105, 'n'), deep + "/" + std::string(105, 'n')},
        {std::string(108, 'm'), deep + "/" + std::string(108, 'm')},
        {"../" + std::string(60, 'y') + "/" + std::string(40, 'a'),
         deep + "/" + std::string(40, 'a')},
        {"/d/" + std::string(104, 'b'), "d/" + std::string(104, 'b')},
    };
    for (const Case& c : cases) {
        int fd = recorded(AF_UNIX, SOCK_DGRAM, 24);
        Answer bound = bindUnix(fd, c.name);
        ASSERT_FALSE(bound.isError) << c.name << ": " << bound.value;
        EXPECT_TRUE(isSocketAt(world.host(c.made))) << c.name;
        put32(kLength, 110);
        Answer name = run(&SocketFileDescriptor::doGetsockname, {uint32_t(fd), kAddress, kLength});
        ASSERT_FALSE(name.isError) << name.value;
        EXPECT_EQ(load32(kLength), uint32_t(2 + c.name.size() + 1)) << c.name;
        const uint32_t shown = c.name.size() < 108 ? uint32_t(c.name.size() + 1) : 108;
        EXPECT_EQ(loadBytes(kAddress + 2, shown), std::string(c.name.c_str(), shown)) << c.name;
        // A datagram reaches it by the same name.
        int sender = recorded(AF_UNIX, SOCK_DGRAM, 24);
        const uint32_t length = putUnix(kAddress, c.name);
        putString(kData, "ping");
        Answer sent =
            run(&SocketFileDescriptor::doSendto, {uint32_t(sender), kData, 4, 0, kAddress, length});
        EXPECT_FALSE(sent.isError) << c.name << ": " << sent.value;
        char buffer[8];
        EXPECT_EQ(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 4) << c.name;
    }
    // 109 bytes are one too many; a name outside every directory of the world: its missing
    // directory.
    int fd = recorded(AF_UNIX, SOCK_STREAM, 24);
    EXPECT_EQ(bindUnix(fd, std::string(109, 'n')).value, EINVAL);
    ASSERT_EQ(chdir(savedCwd), 0);
    EXPECT_EQ(bindUnix(fd, "s").value, ENOENT);
}

struct LengthCase {
    const char* name;
    uint32_t length;
    int error;
};

TEST_F(SocketAddressCalls, BindAndConnectLengths)
{
    int fd = recorded(AF_INET, SOCK_DGRAM, 35);
    putInet(kAddress, 0);
    const LengthCase cases[] = {
        {"129 bytes", 129, EINVAL}, {"0xFFFFFFFF", 0xFFFFFFFFu, EINVAL},
        {"15 bytes", 15, EINVAL},   {"1 byte", 1, EINVAL},
    };
    for (const LengthCase& c : cases) {
        Answer a = run(&SocketFileDescriptor::doBind, {uint32_t(fd), kAddress, c.length});
        EXPECT_TRUE(a.isError) << c.name;
        EXPECT_EQ(a.value, c.error) << c.name;
    }
    // Length 0 reaches the host, which refuses it.
    Answer empty = run(&SocketFileDescriptor::doBind, {uint32_t(fd), kAddress, 0});
    EXPECT_EQ(empty.value, EINVAL);
    // A record that runs into the unmapped page, a descriptor without an entry.
    Answer cut = run(&SocketFileDescriptor::doConnect,
                     {uint32_t(fd), pages.unmappedAddress() - 8, 16});
    EXPECT_EQ(cut.value, EFAULT);
    Answer unknown = run(&SocketFileDescriptor::doConnect, {200, kAddress, 16});
    EXPECT_EQ(unknown.value, EBADF);
}

TEST_F(SocketAddressCalls, AcceptRegistersAndHandsBackThePeer)
{
    int listener = recorded(AF_INET, SOCK_STREAM, 30);
    putInet(kAddress, 0);
    ASSERT_FALSE(run(&SocketFileDescriptor::doBind, {uint32_t(listener), kAddress, 16}).isError);
    ASSERT_EQ(::listen(listener, 4), 0);
    sockaddr_in at = {};
    socklen_t atLength = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atLength), 0);
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Bad records are refused before the connection is taken: it stays for the next accept.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), atLength), 0);
    Answer badLength = run(&SocketFileDescriptor::doAccept,
                           {uint32_t(listener), kAddress, pages.unmappedAddress() - 2});
    EXPECT_EQ(badLength.value, EFAULT);
    put32(kLength, 0xFFFFFFFFu);
    Answer negative = run(&SocketFileDescriptor::doAccept, {uint32_t(listener), kAddress, kLength});
    EXPECT_EQ(negative.value, EINVAL);
    put32(kLength, 16);
    Answer badRecord = run(&SocketFileDescriptor::doAccept,
                           {uint32_t(listener), pages.unmappedAddress() - 8, kLength});
    EXPECT_EQ(badRecord.value, EFAULT);

    Answer accepted = run(&SocketFileDescriptor::doAccept4,
                          {uint32_t(listener), kAddress, kLength, SOCK_CLOEXEC});
    ASSERT_FALSE(accepted.isError) << accepted.value;
    ASSERT_NE(entry(accepted.value), nullptr);
    EXPECT_EQ(entry(accepted.value)->type, 30);
    EXPECT_EQ(fcntl(accepted.value, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The peer is the client: its own name, seen from its side.
    sockaddr_in clientName = {};
    socklen_t clientLength = sizeof clientName;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientName), &clientLength), 0);
    EXPECT_EQ(load32(kLength), 16u);
    EXPECT_EQ(load16(kAddress), 2u);
    EXPECT_EQ(loadBytes(kAddress + 2, 6),
              std::string(reinterpret_cast<const char*>(&clientName.sin_port), 6));
    // getpeername of the accepted end agrees.
    putString(kAddress, std::string(16, '#'));
    Answer peer = run(&SocketFileDescriptor::doGetpeername,
                      {uint32_t(accepted.value), kAddress, kLength});
    ASSERT_FALSE(peer.isError) << peer.value;
    EXPECT_EQ(loadBytes(kAddress + 2, 6),
              std::string(reinterpret_cast<const char*>(&clientName.sin_port), 6));
    // Unknown flags are refused.
    Answer flags = run(&SocketFileDescriptor::doAccept4, {uint32_t(listener), 0, 0, 1});
    EXPECT_EQ(flags.value, EINVAL);
    ::close(client);
}

TEST_F(SocketAddressCalls, SendtoAndRecvfromCarryTheAddresses)
{
    int receiver = recorded(AF_INET, SOCK_DGRAM, 35);
    int sender = recorded(AF_INET, SOCK_DGRAM, 35);
    putInet(kAddress, 0);
    ASSERT_FALSE(run(&SocketFileDescriptor::doBind, {uint32_t(receiver), kAddress, 16}).isError);
    ASSERT_FALSE(run(&SocketFileDescriptor::doBind, {uint32_t(sender), kAddress, 16}).isError);
    sockaddr_in to = {};
    socklen_t toLength = sizeof to;
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &toLength), 0);
    sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::getsockname(sender, reinterpret_cast<sockaddr*>(&from), &fromLength), 0);

    putInet(kAddress, to.sin_port);
    putString(kData, "datagram");
    Answer longAddress = run(&SocketFileDescriptor::doSendto,
                             {uint32_t(sender), kData, 8, 0, kAddress, 200});
    EXPECT_EQ(longAddress.value, EINVAL);
    Answer sent = run(&SocketFileDescriptor::doSendto,
                      {uint32_t(sender), kData, 8, 0, kAddress, 16});
    ASSERT_FALSE(sent.isError) << sent.value;
    EXPECT_EQ(sent.value, 8);

    SubjectAddress got = kData + 0x100;
    put32(kLength, 16);
    putString(kAddress, std::string(16, '#'));
    Answer received = run(&SocketFileDescriptor::doRecvfrom,
                          {uint32_t(receiver), got, 100, 0, kAddress, kLength});
    ASSERT_FALSE(received.isError) << received.value;
    EXPECT_EQ(received.value, 8);
    EXPECT_EQ(loadBytes(got, 8), "datagram");
    EXPECT_EQ(load32(kLength), 16u);
    EXPECT_EQ(load16(kAddress), 2u);
    EXPECT_EQ(loadBytes(kAddress + 2, 6),
              std::string(reinterpret_cast<const char*>(&from.sin_port), 6));

    // A negative length word: EINVAL after the datagram is taken.
    ASSERT_EQ(::sendto(sender, "second", 6, 0, reinterpret_cast<sockaddr*>(&to), toLength), 6);
    putString(got, "untouched");
    put32(kLength, 0xFFFFFFFFu);
    Answer negative = run(&SocketFileDescriptor::doRecvfrom,
                          {uint32_t(receiver), got, 100, 0, kAddress, kLength});
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);

    // An address record that runs into the unmapped page: EFAULT, nothing written past it.
    ASSERT_EQ(::sendto(sender, "third", 5, 0, reinterpret_cast<sockaddr*>(&to), toLength), 5);
    put32(kLength, 16);
    Answer cut = run(&SocketFileDescriptor::doRecvfrom,
                     {uint32_t(receiver), got, 100, 0, pages.unmappedAddress() - 8, kLength});
    EXPECT_EQ(cut.value, EFAULT);
    EXPECT_EQ(loadBytes(pages.unmappedAddress() - 8, 8), std::string(8, '\0'));
}

} // namespace
