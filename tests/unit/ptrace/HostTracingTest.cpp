// The host form of tracing against a script of host calls: the order of ptrace requests that
// an attach, the continue of a host stop, a data write and a memory read make. Request numbers
// and wait options as the host's <sys/ptrace.h> and <sys/wait.h> give them.
#include "PtraceTestSupport.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "platform/TracerStopSignal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The death test at the end spells 4321 out in its expected text, so a change here has to be made
// there too.
constexpr pid_t kTid = 4321;

// Notes a request in the text form that the scripted calls are compared in, with the address in
// hex and the data in decimal: req(PTRACE_POKEDATA, 0x7fff0000, 1) gives "ptrace 5 4321 0x7fff0000
// 1".
std::string req(long request, uint64_t address = 0, uint64_t data = 0)
{
    char line[96];
    snprintf(line, sizeof line, "ptrace %ld %d 0x%llx %llu", request, int(kTid),
             static_cast<unsigned long long>(address), static_cast<unsigned long long>(data));
    return line;
}

// Leaves out address and data, unlike req(). A comparison therefore shows when the record was set,
// and its content has to be checked through lastSiginfo.
std::string siginfo()
{
    return "ptrace " + std::to_string(PTRACE_SETSIGINFO) + " " + std::to_string(kTid);
}

std::string waitFor(int options)
{
    char line[64];
    snprintf(line, sizeof line, "wait4 %d 0x%x", int(kTid), unsigned(options));
    return line;
}

// Builds the wait status of a stopped thread: 0x7f in the low byte marks the stop, the signal sits
// above it and a ptrace event from bit 16 up. Where SIGSTOP is 19 this gives 0x137f, and the exec
// event gives 0x4057f.
int stopStatus(int signal, int event = 0)
{
    return (event << 16) | (signal << 8) | 0x7f;
}

TEST(HostTracing, AnAttachStopsSetsTheExecOptionAndContinuesWithTheRestartSignal)
{
    HostFormFixture form;
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    // The second argument chooses the ending: true continues with SIGSEGV and a record that
    // carries the tracer-stop code, false continues with signal 0. The wait result has to be
    // queued before this call, which consumes it.
    EXPECT_EQ(form.host->attach(kTid, true), 0);
    const std::vector<std::string> expected = {
        req(PTRACE_ATTACH), waitFor(__WALL), req(PTRACE_SETOPTIONS, 0, PTRACE_O_TRACEEXEC),
        siginfo(), req(PTRACE_CONT, 0, SIGSEGV)};
    EXPECT_EQ(form.calls.calls, expected);
    EXPECT_EQ(form.calls.lastSiginfo.si_signo, SIGSEGV);
    EXPECT_EQ(uint32_t(form.calls.lastSiginfo.si_code), TracerStopSignal::kCode);
}

TEST(HostTracing, AQueuedAttachContinuesWithoutSignal)
{
    HostFormFixture form;
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    EXPECT_EQ(form.host->attach(kTid, false), 0);
    EXPECT_EQ(form.calls.calls.back(), req(PTRACE_CONT, 0, 0));
}

TEST(HostTracing, AFailedAttachAnswersItsErrno)
{
    HostFormFixture form;
    // No failError is set, so the EPERM expected below is the error that the fixture gives by
    // itself. The refused request is still noted, hence the count of one.
    form.calls.failRequest = PTRACE_ATTACH;
    EXPECT_EQ(form.host->attach(kTid, true), EPERM);
    EXPECT_EQ(form.calls.calls.size(), 1u) << "no wait, no continue";
}

struct ContinueCase {
    const char* name;
    int status;
    std::vector<std::string> calls;
};

TEST(HostTracing, AHostStopIsContinuedByTheRulesOfItsSignal)
{
    // The exec event and the plain trap share SIGTRAP and differ in the event bits alone, 0x4057f
    // against 0x57f. Whole lists are compared, so an extra request or a changed order fails as
    // well.
    const ContinueCase cases[] = {
        {"SIGSTOP becomes the restart signal",
         stopStatus(SIGSTOP),
         {siginfo(), req(PTRACE_SETOPTIONS, 0, PTRACE_O_TRACEEXEC), req(PTRACE_CONT, 0, SIGSEGV)}},
        {"the exec event goes on without a signal",
         stopStatus(SIGTRAP, PTRACE_EVENT_EXEC),
         {req(PTRACE_CONT, 0, 0)}},
        {"another trap keeps SIGTRAP", stopStatus(SIGTRAP), {req(PTRACE_CONT, 0, SIGTRAP)}},
        {"any other signal is passed on", stopStatus(SIGUSR1), {req(PTRACE_CONT, 0, SIGUSR1)}},
    };
    for (const ContinueCase& c : cases) {
        HostFormFixture form;
        form.host->continueStop(kTid, c.status);
        EXPECT_EQ(form.calls.calls, c.calls) << c.name;
    }
}

