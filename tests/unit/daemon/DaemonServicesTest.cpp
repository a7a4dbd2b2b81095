// The daemon's services seen by test clients: process watches, persistent hints and the CPU
// load monitor, alone and under many clients.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string daemonLogText()
{
    std::string text;
    FILE* file = fopen(daemonPaths.logPath, "r");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    // Appends exactly the bytes read, since the buffer has no terminating zero.
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// Starts a process that never talks to the daemon, to be watched and then killed. The caller must
// pass the pid to endProcess, which also reaps it.
pid_t startSleeper()
{
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

void endProcess(pid_t pid)
{
    kill(pid, SIGKILL);
    // Reaping matters: a killed child remains as a zombie, whose pid still counts as existing,
    // until its parent waits for it.
    waitpid(pid, nullptr, 0);
}

// Runs `body` in a child; its exit status.
template <typename Body>
int inChild(Body body)
{
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status; 200 stands for that and lies outside the
    // small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Sends a request and makes sure the daemon has handled what came before: the hints service
// answers every get.
bool settle(DaemonTestClient& client)
{
    // The number marks this get among whatever else arrives. Messages read before its reply are
    // thrown away, so call this before causing a message the test wants to see.
    DaemonMessageHeader get = client.request(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS, 31337);
    setHeaderArgU64(get, 56, 0xfeedull);
    if (client.send(get) != 88)
        return false;
    DaemonReply reply;
    // The ten seconds apply to each receive, not to the whole loop.
    while (client.receive(&reply, 10000))
        if (reply.header.requestID == 31337)
            return true;
    return false;
}

void watch(DaemonTestClient& client, int pid)
{
    DaemonMessageHeader request = client.request(SERVICE_PROCESS_MONITOR, CODE_WATCH_PROCESS);
    setHeaderArgI32(request, 56, pid);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on with
    // the failure recorded.
    ASSERT_EQ(88, client.send(request));
}

std::vector<WireHint> hintsOf(const DaemonReply& reply)
{
    // The division drops an incomplete hint at the end: 20 bytes give two hints of 8 bytes. The
    // copy avoids reading the byte buffer through a WireHint pointer, and is skipped when there is
    // nothing to copy.
    std::vector<WireHint> hints(reply.payload.size() / sizeof(WireHint));
    if (!hints.empty())
        memcpy(hints.data(), reply.payload.data(), hints.size() * sizeof(WireHint));
    return hints;
}

void setHints(DaemonTestClient& client, uint64_t program, std::vector<WireHint> hints)
{
    DaemonMessageHeader request = client.request(SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS);
    setHeaderArgU64(request, 56, program);
    // The count travels in the header beside the payload, and the two agree here: two hints make a
    // count of 2 and a datagram of 88 + 16 = 104 bytes.
    setHeaderArgI32(request, 64, static_cast<int32_t>(hints.size()));
    ASSERT_EQ(long(88 + hints.size() * 8), client.send(request, hints.data(), hints.size() * 8));
}

// Takes the first message that arrives as the reply, so nothing else should be pending on the
// client. The reply carries its hint count at offset 64.
bool getHints(DaemonTestClient& client, uint64_t program, DaemonReply* reply)
{
    DaemonMessageHeader request = client.request(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS, 555);
    setHeaderArgU64(request, 56, program);
    return client.send(request) == 88 && client.receive(reply, 10000);
}

class DaemonServicesTest : public ::testing::Test {
protected:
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

TEST_F(DaemonServicesTest, WatcherHearsOnceWhenTheWatchedProcessIsGone)
{
    pid_t sleeper = startSleeper();
    watch(client, sleeper);
    // Watching the same process twice must still produce a single notice.
    watch(client, sleeper);
    // Both watches must be in place before the process is killed.
    ASSERT_TRUE(settle(client));
    endProcess(sleeper);
    DaemonReply notice;
    ASSERT_TRUE(client.receive(&notice, 15000));
    EXPECT_EQ(uint32_t(SERVICE_PROCESS_MONITOR), notice.header.service);
    EXPECT_EQ(CODE_DEPARTURE_NOTICE, notice.header.code);
    EXPECT_EQ(sleeper, headerArgI32(notice.header, 56));
    // A notice answers no request, so it carries number 0 and unset client id words instead of the
    // watcher's own.
    EXPECT_EQ(0u, notice.header.requestID);
    EXPECT_EQ(kUnsetClientIdWord, notice.header.clientIdSeconds);
    EXPECT_EQ(kUnsetClientIdWord, notice.header.clientIdNanoseconds);
    ASSERT_TRUE(notice.hadCredentials);
    EXPECT_EQ(daemonPid, notice.credentials.pid);
    DaemonReply second;
    EXPECT_FALSE(client.receive(&second, 3000)) << "a second notice for one process";
}

TEST_F(DaemonServicesTest, GoodbyeOfAWatchedClientSendsTheNoticeAtOnce)
{
    // One pipe tells the parent that the watched child is ready, the other tells the child to say
    // goodbye. This puts the watch before the goodbye.
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    pid_t watched = fork();
    if (watched == 0) {
        DaemonTestClient own;
        char go;
        // The child reports ready after a settled exchange, so the daemon has already answered it
        // once when the watch arrives.
        if (!own.open() || !settle(own) || write(fromChild[1], "r", 1) != 1 ||
            read(toChild[0], &go, 1) != 1)
            _exit(1);
        own.send(own.request(SERVICE_GOODBYE, 0));
        // Stays alive: only the goodbye can have told the watcher.
        sleep(20);
        _exit(0);
    }
    char ready;
    ASSERT_EQ(1, read(fromChild[0], &ready, 1));
    watch(client, watched);
    ASSERT_TRUE(settle(client));
    ASSERT_EQ(1, write(toChild[1], "g", 1));
    DaemonReply notice;
    bool heard = client.receive(&notice, 5000);
    // Ended before the assertion on the result, so that a failure does not leave the child
    // running.
    endProcess(watched);
    ASSERT_TRUE(heard);
    EXPECT_EQ(CODE_DEPARTURE_NOTICE, notice.header.code);
    EXPECT_EQ(watched, headerArgI32(notice.header, 56));
    for (int end : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(end);
}

TEST_F(DaemonServicesTest, WatcherThatDepartedFirstHearsNothing)
{
    pid_t sleeper = startSleeper();
    watch(client, sleeper);
    ASSERT_TRUE(settle(client));
    ASSERT_EQ(88, client.send(client.request(SERVICE_GOODBYE, 0)));
    // The goodbye has to be handled before the sleeper dies; otherwise a notice could rightly be
    // sent. The get is still answered after the goodbye.
    ASSERT_TRUE(settle(client));
    endProcess(sleeper);
    // Whatever else reaches the test's address (a late message of an earlier test), no word
    // of the sleeper's departure may.
    DaemonReply notice;
    // Each message restarts the four seconds, so the loop ends after that much silence. Just a
    // departure notice naming this sleeper counts as a failure.
    while (client.receive(&notice, 4000))
        EXPECT_FALSE(notice.header.service == SERVICE_PROCESS_MONITOR &&
                     notice.header.code == CODE_DEPARTURE_NOTICE &&
                     headerArgI32(notice.header, 56) == sleeper)
            << "a departure notice reached a watcher that had said goodbye";
}

TEST_F(DaemonServicesTest, WrongCodeIsLoggedAndUnanswered)
{
    ASSERT_EQ(88, client.send(client.request(SERVICE_PROCESS_MONITOR, 13, 9)));
    ASSERT_TRUE(settle(client));
    DaemonReply reply;
    EXPECT_FALSE(client.receive(&reply, 1000));
    // The newline in the search text ends the number, so a logged type 130 would not match.
    EXPECT_NE(std::string::npos, daemonLogText().find("Ignored incorrect message type 13\n"));
}

TEST_F(DaemonServicesTest, NoticeToAVanishedSocketIsDroppedSilently)
{
    pid_t sleeper = startSleeper();
    // Remembered so that the search below covers just the text added during this test.
    std::string before = daemonLogText();
    int status = inChild([sleeper] {
        DaemonTestClient watcher;
        if (!watcher.open())
            return 1;
        DaemonMessageHeader request = watcher.request(SERVICE_PROCESS_MONITOR, CODE_WATCH_PROCESS);
        setHeaderArgI32(request, 56, sleeper);
        watcher.send(request);
        // Settling makes sure the watch is registered before the child exits and its socket
        // disappears. The sleeper is ended after that, so the notice has no receiver.
        return settle(watcher) ? 0 : 2;
    });
    ASSERT_EQ(0, status);
    endProcess(sleeper);
    // Two sweeps: the sleeper's departure, and the watcher's own.
    sleep(3);
    ASSERT_TRUE(settle(client));
    std::string after = daemonLogText().substr(before.size());
    EXPECT_EQ(std::string::npos, after.find("sendto error"));
}

TEST_F(DaemonServicesTest, HintsAreSetReplacedAndReturnedInKeyOrder)
{
    // The pid and a different high part in each test keep the program keys apart, so hints left in
    // the daemon by other tests do not interfere.
    const uint64_t program = 0x5000000000ull + getpid();
    setHints(client, program, {{7, 1}, {3, 9}});
    // Replaces the value of key 7 and leaves key 3 alone. The result is {3, 9}, {7, 2}: sorted by
    // key, although 7 was sent first.
    setHints(client, program, {{7, 2}});
    DaemonReply reply;
    ASSERT_TRUE(getHints(client, program, &reply));
    EXPECT_EQ(uint32_t(SERVICE_PERSISTENT_HINTS), reply.header.service);
    EXPECT_EQ(CODE_GET_HINTS_REPLY, reply.header.code);
    EXPECT_EQ(555u, reply.header.requestID);
    ASSERT_EQ(2, headerArgI32(reply.header, 64));
    std::vector<WireHint> hints = hintsOf(reply);
    ASSERT_EQ(2u, hints.size());
    EXPECT_EQ(3u, hints[0].key);
    EXPECT_EQ(9u, hints[0].value);
    EXPECT_EQ(7u, hints[1].key);
    EXPECT_EQ(2u, hints[1].value);
    // A program without hints still gets a reply, with count 0 and no payload.
    ASSERT_TRUE(getHints(client, program + 1, &reply));
    EXPECT_EQ(0, headerArgI32(reply.header, 64));
    EXPECT_TRUE(reply.payload.empty());
}

TEST_F(DaemonServicesTest, HintCountBeyondThePayloadReadsOnlyWholeHints)
{
    const uint64_t program = 0x6000000000ull + getpid();
    DaemonMessageHeader request = client.request(SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS);
    setHeaderArgU64(request, 56, program);
    setHeaderArgI32(request, 64, 1000);
    // Twelve bytes hold one whole hint, key 4 with value 40, and half of another. The count of
    // 1000 must not make the daemon read past them, and the unfinished key 5 must not be stored.
    uint8_t payload[12] = {0, 0, 0, 4, 0, 0, 0, 40, 0, 0, 0, 5};
    ASSERT_EQ(100, client.send(request, payload, sizeof(payload)));
    // The same payload with a negative count must do no harm either; the program still has a
    // single hint afterwards.
    setHeaderArgI32(request, 64, -3);
    ASSERT_EQ(100, client.send(request, payload, sizeof(payload)));
    DaemonReply reply;
    ASSERT_TRUE(getHints(client, program, &reply));
    ASSERT_EQ(1, headerArgI32(reply.header, 64));
    EXPECT_EQ(4u, hintsOf(reply)[0].key);
    EXPECT_EQ(40u, hintsOf(reply)[0].value);
}

TEST_F(DaemonServicesTest, HintsOfOneUserAreInvisibleToAnother)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    const uint64_t program = 0x7000000000ull + getpid();
    int status = inChild([program] {
        // The group is changed first, because after giving up root the process could no longer
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        DaemonTestClient other;
        if (!other.open())
            return 2;
        DaemonMessageHeader request = other.request(SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS);
        setHeaderArgU64(request, 56, program);
        setHeaderArgI32(request, 64, 1);
        WireHint hint = {1, 3};
        other.send(request, &hint, sizeof(hint));
        DaemonReply reply;
        // Reading the hint back proves that it was stored for this account, so the empty answer to
        // the parent below means separation and not a failed set.
        return getHints(other, program, &reply) && headerArgI32(reply.header, 64) == 1 ? 0 : 3;
    });
    ASSERT_EQ(0, status);
    DaemonReply reply;
    ASSERT_TRUE(getHints(client, program, &reply));
    EXPECT_EQ(0, headerArgI32(reply.header, 64));
}

TEST_F(DaemonServicesTest, LoadListAndProcessorChoice)
{
    ASSERT_EQ(88, client.send(client.request(SERVICE_CPU_LOAD_MONITOR, CODE_CPU_LOAD_LIST, 45)));
    DaemonReply reply;
    ASSERT_TRUE(client.receive(&reply, 10000));
    EXPECT_EQ(CODE_CPU_LOAD_LIST_REPLY, reply.header.code);
    int32_t count = headerArgI32(reply.header, 56);
    ASSERT_GE(count, 1);
    // The payload holds one 4-byte load for each processor counted in the header.
    ASSERT_EQ(size_t(count) * 4, reply.payload.size());
    for (int32_t i = 0; i < count; i++) {
        int32_t load;
        memcpy(&load, reply.payload.data() + i * 4, 4);
        EXPECT_TRUE(load >= -1 && load <= 100) << load;
    }
    ASSERT_EQ(88, client.send(client.request(SERVICE_CPU_LOAD_MONITOR, CODE_GET_CPU_AND_WATCH, 47)));
    ASSERT_TRUE(client.receive(&reply, 10000));
    EXPECT_EQ(CODE_GET_CPU_AND_WATCH_REPLY, reply.header.code);
    EXPECT_EQ(47u, reply.header.requestID);
    int32_t chosen = headerArgI32(reply.header, 56);
    cpu_set_t mask;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(mask), &mask));
    // The daemon may choose no processor (-1); otherwise the choice must be one that this process
    // is allowed to run on.
    EXPECT_TRUE(chosen == -1 || CPU_ISSET(chosen, &mask)) << chosen;
    // Ending the watch gets no reply. If it did, the receive below would read that message instead
    // of the status reply to request 99.
    ASSERT_EQ(88, client.send(client.request(SERVICE_CPU_LOAD_MONITOR, CODE_END_CPU_LOAD_WATCH)));
    ASSERT_EQ(88, client.send(client.request(SERVICE_CPU_LOAD_MONITOR, 99, 99)));
    ASSERT_TRUE(client.receive(&reply, 10000));
    EXPECT_EQ(uint32_t(SERVICE_STATUS_REPLY), reply.header.service);
    EXPECT_EQ(0, reply.header.code);
    EXPECT_EQ(99u, reply.header.requestID);
}

TEST_F(DaemonServicesTest, AffinityWithdrawalIsRelayedAndEveryRequesterAnswered)
{
    // Three processes take part: the target, which holds back its answer, and two requesters, this
    // test and the helper, which ask for the same withdrawal under different numbers. One answer
    // from the target must satisfy both.
    int toTarget[2], fromTarget[2];
    ASSERT_EQ(0, pipe(toTarget));
    ASSERT_EQ(0, pipe(fromTarget));
    pid_t target = fork();
    if (target == 0) {
        DaemonTestClient own;
        char go;
        // Sent once the target's client is open, since the daemon can relay nothing to a process
        // without one.
        if (!own.open() || write(fromTarget[1], "r", 1) != 1)
            _exit(1);
        DaemonReply notice;
        if (!own.receive(&notice, 15000) || notice.header.code != CODE_SET_CPU_AFFINITY ||
            notice.header.service != SERVICE_CPU_LOAD_MONITOR)
            _exit(2);
        // Waits for the parent's word, so the withdrawal stays pending while the second request
        // arrives.
        if (read(toTarget[0], &go, 1) != 1)
            _exit(3);
        // Ending its load watch is how the target reports that it has complied.
        own.send(own.request(SERVICE_CPU_LOAD_MONITOR, CODE_END_CPU_LOAD_WATCH));
        _exit(0);
    }
    char ready;
    ASSERT_EQ(1, read(fromTarget[0], &ready, 1));
    int helper = fork();
    if (helper == 0) {
        DaemonTestClient second;
        if (!second.open())
            _exit(1);
        DaemonMessageHeader request = second.request(SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY, 222);
        setHeaderArgI32(request, 56, target);
        second.send(request);
        DaemonReply done;
        // The helper must get its own number 222 back, not the 111 of the other requester.
        _exit(second.receive(&done, 20000) && done.header.code == CODE_SET_CPU_AFFINITY_DONE &&
                      done.header.requestID == 222 ? 0 : 2);
    }
    DaemonMessageHeader request = client.request(SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY, 111);
    setHeaderArgI32(request, 56, target);
    ASSERT_EQ(88, client.send(request));
    ASSERT_TRUE(settle(client));
    // Gives the helper time to send its request, as no pipe reports that it has done so.
    sleep(1);
    ASSERT_EQ(1, write(toTarget[1], "g", 1));
    DaemonReply done;
    ASSERT_TRUE(client.receive(&done, 15000));
    EXPECT_EQ(uint32_t(SERVICE_CPU_LOAD_MONITOR), done.header.service);
    EXPECT_EQ(CODE_SET_CPU_AFFINITY_DONE, done.header.code);
    EXPECT_EQ(111u, done.header.requestID);
    int status = 0;
    waitpid(target, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    waitpid(helper, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    for (int end : {toTarget[0], toTarget[1], fromTarget[0], fromTarget[1]})
        close(end);
}

TEST_F(DaemonServicesTest, AffinityOfAProcessWithoutAChannelIsAnsweredAtOnce)
{
    // A process of the machine that is no translated one: nothing to relay, nothing to wait for.
    pid_t plain = fork();
    // The child opens no client of its own and just sleeps until it is killed.
    if (plain == 0) {
        pause();
        _exit(0);
    }
    DaemonMessageHeader request = client.request(SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY, 77);
    setHeaderArgI32(request, 56, plain);
    ASSERT_EQ(88, client.send(request));
    DaemonReply done;
    // The short timeout is part of the test: an answer that came after waiting for the process
    // would be too late.
    const bool answered = client.receive(&done, 1000);
    kill(plain, SIGKILL);
    waitpid(plain, nullptr, 0);
    ASSERT_TRUE(answered);
    EXPECT_EQ(CODE_SET_CPU_AFFINITY_DONE, done.header.code);
    EXPECT_EQ(77u, done.header.requestID);
}

TEST_F(DaemonServicesTest, AnotherAccountMayNotWithdrawAProcessesAffinity)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    // Taken before the fork, as getpid() in the child would name the child itself.
    pid_t mine = getpid();
    int status = inChild([mine] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        DaemonTestClient other;
        if (!other.open())
            return 2;
        DaemonMessageHeader request = other.request(SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY, 5);
        setHeaderArgI32(request, 56, mine);
        other.send(request);
        DaemonReply reply;
        if (!other.receive(&reply, 10000))
            return 3;
        // The request must be refused with status -2, not answered as done.
        return reply.header.service == SERVICE_STATUS_REPLY && reply.header.code == -2 ? 0 : 4;
    });
    EXPECT_EQ(0, status);
    DaemonReply relayed;
    // The target is this very process, so a relayed withdrawal would arrive at the fixture's
    // client.
    EXPECT_FALSE(client.receive(&relayed, 1500)) << "the withdrawal was relayed";
}

TEST_F(DaemonServicesTest, ManyClientsKeepTheirHintsAndHearOfOneAnother)
{
    // The processes form a chain in which each one watches its predecessor; process 0 gets the pid
    // 0 and watches nobody.
    const int processes = 20;
    int toChild[processes][2];
    int fromChild[processes][2];
    for (int i = 0; i < processes; i++) {
        ASSERT_EQ(0, pipe(toChild[i]));
        ASSERT_EQ(0, pipe(fromChild[i]));
    }
    std::vector<pid_t> pids(processes);
    for (int i = 0; i < processes; i++) {
        pid_t child = fork();
        if (child == 0) {
            DaemonTestClient own;
            if (!own.open())
                _exit(1);
            const uint64_t program = 0x9000000000ull + getpid();
            std::vector<WireHint> hints = {{1, uint32_t(getpid())}, {2, uint32_t(i)}};
            DaemonMessageHeader set = own.request(SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS);
            setHeaderArgU64(set, 56, program);
            setHeaderArgI32(set, 64, 2);
            own.send(set, hints.data(), 16);
            DaemonReply reply;
            if (!getHints(own, program, &reply) || headerArgI32(reply.header, 64) != 2)
                _exit(2);
            std::vector<WireHint> back = hintsOf(reply);
            // The reply is in key order, so the pid stored under key 1 comes first and the index
            // under key 2 second. A mix-up between clients would change one of them.
            if (back[0].value != uint32_t(getpid()) || back[1].value != uint32_t(i))
                _exit(3);
            // Watch the previous process (its pid arrives through the pipe).
            pid_t previous;
            if (read(toChild[i][0], &previous, sizeof(previous)) != sizeof(previous))
                _exit(4);
            if (previous > 0) {
                DaemonMessageHeader w = own.request(SERVICE_PROCESS_MONITOR, CODE_WATCH_PROCESS);
                setHeaderArgI32(w, 56, previous);
                own.send(w);
                // The watch must be registered before "w" is written, because the parent then goes
                // on to the next process.
                settle(own);
            }
            if (write(fromChild[i][1], "w", 1) != 1)
                _exit(5);
            // Odd processes leave at once; even ones wait for news of the one they watch.
            if (i % 2 == 1 || previous <= 0)
                _exit(0);
            int notices = 0;
            // Allows 20 seconds for the first notice and 2.5 seconds for a second one. Exactly one
            // makes the process succeed.
            int timeout = 20000;
            DaemonReply notice;
            while (own.receive(&notice, timeout)) {
                if (notice.header.code == CODE_DEPARTURE_NOTICE &&
                    headerArgI32(notice.header, 56) == previous)
                    notices++;
                // Once told, a short wait shows whether a second notice follows.
                if (notices > 0)
                    timeout = 2500;
            }
            _exit(notices == 1 ? 0 : 6);
        }
        pids[i] = child;
    }
    // Handles one process at a time: it sends the predecessor's pid and waits for the "w". No
    // child is reaped in this loop, so a predecessor that has already left keeps its pid and the
    // number cannot be reused.
    for (int i = 0; i < processes; i++) {
        pid_t previous = i > 0 ? pids[i - 1] : 0;
        ASSERT_EQ(ssize_t(sizeof(previous)), write(toChild[i][1], &previous, sizeof(previous)));
        char done;
        ASSERT_EQ(1, read(fromChild[i][0], &done, 1)) << i;
    }
    for (int i = 0; i < processes; i++) {
        int status = 0;
        // Reaps in ascending order, so a watched process is fully gone before its watcher is
        // waited for: process 1 is reaped before the wait for process 2, which needs the notice
        // about 1.
        waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i << " status " << status;
        for (int end : {toChild[i][0], toChild[i][1], fromChild[i][0], fromChild[i][1]})
            close(end);
    }
    EXPECT_EQ(0, kill(daemonPid, 0));
}

} // namespace

namespace {

TEST(DaemonRestart, HintsDoNotSurviveARestart)
{
    ASSERT_TRUE(makeDaemonPaths());
    const uint64_t program = 0xa000000000ull + getpid();
    {
        DaemonTestClient client;
        ASSERT_TRUE(client.open());
        setHints(client, program, {{1, 2}});
        DaemonReply reply;
        ASSERT_TRUE(getHints(client, program, &reply));
        // Shows that the hint was really stored, without which the empty answer after the restart
        // would prove nothing.
        ASSERT_EQ(1, headerArgI32(reply.header, 64));
    }
    std::string restart = std::string(HELIART_SOURCE_DIR "/scripts/daemon restart --build ") +
                          HELIART_BUILD_DIR;
    // Waits for the script to finish, and a status of 0 means it succeeded. The first client is
    // already closed, and a new one is opened to talk to the restarted daemon.
    ASSERT_EQ(0, system(restart.c_str()));
    DaemonTestClient client;
    ASSERT_TRUE(client.open());
    DaemonReply reply;
    // Asks for the same program key as before, so a count of 0 means the hint is gone.
    ASSERT_TRUE(getHints(client, program, &reply));
    EXPECT_EQ(0, headerArgI32(reply.header, 64));
}

} // namespace
