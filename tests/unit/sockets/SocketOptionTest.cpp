// setsockopt and getsockopt through their handlers on host sockets: the host sees the
// PowerPC option numbers and layouts, the subject its own.
#include "SocketCallFixture.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

class SocketOptions : public SocketCallFixture {
protected:
    Answer set(int fd, uint32_t level, uint32_t option, std::vector<uint32_t> words,
               uint32_t length)
    {
        putWords(kValue, words);
        return run(&SocketFileDescriptor::doSetsockopt,
                   {uint32_t(fd), level, option, kValue, length});
    }
    Answer get(int fd, uint32_t level, uint32_t option, uint32_t length)
    {
        putWords(kLength, {length});
        return run(&SocketFileDescriptor::doGetsockopt,
                   {uint32_t(fd), level, option, kValue, kLength});
    }

    static constexpr SubjectAddress kValue = kBuffer;
    static constexpr SubjectAddress kLength = kBuffer + 0x100;
};

TEST_F(SocketOptions, TimeoutsWidenAndNumbersMapToTheHosts)
{
    int fd = recorded(AF_INET, SOCK_DGRAM, 35);
    // The subject's SO_RCVTIMEO (20) is the host's 18, with a timeval of 64-bit fields.
    Answer timeout = set(fd, 1, 20, {2, 0}, 8);
    ASSERT_FALSE(timeout.isError) << timeout.value;
    timeval host = {};
    socklen_t hostLength = sizeof host;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &host, &hostLength), 0);
    EXPECT_EQ(host.tv_sec, 2);
    putWords(kValue, {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu});
    Answer read = get(fd, 1, 20, 8);
    ASSERT_FALSE(read.isError) << read.value;
    EXPECT_EQ(load32(kValue), 2u);
    EXPECT_EQ(load32(kValue + 4), 0u);
    EXPECT_EQ(load32(kValue + 8), 0xAAAAAAAAu);  // nothing past the subject's length
    EXPECT_EQ(load32(kLength), 8u);

    // SO_PASSCRED is 16 on i386 and 20 here.
    int local = recorded(AF_UNIX, SOCK_DGRAM, 24);
    Answer passcred = set(local, 1, 16, {1}, 4);
    ASSERT_FALSE(passcred.isError) << passcred.value;
    int on = 0;
    socklen_t onLength = sizeof on;
    ASSERT_EQ(::getsockopt(local, SOL_SOCKET, SO_PASSCRED, &on, &onLength), 0);
    EXPECT_EQ(on, 1);
}

struct RoundTrip {
    const char* name;
    int domain;
    int type;
    int32_t code;
    uint32_t level;
    uint32_t option;
    uint32_t value;
};

TEST_F(SocketOptions, IntegerOptionsRoundTrip)
{
    const RoundTrip cases[] = {
        {"SO_REUSEADDR", AF_INET, SOCK_STREAM, 30, 1, 2, 1},
        {"SO_KEEPALIVE", AF_INET, SOCK_STREAM, 30, 1, 9, 1},
        {"TCP_NODELAY", AF_INET, SOCK_STREAM, 30, 6, 1, 1},
        {"IP_TTL", AF_INET, SOCK_DGRAM, 35, 0, 2, 33},
        {"SO_RCVLOWAT", AF_INET, SOCK_STREAM, 30, 1, 18, 7},
    };
    for (const RoundTrip& c : cases) {
        int fd = recorded(c.domain, c.type, c.code);
        Answer s = set(fd, c.level, c.option, {c.value}, 4);
        ASSERT_FALSE(s.isError) << c.name << ": " << s.value;
        putWords(kValue, {0});
        if (c.level == 0)
            continue;  // IP_TTL is read back below through the host
        Answer g = get(fd, c.level, c.option, 4);
        ASSERT_FALSE(g.isError) << c.name << ": " << g.value;
        EXPECT_EQ(load32(kValue), c.value) << c.name;
        EXPECT_EQ(load32(kLength), 4u) << c.name;
    }
    int ttlSocket = recorded(AF_INET, SOCK_DGRAM, 35);
    ASSERT_FALSE(set(ttlSocket, 0, 2, {0x21}, 1).isError);  // one byte
    int ttl = 0;
    socklen_t ttlLength = sizeof ttl;
    ASSERT_EQ(::getsockopt(ttlSocket, IPPROTO_IP, IP_TTL, &ttl, &ttlLength), 0);
    EXPECT_EQ(ttl, 0x21);
    // SO_TYPE, SO_ERROR and SO_ACCEPTCONN are read only.
    int stream = recorded(AF_INET, SOCK_STREAM, 30);
    ASSERT_FALSE(get(stream, 1, 3, 4).isError);
    EXPECT_EQ(load32(kValue), uint32_t(SOCK_STREAM));
    ASSERT_FALSE(get(stream, 1, 4, 4).isError);
    EXPECT_EQ(load32(kValue), 0u);
    ASSERT_FALSE(get(stream, 1, 30, 4).isError);
    EXPECT_EQ(load32(kValue), 0u);
}