TEST(HostTracing, ADataWriteStopsMergesTheWordSetsTheFlagAndContinues)
{
    HostFormFixture form;
    const uint64_t address = 0x500000100ull;  // a word in the middle of a host page
    const uint64_t flag = 0x7fff0000ull;
    // The 0x22222222 half belongs to the neighbouring subject word and must come back unchanged.
    // The new value 0x5678 is stored as the bytes 78 56 00 00, which a big-endian host reads as
    // 0x78560000.
    form.calls.peekValue = long(0x1111111122222222ll);
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    EXPECT_EQ(form.host->pokeWord(kTid, address, flag, 0x5678), 0);
    // Big-endian host: the subject's little-endian word is the upper half of the 8 bytes.
    const std::vector<std::string> expected = {
        "tkill " + std::to_string(kTid) + " " + std::to_string(SIGSTOP), waitFor(__WALL),
        req(PTRACE_PEEKDATA, address), req(PTRACE_POKEDATA, address, 0x7856000022222222ull),
        req(PTRACE_POKEDATA, flag, 1), req(PTRACE_CONT, 0, 0)};
    EXPECT_EQ(form.calls.calls, expected);
}

TEST(HostTracing, ADataWriteAtTheEndOfAHostPageChangesOnlyItsFourBytes)
{
    HostFormFixture form;
    const uint64_t page = uint64_t(getpagesize());
    // The last word of the page: eight bytes from here would run into the next page, so the access
    // starts four bytes lower. With 4096-byte pages the word at 0x500000ffc is changed through
    // 0x500000ff8, as the lower half.
    const uint64_t address = 0x500000000ull + page - 4;
    form.calls.peekValue = long(0x1111111122222222ll);
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    EXPECT_EQ(form.host->pokeWord(kTid, address, 0x7fff0000ull, 0x5678), 0);
    EXPECT_EQ(form.calls.calls[2], req(PTRACE_PEEKDATA, address - 4));
    EXPECT_EQ(form.calls.calls[3], req(PTRACE_POKEDATA, address - 4, 0x1111111178560000ull));
}

TEST(HostTracing, AFailedWriteStillReleasesTheTracee)
{
    HostFormFixture form;
    // The peek fails, so there is nothing to merge and no data word is written. The flag must be
    // set and the thread continued all the same, or the tracee would stay waiting for the write.
    form.calls.failRequest = PTRACE_PEEKDATA;
    form.calls.failError = EIO;
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    EXPECT_EQ(form.host->pokeWord(kTid, 0x500000100ull, 0x7fff0000ull, 1), EIO);
    EXPECT_EQ(form.calls.calls[form.calls.calls.size() - 2], req(PTRACE_POKEDATA, 0x7fff0000ull, 1));
    EXPECT_EQ(form.calls.calls.back(), req(PTRACE_CONT, 0, 0));
}

TEST(HostTracing, AMemoryReadHoldsTheThreadInAHostStop)
{
    HostFormFixture form;
    form.calls.waits.push_back({kTid, stopStatus(SIGSTOP), 0});
    // Leaves the thread stopped on return, so that memory can be read until continueAfterRead().
    // The two calls belong together; the second continues with signal 0, which keeps the SIGSTOP
    // from being delivered.
    EXPECT_EQ(form.host->stopForRead(kTid), 0);
    form.host->continueAfterRead(kTid);
    const std::vector<std::string> expected = {
        "tkill " + std::to_string(kTid) + " " + std::to_string(SIGSTOP), waitFor(__WALL),
        req(PTRACE_CONT, 0, 0)};
    EXPECT_EQ(form.calls.calls, expected);
}

TEST(HostTracing, TheProbeFindsNoHostPtraceUnderQemu)
{
    // qemu user mode answers ENOSYS for every ptrace request: the messages-only form.
    int error = 0;
    realHostPtraceCalls()->ptrace(PTRACE_PEEKUSER, getpid(), 0, 0, &error);
    // With no form set, hostTracing() has to choose one by itself, and its answer is compared with
    // the direct call above.
    setHostTracing(nullptr);
    EXPECT_EQ(hostTracing()->available(), error != ENOSYS);
    setHostTracing(messagesOnlyTracing());
}

using HostTracingDeath = ::testing::Test;

TEST(HostTracingDeath, AWaitThatFindsNoStopEndsTheProcess)
{
    // EXPECT_DEATH matches what the dying process writes to stderr, so the log has to go there.
    // The status 0x100 lacks the 0x7f of a stop, although the thread number is the expected one.
    LOGFILE_STREAM = LOG_TO_STDERR;
    EXPECT_DEATH(
        {
            HostFormFixture form;
            form.calls.waits.push_back({kTid, 0x0100, 0});  // exited with 1
            form.host->waitForStop(kTid);
        },
        "waitForChildToStop: wait returned 4321, errno 0, expected 4321, status 0x100");
}

} // namespace
