// The running daemon (started by the test fixture through scripts/daemon), seen by test
// clients: status replies, handshake and goodbye, untrusted datagrams and many clients.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts the entries of the process's /proc fd directory, one per open descriptor, skipping "."
// and "..". Returns -1 when the directory cannot be opened, so a vanished process is not mistaken
// for one with no descriptors.
int countDescriptors(int pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.')
            count++;
    closedir(directory);
    return count;
}

// Returns the whole log as it stands now, or an empty string when it cannot be opened. A search
// therefore also sees lines written by earlier tests.
std::string daemonLogText()
{
    std::string text;
    FILE* file = fopen(daemonPaths.logPath, "r");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// Runs `body` in `count` child processes; true when every child exited with status 0.
template <typename Body>
bool inChildren(int count, Body body)
{
    std::vector<pid_t> children;
    for (int i = 0; i < count; i++) {
        // The child leaves through _exit, so it never returns into the test runner or runs the
        // exit handlers it inherited from the parent.
        pid_t child = fork();
        if (child == 0)
            _exit(body(i));
        children.push_back(child);
    }
    bool allPassed = true;
    for (pid_t child : children) {
        int status = 0;
        // The wait comes before the && chain, so each child is reaped even after an earlier one
        // has failed.
        waitpid(child, &status, 0);
        allPassed = allPassed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return allPassed;
}

class DaemonRequestsTest : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body, so the tests can rely on a
    // positive daemonPid and an open client.
    void SetUp() override
    {
        ASSERT_TRUE(makeDaemonPaths());
        daemonPid = runningDaemonPid();
        ASSERT_GT(daemonPid, 0) << "the daemon fixture is not running";
        ASSERT_TRUE(client.open());
    }
    DaemonTestClient client;
    int daemonPid = -1;
};

struct StatusCase {
    uint32_t api;
    uint32_t service;
    int32_t expectedStatus;
};

TEST_F(DaemonRequestsTest, StatusRepliesCarryTheRequestAndTheDaemonsCredentials)
{
    // The first case has both another api and a service of 4000, and expects -3: the api outranks
    // the service. Service 9 gives -1, and other tests use it as a request that is sure to be
    // answered.
    const StatusCase cases[] = {
        {3, 4000, -3},
        {4, 0, -2},
        {4, 3, -2},
        {4, 9, -1},
    };
    uint64_t number = 1000;
    for (const StatusCase& c : cases) {
        DaemonMessageHeader request = client.request(c.service, 7, ++number);
        // Set after request() has filled the header, so just this field differs from an ordinary
        // request.
        request.api = c.api;
        ASSERT_EQ(88, client.send(request));
        DaemonReply reply;
        ASSERT_TRUE(client.receive(&reply, 10000)) << "service " << c.service;
        EXPECT_EQ(uint32_t(SERVICE_STATUS_REPLY), reply.header.service);
        EXPECT_EQ(c.expectedStatus, reply.header.code) << "service " << c.service;
        EXPECT_EQ(number, reply.header.requestID);
        EXPECT_EQ(client.idSeconds, reply.header.clientIdSeconds);
        EXPECT_EQ(client.idNanoseconds, reply.header.clientIdNanoseconds);
        EXPECT_EQ(c.api, reply.header.api);
        ASSERT_TRUE(reply.hadCredentials);
        EXPECT_EQ(daemonPid, reply.credentials.pid);
    }
}

TEST_F(DaemonRequestsTest, HandshakeGetsNoReply)
{
    ASSERT_EQ(88, client.send(client.request(SERVICE_HANDSHAKE, CODE_HANDSHAKE, 5)));
    DaemonReply reply;
    EXPECT_FALSE(client.receive(&reply, 1500));
}

TEST_F(DaemonRequestsTest, GoodbyeForAnotherPidIsLoggedAndIgnored)
{
    DaemonMessageHeader goodbye = client.request(SERVICE_GOODBYE, 0);
    // Any pid but the sender's own will do; the daemon has to notice that the two differ.
    goodbye.senderPid = getpid() + 1;
    ASSERT_EQ(88, client.send(goodbye));
    // The daemon handles datagrams in order: once the next one is answered, the goodbye was seen.
    ASSERT_EQ(88, client.send(client.request(9, 1, 77)));
    DaemonReply reply;
    ASSERT_TRUE(client.receive(&reply, 10000));
    EXPECT_NE(std::string::npos,
              daemonLogText().find("client attempt to delete another client - pids don't match"));
}

TEST_F(DaemonRequestsTest, UntrustedDatagramsNeitherStopNorLeak)
{
    // Settle: one answered request, so that earlier traffic is done.
    ASSERT_EQ(88, client.send(client.request(9, 1, 1)));
    DaemonReply reply;
    ASSERT_TRUE(client.receive(&reply, 10000));
    // The baseline is taken once the daemon is idle again, because a descriptor held for a request
    // in progress would distort the comparison at the end.
    int before = countDescriptors(daemonPid);
    ASSERT_GT(before, 0);
    bool passed = inChildren(6, [](int seed) {
        DaemonTestClient fuzzer;
        if (!fuzzer.open())
            return 1;
        // Fixed seeds, 1234 to 1239, give each child its own sequence and make a failing run
        // repeatable with the same C library.
        srand(1234 + seed);
        // Sent along with about a quarter of the datagrams. A received descriptor that the daemon
        // left open would raise its count at the end.
        int spare = open("/dev/null", O_RDONLY);
        for (int i = 0; i < 150; i++) {
            uint8_t bytes[400];
            for (uint8_t& byte : bytes)
                byte = static_cast<uint8_t>(rand());
            // Sizes lie on both sides of the 88-byte header: empty, one byte short, exact, and up
            // to 88 + 299 = 387, which still fits the 400-byte buffer.
            size_t sizes[] = {0, 1, 40, 87, 88, 88 + static_cast<size_t>(rand() % 300)};
            size_t size = sizes[rand() % 6];
            if (size >= 88 && rand() % 2) {
                // A plausible header with random arguments, so that services see it too.
                DaemonMessageHeader header = fuzzer.request(rand() % 7, rand() % 60, rand());
                if (rand() % 4 == 0)
                    header.service = 1000 + rand() % 2;
                // Copies just the first 56 bytes; the arguments start at offset 56 and keep their
                // random content.
                memcpy(bytes, &header, 56);
            }
            bool credentials = rand() % 3 == 0;
            int descriptor = rand() % 4 == 0 ? spare : -1;
            fuzzer.sendBytes(bytes, size, credentials, descriptor);
        }
        close(spare);
        return 0;
    });
    EXPECT_TRUE(passed);
    // Signal 0 delivers nothing and merely tests that the process exists.
    ASSERT_EQ(0, kill(daemonPid, 0)) << "the daemon stopped";
    // Drain replies to the random requests, then check that a valid request is answered.
    while (client.receive(&reply, 200)) {
    }
    ASSERT_EQ(88, client.send(client.request(9, 1, 4242)));
    bool answered = false;
    // Late replies to the random datagrams may still come first, so up to 50 receives are tried
    // until the number 4242 turns up.
    for (int i = 0; i < 50 && !answered; i++)
        answered = client.receive(&reply, 10000) && reply.header.requestID == 4242;
    EXPECT_TRUE(answered);
    EXPECT_EQ(before, countDescriptors(daemonPid));
}

TEST_F(DaemonRequestsTest, ManyClientsEachGetExactlyTheirOwnReplies)
{
    // The distinct exit codes tell a reader where a child gave up; inChildren itself just
    // separates zero from the rest.
    bool passed = inChildren(24, [](int index) {
        DaemonTestClient own;
        if (!own.open())
            return 10;
        // Rounds of a few requests in flight at once, fewer than a socket queues.
        const int rounds = 5;
        const int inFlight = 4;
        for (int round = 0; round < rounds; round++) {
            for (int i = 0; i < inFlight; i++) {
                // The pid keeps the numbers of different clients apart: pid 4321 in round 2 with i
                // = 3 sends 4321000 + 8 + 3 = 4321011. A reply delivered to the wrong client would
                // show at once.
                DaemonMessageHeader request =
                    own.request(9, 3, getpid() * 1000ull + round * inFlight + i);
                if (own.send(request) != 88)
                    return 11;
            }
            // Some clients leave without reading: the daemon must not mind.
            if (index % 5 == 4)
                return 0;
            for (int i = 0; i < inFlight; i++) {
                DaemonReply reply;
                if (!own.receive(&reply, 20000))
                    return 12;
                // Replies must come back in the order of the requests, each with the status for
                // service 9.
                if (reply.header.requestID != getpid() * 1000ull + round * inFlight + i ||
                    reply.header.code != -1)
                    return 13;
            }
        }
        // After all 20 replies the socket must stay silent; one more message means a duplicate or
        // somebody else's reply.
        DaemonReply extra;
        return own.receive(&extra, 300) ? 14 : 0;
    });
    EXPECT_TRUE(passed);
    EXPECT_EQ(0, kill(daemonPid, 0));
}

} // namespace