TEST_F(SocketOptions, PeerCredentialsAndFilters)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    descriptorEntries::record(&main.thread, ends[0], 24, "socket:[0]", 0);
    descriptorEntries::record(&main.thread, ends[1], 24, "socket:[0]", 0);
    Answer credentials = get(ends[0], 1, 17, 12);
    ASSERT_FALSE(credentials.isError) << credentials.value;
    EXPECT_EQ(load32(kValue), uint32_t(getpid()));
    EXPECT_EQ(load32(kValue + 4), uint32_t(getuid()));
    EXPECT_EQ(load32(kValue + 8), uint32_t(getgid()));
    EXPECT_EQ(load32(kLength), 12u);

    // Two instructions, "ld len" and "ret a": the kernel checks every code and constant.
    SubjectAddress program = kBuffer + 0x200;
    putWords(program, {0x80 | (0u << 16), 0, 0x16, 0});
    putWords(kValue, {2, program});
    Answer filter = run(&SocketFileDescriptor::doSetsockopt,
                        {uint32_t(ends[0]), 1, 26, kValue, 8});
    EXPECT_FALSE(filter.isError) << filter.value;
    // A code the kernel does not know: refused, so the conversion reached it.
    putWords(program, {0xFFFF, 0});
    putWords(kValue, {1, program});
    Answer bad = run(&SocketFileDescriptor::doSetsockopt, {uint32_t(ends[0]), 1, 26, kValue, 8});
    EXPECT_TRUE(bad.isError);
}

struct Refusal {
    const char* name;
    bool reading;
    uint32_t level;
    uint32_t option;
    uint32_t length;
    int error;
};

TEST_F(SocketOptions, RefusalsWithoutAHostCall)
{
    int fd = recorded(AF_INET, SOCK_STREAM, 30);
    const Refusal cases[] = {
        {"SO_PEERCRED", false, 1, 17, 4, ENOPROTOOPT},
        {"level 300", false, 300, 1, 4, ENOPROTOOPT},
        {"IP_OPTIONS of 41 bytes", false, 0, 4, 41, EINVAL},
        {"SO_ATTACH_FILTER of 16 bytes", false, 1, 26, 16, EINVAL},
        {"SO_LINGER of 4 bytes", false, 1, 13, 4, EINVAL},
        {"TCP_INFO", false, 6, 11, 4, ENOPROTOOPT},
        {"option 32", true, 1, 32, 4, ENOPROTOOPT},
        {"level 300", true, 300, 1, 4, EOPNOTSUPP},
        {"negative length", true, 1, 3, 0xFFFFFFFFu, EINVAL},
    };
    for (const Refusal& c : cases) {
        putWords(kValue, {0x5A5A5A5Au});
        Answer a = c.reading ? get(fd, c.level, c.option, c.length)
                             : set(fd, c.level, c.option, {0x5A5A5A5Au}, c.length);
        EXPECT_TRUE(a.isError) << c.name;
        EXPECT_EQ(a.value, c.error) << c.name;
        EXPECT_EQ(load32(kValue), 0x5A5A5A5Au) << c.name;
    }
    EXPECT_FALSE(set(fd, 1, 14, {1}, 4).isError);  // SO_BSDCOMPAT: nothing to do
    // A length word in the unmapped page.
    Answer cut = run(&SocketFileDescriptor::doGetsockopt,
                     {uint32_t(fd), 1, 3, kValue, pages.unmappedAddress() - 2});
    EXPECT_EQ(cut.value, EFAULT);
    // A length byte below 2 would never end the walk.
    putWords(kValue, {0x00040007u});
    EXPECT_EQ(run(&SocketFileDescriptor::doSetsockopt, {uint32_t(fd), 0, 4, kValue, 4}).value,
              EINVAL);
}

// Options outside the tables: an integer goes to the host as it is (the answer is the host's
// own for the same call), anything else is refused as an option the kernel lacks.
TEST_F(SocketOptions, OptionsWithoutRulesPassIntegersAndRefuseTheRest)
{
    int fd = recorded(AF_INET, SOCK_DGRAM, 31);
    int twin = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(twin, 0);
    const struct {
        uint32_t level;
        uint32_t option;
        uint32_t value;
    } integers[] = {
        {200, 1, 1}, {2, 1, 1},      // levels of other protocols
        {0, 2, 33},  {0, 1, 0x10},   // IP_TTL, IP_TOS
        {0, 14, 0},  {0, 24, 1},     // IP_MTU, IP_BIND_ADDRESS_NO_PORT
        {0, 15, 1},  {41, 7, 1},     // IP_FREEBIND, IPV6_CHECKSUM
    };
    for (const auto& c : integers) {
        int value = int(c.value);
        const int hostSet = ::setsockopt(twin, int(c.level), int(c.option), &value, 4) == 0 ? 0 : errno;
        Answer set = this->set(fd, c.level, c.option, {c.value}, 4);
        EXPECT_EQ(set.isError ? set.value : 0, hostSet) << c.level << " " << c.option;
        socklen_t length = 4;
        value = 0;
        const int hostGet = ::getsockopt(twin, int(c.level), int(c.option), &value, &length) == 0 ? 0 : errno;
        Answer got = get(fd, c.level, c.option, 4);
        EXPECT_EQ(got.isError ? got.value : 0, hostGet) << c.level << " " << c.option;
        if (!got.isError && hostGet == 0) {
            EXPECT_EQ(load32(kValue), uint32_t(value)) << c.level << " " << c.option;
        }
    }
    ::close(twin);
    // Records without a conversion: IP_IPSEC_POLICY, IPV6_PKTINFO, a wide value elsewhere.
    const struct {
        bool reading;
        uint32_t level;
        uint32_t option;
        uint32_t length;
    } records[] = {{true, 0, 16, 16}, {false, 0, 16, 16}, {false, 41, 50, 20},
                   {false, 200, 1, 8}, {true, 263, 21, 24}};
    for (const auto& c : records) {
        Answer a = c.reading ? get(fd, c.level, c.option, c.length)
                             : set(fd, c.level, c.option, {0, 0, 0, 0, 0, 0}, c.length);
        EXPECT_TRUE(a.isError) << c.level << " " << c.option;
        EXPECT_EQ(a.value, ENOPROTOOPT) << c.level << " " << c.option;
    }
}

} // namespace
