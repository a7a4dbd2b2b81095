// The fixture the socket call tests share: a subject thread with pages and a descriptor table,
// the handlers called with their six argument words, and host sockets recorded in the table as
// the socket calls would record them.
#ifndef HELIART_TESTS_UNIT_SOCKETS_SOCKETCALLFIXTURE_H
#define HELIART_TESTS_UNIT_SOCKETS_SOCKETCALLFIXTURE_H

#include "../fileCalls/FileCallFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

class SocketCallFixture : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }

    Answer run(SocketFileDescriptor::Operation operation, std::vector<uint32_t> w)
    {
        w.resize(6);
        bool isError = false;
        int64_t value = operation(&main.thread, &isError, w[0], w[1], w[2], w[3], w[4], w[5]);
        return Answer{int32_t(value), isError};
    }

    // A host socket recorded with `code`.
    int recorded(int domain, int type, int32_t code)
    {
        int fd = ::socket(domain, type, 0);
        EXPECT_GE(fd, 0);
        descriptorEntries::record(&main.thread, fd, code, "socket:[0]", 0);
        return fd;
    }

    // A pair of host sockets recorded with `code`.
    void recordedPair(int domain, int type, int32_t code, int ends[2])
    {
        ASSERT_EQ(::socketpair(domain, type, 0, ends), 0);
        for (int i = 0; i < 2; ++i)
            descriptorEntries::record(&main.thread, ends[i], code, "socket:[0]", 0);
    }

    // A connected loopback TCP pair recorded with code 30.
    void tcpPair(int ends[2])
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        ends[0] = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(ends[0], reinterpret_cast<sockaddr*>(&address), size), 0);
        ends[1] = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(ends[1], 0);
        ::close(listener);
        for (int i = 0; i < 2; ++i)
            descriptorEntries::record(&main.thread, ends[i], 30, "socket:[0]", 0);
    }

    // Little-endian words in subject memory.
    void put32(SubjectAddress at, uint32_t value)
    {
        for (uint32_t b = 0; b < 4; ++b)
            pages.at(at + b)[0] = uint8_t(value >> (8 * b));
    }
    void putWords(SubjectAddress at, std::vector<uint32_t> words)
    {
        for (size_t i = 0; i < words.size(); ++i)
            put32(at + uint32_t(4 * i), words[i]);
    }
};

#endif
