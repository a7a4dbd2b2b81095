// A tracer's requests to a thread parked in a real stop: reads of its registers and memory,
// writes that it takes back when it leaves, and the restarts with their trace modes.
#include "PtraceTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/proc-Slinux/ProcessFileTexts.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Tested in the thread's state word after a restart: a single step must leave it set, and the
// other restarts must leave it clear.
constexpr uint64_t kSingleStepBit = 1ull << 50;

class MessageServing : public TraceeFixture {};

// user_regs_struct word offsets (asm/user_32.h): EBX 0, EAX 24, ORIG_EAX 44, EIP 48, SS 64.
struct UserAreaCase {
    uint32_t offset;
    int32_t error;
    uint32_t value;
};

TEST_F(MessageServing, UserAreaReadsFollowTheRegisterImage)
{
    startStop();
    awaitParked();
    // Offsets have to be multiples of four, so 66 is refused; 288 is past the last one served, and
    // -4 arrives as 0xfffffffc. 68 is the first word after the 17 registers and reads as 0. 276 is
    // DR6, two words after the DR4 at 268, with its reset value.
    const UserAreaCase cases[] = {
        {0, 0, kEbx},      {24, 0, kEax},      {44, 0, kOrigEax}, {48, 0, kEip},
        {64, 0, status_.savedUserRegs[16]},    {66, EIO, 0},      {68, 0, 0},
        {276, 0, 0xffff0ff0}, {284, 0, 0},     {288, EIO, 0},     {uint32_t(-4), EIO, 0},
    };
    for (const UserAreaCase& c : cases) {
        PtraceMessage reply = send(PTRACE_MSG_PEEKUSR, c.offset);
        EXPECT_EQ(reply.kind, uint32_t(PTRACE_MSG_REPLY)) << c.offset;
        EXPECT_EQ(reply.result, c.error) << c.offset;
        EXPECT_EQ(reply.errorFlag, c.error != 0 ? 1 : 0) << c.offset;
        if (c.error == 0) {
            EXPECT_EQ(uint32_t(reply.body.replyValue), c.value) << c.offset;
        }
    }
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

TEST_F(MessageServing, GetRegsAnswersTheImageOfTheStop)
{
    startStop();
    awaitParked();
    PtraceMessage reply = send(PTRACE_MSG_GETREGS);
    EXPECT_EQ(reply.result, 0);
    // The index is the byte offset divided by four: EAX at 24 is word 6, EIP at 48 is word 12 and
    // ESP at 60 is word 15.
    EXPECT_EQ(reply.body.userRegs[0], kEbx);
    EXPECT_EQ(reply.body.userRegs[6], kEax);
    EXPECT_EQ(reply.body.userRegs[11], kOrigEax);
    EXPECT_EQ(reply.body.userRegs[12], kEip);
    EXPECT_EQ(reply.body.userRegs[15], 0x0bff0000u) << "ESP";
    send(PTRACE_MSG_CONT);
}

TEST_F(MessageServing, TheThreadLeavesWithTheWrittenRegisters)
{
    startStop();
    awaitParked();
    EXPECT_EQ(send(PTRACE_MSG_POKEUSR, 24, 0x1234).result, 0) << "EAX";
    // SETREGS replaces the whole image, so the current one is read first and changed in two
    // places. It already contains the EAX written above, which would be lost if the set started
    // from an empty message.
    PtraceMessage regs = send(PTRACE_MSG_GETREGS);
    regs.body.userRegs[0] = 0x5678;          // EBX
    regs.body.userRegs[12] = kEip + 0x10;     // EIP
    PtraceMessage set = request(PTRACE_MSG_SETREGS);
    memcpy(set.body.userRegs, regs.body.userRegs, sizeof set.body.userRegs);
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), set).result, 0);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
    // The written words go into the saved image, and the thread takes them over as it leaves the
    // stop. The outcome can therefore be checked only after joinStop().
    StopOutcome out = joinStop();
    EXPECT_EQ(out.regsAfter[6], 0x1234u);
    EXPECT_EQ(out.regsAfter[0], 0x5678u);
    EXPECT_EQ(out.state.subjectAddress(), kEip + 0x10);
    EXPECT_TRUE(out.stateChanged) << "a new EIP sends the thread into the run loop";
    EXPECT_FALSE(out.hasSignal);
    EXPECT_EQ(status_.stopped, 0);
}

// A selector user mode cannot hold is refused, and SETREGS keeps the words before it.
TEST_F(MessageServing, RefusedRegisterWordsAnswerEIO)
{
    startStop();
    awaitParked();
    const uint32_t ss = status_.savedUserRegs[16];
    // Offsets 28, 52 and 36 are the words 7, 13 and 9: DS, CS and FS. The low two bits of a
    // selector are its privilege level, 0 in 0x10 and 3 in the accepted 0x2b.
    EXPECT_EQ(send(PTRACE_MSG_POKEUSR, 28, 0x10).result, EIO) << "DS with RPL 0";
    EXPECT_EQ(send(PTRACE_MSG_POKEUSR, 52, 0).result, EIO) << "null CS";
    EXPECT_EQ(send(PTRACE_MSG_POKEUSR, 268, 0).result, EIO) << "DR4";
    EXPECT_EQ(send(PTRACE_MSG_POKEUSR, 36, 0x1002b).result, 0) << "FS, high half dropped";
    EXPECT_EQ(send(PTRACE_MSG_PEEKUSR, 36).body.replyValue, 0x2bu);
    PtraceMessage regs = send(PTRACE_MSG_GETREGS);
    regs.body.userRegs[0] = 0x5678; // EBX
    regs.body.userRegs[16] = 0;     // SS
    PtraceMessage set = request(PTRACE_MSG_SETREGS);
    memcpy(set.body.userRegs, regs.body.userRegs, sizeof set.body.userRegs);
    // The words are taken in order up to the first refused one. EBX, word 0, is stored already
    // when SS, word 16, is refused, so the request fails with part of its work done.
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), set).result, EIO);
    EXPECT_EQ(status_.savedUserRegs[0], 0x5678u);
    EXPECT_EQ(status_.savedUserRegs[16], ss);
    send(PTRACE_MSG_CONT);
}

// The mode is the trace mode expected after the restart: 0 for a plain continue, 1 for stops at
// system calls, 2 for a single step. A signal can be accepted and still not be delivered, as the
// SIGSTOP row shows.
struct RestartCase {
    const char* name;
    uint32_t kind;
    uint32_t signal;
    uint32_t mode;
    bool delivered;
};

TEST_F(MessageServing, RestartsSetTheTraceModeAndHandOutTheSignal)
{
    const RestartCase cases[] = {
        {"cont", PTRACE_MSG_CONT, 0, 0, false},
        {"cont with SIGUSR1", PTRACE_MSG_CONT, SIGUSR1, 0, true},
        {"cont with SIGSTOP carries none", PTRACE_MSG_CONT, SIGSTOP, 0, false},
        {"cont with 64", PTRACE_MSG_CONT, 64, 0, true},
        {"syscall", PTRACE_MSG_SYSCALL, 0, 1, false},
        {"single step", PTRACE_MSG_SINGLESTEP, 0, 2, false},
    };
    for (const RestartCase& c : cases) {
        // The rounds share one status. A mark left by a round that delivered a signal would make
        // the next one without a signal fail.
        status_.signalInjected = 0;
        startStop();
        awaitParked();
        EXPECT_EQ(send(c.kind, c.signal).result, 0) << c.name;
        StopOutcome out = joinStop();
        EXPECT_EQ(status_.traceMode, c.mode) << c.name;
        EXPECT_EQ(out.hasSignal, c.delivered) << c.name;
        EXPECT_EQ(status_.signalInjected, c.delivered ? 1 : 0) << c.name;
        if (c.delivered) {
            EXPECT_EQ(uint32_t(out.signal.si_signo), c.signal) << c.name;
        }
        EXPECT_EQ((out.state.stateWord & kSingleStepBit) != 0, c.mode == 2) << c.name;
        EXPECT_EQ(out.stateChanged, c.mode == 2) << c.name << ": only the step bit changed";
        // The next round has to begin with a thread that counts as running, or awaitParked() could
        // take an old mark for the new stop.
        __atomic_store_n(&status_.stopped, uint8_t(0), __ATOMIC_RELEASE);
    }
}

TEST_F(MessageServing, ARestartSignalAboveSixtyFourIsRefused)
{
    startStop();
    awaitParked();
    // 64 is the highest signal accepted, as the table above shows. The refusal must leave the stop
    // as it is, so that the tracer can send a proper restart afterwards.
    EXPECT_EQ(send(PTRACE_MSG_CONT, 65).result, EIO);
    EXPECT_EQ(status_.stopped, 1) << "still parked";
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
}

TEST_F(MessageServing, AContinueSentBeforeTheStopWaitsForIt)
{
    // The thread is known but has not stopped yet: the continue waits for its stop.
    threadManager->setContextForThread(uint32_t(tracerTid()) + 100000, &t_.thread);
    PtraceMessage message = request(PTRACE_MSG_CONT, SIGUSR2);
    message.senderTid = tracerTid();
    message.targetTid = tracerTid() + 100000;
    RecordingSink sink;
    // pthread_create() passes a single pointer and takes no lambda with captures, so the arguments
    // travel in this struct. It lives on the test's stack, which is valid because the thread is
    // joined before the test returns.
    struct Early {
        PtraceMessage message;
        PtracePeer peer;
        RecordingSink* sink;
    } early{message, ownPeer(), &sink};
    pthread_t server;
    // The server needs a thread of its own: it may block until the stop, and the stop is started
    // by this very test further down.
    ASSERT_EQ(pthread_create(
                  &server, nullptr,
                  [](void* argument) -> void* {
                      Early* e = static_cast<Early*>(argument);
                      PtraceMessageServer::serve(nullptr,
                                                 reinterpret_cast<const uint8_t*>(&e->message),
                                                 sizeof e->message, e->peer, e->sink);
                      return nullptr;
                  },
                  &early),
              0);
    // There is no awaitParked() here, since the waiting continue may release the thread at once.
    // Whether the server or the stop comes first does not matter: the thread leaves with SIGUSR2
    // either way.
    startStop();
    StopOutcome out = joinStop();
    // The server thread fills the sink, so the replies may be read only after this join.
    pthread_join(server, nullptr);
    threadManager->removeThread(uint32_t(tracerTid()) + 100000);
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(sink.replies[0].result, 0);
    EXPECT_TRUE(out.hasSignal);
    EXPECT_EQ(out.signal.si_signo, SIGUSR2);
}

TEST_F(MessageServing, ARequestForAThreadThatNeverStopsGivesUpWithEsrch)
{
    threadManager->setContextForThread(uint32_t(tracerTid()) + 100001, &t_.thread);
    // Nobody starts a stop in this test, so the request runs into the limit. Twenty milliseconds
    // keep that wait short.
    PtraceMessageServer::stopWaitMilliseconds = 20;
    PtraceMessage message = request(PTRACE_MSG_GETREGS);
    message.targetTid = tracerTid() + 100001;
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), message).result, ESRCH);
    threadManager->removeThread(uint32_t(tracerTid()) + 100001);
}

TEST_F(MessageServing, OptionsAndTheEventMessage)
{
    startStop();
    awaitParked();
    PtraceMessage options = request(PTRACE_MSG_SETOPTIONS);
    // The bytes stand, in order, for sysgood, fork, clone, exec, vfork, vfork done and exit. The 7
    // for vfork done is stored as 1: a value other than zero counts as set.
    const uint8_t set[7] = {1, 0, 1, 0, 1, 7, 1};
    memcpy(options.body.options, set, sizeof set);
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), options).result, 0);
    EXPECT_EQ(status_.traceSysGood, 1);
    EXPECT_EQ(status_.traceFork, 0);
    EXPECT_EQ(status_.traceClone, 1);
    EXPECT_EQ(status_.traceExec, 0);
    EXPECT_EQ(status_.traceVfork, 1);
    EXPECT_EQ(status_.traceVforkDone, 1);
    EXPECT_EQ(status_.traceExit, 1);
    status_.eventMessage = 4321;
    EXPECT_EQ(uint32_t(send(PTRACE_MSG_GETEVENTMSG).body.replyValue), 4321u);
    send(PTRACE_MSG_CONT);
    joinStop();
    EXPECT_EQ(status_.eventMessage, 0) << "cleared as the thread leaves";
}

TEST_F(MessageServing, FloatingPointImageRoundTrips)
{
    startStop();
    awaitParked();
    PtraceMessage image = send(PTRACE_MSG_GETFPREGS);
    EXPECT_EQ(image.result, 0);
    EXPECT_EQ(memcmp(image.body.fpImage, status_.savedFPRegs, 160), 0);
    PtraceMessage put = request(PTRACE_MSG_SETFPREGS);
    memcpy(put.body.fpImage, image.body.fpImage, 160);
    // The image must differ from the one the stop saved; otherwise the check after the write would
    // pass even if nothing had been stored.
    put.body.fpImage[0] ^= 0x0c;  // control word: another rounding mode
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), put).result, 0);
    EXPECT_EQ(status_.savedFPRegs[0], put.body.fpImage[0]);
    send(PTRACE_MSG_CONT);
}

// The stop's siginfo: a system-call stop's is SIGTRAP with its status as the code and the
// thread as the sender; a silent stop has none; a restart with the stop's signal delivers the
// record as the tracer replaced it, one with another signal is the tracer's.
TEST_F(MessageServing, StopSignalInfoIsReadReplacedAndDelivered)
{
    // The stop is given its event kind and its signal. The replaced record matters only for
    // restarts after a signal stop, which the table further down covers.
    startStop(PtraceStatus::kEventSyscall, SIGTRAP);
    awaitParked();
    siginfo_t info;
    PtraceMessage got = send(PTRACE_MSG_GETSIGINFO);
    ASSERT_EQ(got.result, 0);
    memcpy(&info, got.body.signalInfo, sizeof info);
    EXPECT_EQ(info.si_signo, SIGTRAP);
    EXPECT_EQ(info.si_code, SIGTRAP);
    EXPECT_EQ(info.si_pid, traceeTid());
    send(PTRACE_MSG_CONT);
    joinStop();

    startStop(PtraceStatus::kEventSilent, 0);
    awaitParked();
    EXPECT_EQ(send(PTRACE_MSG_GETSIGINFO).result, EINVAL);
    EXPECT_EQ(send(PTRACE_MSG_SETSIGINFO).result, EINVAL);
    send(PTRACE_MSG_CONT);
    joinStop();

    // Both rounds stop with SIGUSR1 and store the same record with the value 5. Restarting with
    // SIGUSR1 delivers that record; restarting with SIGUSR2 drops it and delivers a new one with
    // SI_USER and the tracer as sender.
    const struct {
        int restart;
        int code;
        int value;
    } cases[] = {{SIGUSR1, SI_QUEUE, 5}, {SIGUSR2, SI_USER, 0}};
    for (const auto& c : cases) {
        startStop(PtraceStatus::kEventSignal, SIGUSR1);
        awaitParked();
        PtraceMessage put = request(PTRACE_MSG_SETSIGINFO);
        memset(&info, 0, sizeof info);
        info.si_signo = SIGUSR1;
        info.si_code = SI_QUEUE;
        info.si_value.sival_int = 5;
        memcpy(put.body.signalInfo, &info, sizeof info);
        EXPECT_EQ(sendAs(tracerTid(), ownPeer(), put).result, 0);
        send(PTRACE_MSG_CONT, uint32_t(c.restart));
        const StopOutcome out = joinStop();
        ASSERT_TRUE(out.hasSignal);
        EXPECT_EQ(out.signal.si_signo, c.restart);
        EXPECT_EQ(out.signal.si_code, c.code);
        // The value has a meaning in a queued signal only, so the other case checks the sender
        // instead.
        if (c.code == SI_QUEUE)
            EXPECT_EQ(out.signal.si_value.sival_int, c.value);
        else
            EXPECT_EQ(out.signal.si_pid, tracerTid());
    }
}

TEST_F(MessageServing, ThreadAreaEntriesSixToEight)
{
    SubjectConventions::TlsEntry* table = SubjectConventions::tlsTable(&t_.thread);
    // The entry is written at the index that equals its number, 7. The request names the same
    // number and gets back the 16 bytes of the entry.
    table[7] = SubjectConventions::TlsEntry{7, 0x12345000, 0xfffff, 0x51};
    startStop();
    awaitParked();
    PtraceMessage reply = send(PTRACE_MSG_GET_THREAD_AREA, 7);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(memcmp(reply.body.tlsDescriptor, &table[7], 16), 0);
    EXPECT_EQ(send(PTRACE_MSG_GET_THREAD_AREA, 5).result, EINVAL);
    EXPECT_EQ(send(PTRACE_MSG_GET_THREAD_AREA, 9).result, EINVAL);
    send(PTRACE_MSG_CONT);
}

TEST_F(MessageServing, DataWordsOfMappedMemoryOnly)
{
    putU32(kBuffer, 0x1234abcd);
    startStop();
    awaitParked();
    PtraceMessage reply = send(PTRACE_MSG_PEEKDATA, kBuffer);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(uint32_t(reply.body.replyValue), 0x1234abcdu);
    EXPECT_EQ(send(PTRACE_MSG_PEEKDATA, 0x70000000).result, EIO) << "unmapped";
    // The first address after the two mapped pages. A word at end - 2 has two bytes inside and two
    // outside, and the read is refused as a whole.
    const uint32_t end = SubjectPages::kBase + 2 * SubjectPages::kPage;
    EXPECT_EQ(send(PTRACE_MSG_PEEKDATA, end - 2).result, EIO) << "runs into an unmapped page";
    send(PTRACE_MSG_CONT);
}

TEST_F(MessageServing, StoredWordsChangeExactlyTheirFourBytes)
{
    const uint32_t lastOfPage = SubjectPages::kBase + SubjectPages::kPage - 4;
    // Fills twelve bytes: the word before, the word itself and the word after, which is already on
    // the next page. A store that is too wide or misplaced shows in one of the neighbours.
    fill(lastOfPage - 4, 12, 0xee);
    startStop();
    awaitParked();
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, lastOfPage, 0x5678).result, 0);
    EXPECT_EQ(u32(lastOfPage), 0x5678u) << "little-endian, as the subject reads it";
    EXPECT_EQ(u32(lastOfPage - 4), 0xeeeeeeeeu);
    EXPECT_EQ(u32(lastOfPage + 4), 0xeeeeeeeeu);
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, 0x70000000, 1).result, EIO) << "unmapped";
    const uint32_t end = SubjectPages::kBase + 2 * SubjectPages::kPage;
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, end - 2, 1).result, EIO) << "runs off the mapping";
    send(PTRACE_MSG_CONT);
}

TEST_F(MessageServing, DetachLetsTheThreadRunOnUntraced)
{
    startStop();
    awaitParked();
    // As with a continue, a signal above 64 is refused before anything changes. The thread stays
    // parked and traced, so the second detach can succeed.
    EXPECT_EQ(send(PTRACE_MSG_DETACH, 65).result, EIO);
    EXPECT_EQ(send(PTRACE_MSG_DETACH, SIGUSR1).result, 0);
    StopOutcome out = joinStop();
    EXPECT_EQ(status_.tracerPid, -1);
    EXPECT_TRUE(out.hasSignal) << "the detach's signal is delivered";
    EXPECT_EQ(out.signal.si_signo, SIGUSR1);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, ESRCH) << "no longer its tracer";
}

TEST_F(MessageServing, DetachOfARunningThreadIsRefused)
{
    threadManager->setContextForThread(uint32_t(tracerTid()) + 100002, &t_.thread);
    PtraceMessage message = request(PTRACE_MSG_DETACH);
    message.targetTid = tracerTid() + 100002;
    // Without a stop there is nothing to detach from, so the request fails and the tracer stays
    // recorded.
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), message).result, ESRCH);
    EXPECT_EQ(status_.tracerPid, tracerTid());
    threadManager->removeThread(uint32_t(tracerTid()) + 100002);
}

TEST_F(MessageServing, AnUndoneAttachLetsARunningThreadGo)
{
    threadManager->setContextForThread(uint32_t(tracerTid()) + 100002, &t_.thread);
    // The second argument makes the difference to the refused detach above: with kUndoAttach the
    // tracer is removed although the thread never stopped.
    PtraceMessage message = request(PTRACE_MSG_DETACH, 0, kUndoAttach);
    message.targetTid = tracerTid() + 100002;
    EXPECT_EQ(sendAs(tracerTid(), ownPeer(), message).result, 0);
    EXPECT_EQ(status_.tracerPid, -1);
    threadManager->removeThread(uint32_t(tracerTid()) + 100002);
}

TEST_F(MessageServing, ATracerThatDiedLetsTheThreadGoWithinAProbe)
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // The child must be reaped and not just ended, because the number of a zombie still names an
    // existing process.
    waitpid(gone, nullptr, 0);
    status_.tracerPid = gone;
    status_.tracerProcess = gone;
    // No continue is sent in this test. The joinStop() below returns because the parked thread
    // itself looks for its tracer at this interval and finds it gone.
    PtraceStops::tracerProbeMilliseconds = 10;
    startStop();
    StopOutcome out = joinStop();
    EXPECT_EQ(status_.tracerPid, -1);
    EXPECT_FALSE(out.hasSignal);
    EXPECT_EQ(out.regsAfter[6], kEax) << "runs on with the registers it had";
}

TEST_F(MessageServing, AThreadInItsStopShowsTheTracingStopState)
{
    // The command name needs a calling subject thread, which this test has not: only the
    // thread's own state is read here.
    Fuse* fuse = theFuse;
    startStop();
    awaitParked();
    // Taken away just around the query and put back before the thread goes on. The second query
    // after the restart needs the same exchange.
    theFuse = nullptr;
    EXPECT_TRUE(currentProcessFacts(traceeTid()).tracedAndStopped);
    theFuse = fuse;
    send(PTRACE_MSG_CONT);
    joinStop();
    theFuse = nullptr;
    EXPECT_FALSE(currentProcessFacts(traceeTid()).tracedAndStopped) << "traced, running";
    theFuse = fuse;
}

// Writes the completion flag as a host tracer would once it has the addresses, noting where
// the word's pages lay at the answer.
class CompletingSink : public PtraceReplySink {
public:
    explicit CompletingSink(bool complete) : complete(complete) {}
    // Runs inside serve(), after the addresses are known and before the server lets go of its
    // locks. What it notes here is the state a host tracer would find while it writes.
    void reply(const PtraceMessage& message) override
    {
        replies.push_back(message);
        first = MultiRangePosixMemoryMapper::getPageRange(address);
        // The last byte of the word may lie on the next page, so its window is looked up
        // separately.
        second = MultiRangePosixMemoryMapper::getPageRange(address + 3);
        regionLockHeld = subjectRegionLockOwner != nullptr;
        // After an error the reply holds no usable addresses, so the flag is written only when the
        // request succeeded.
        if (complete && message.errorFlag == 0)
            *reinterpret_cast<volatile uint64_t*>(uintptr_t(message.body.hostAddresses[1])) = 1;
    }
    bool complete;
    uint32_t address = 0;
    // Starts at a number that the tests do not expect, so a reply that never came cannot pass for
    // window 0.
    uint32_t first = 99;
    uint32_t second = 99;
    bool regionLockHeld = false;
    std::vector<PtraceMessage> replies;
};

class DataWritePreparation : public MessageServing {
protected:
    // The reply reaches the sink during serve(), which then waits for the flag. With complete set,
    // the flag is already written when reply() returns; without it, serve() returns only after the
    // time limit.
    CompletingSink prepare(uint32_t address, bool complete)
    {
        CompletingSink sink(complete);
        sink.address = address;
        PtraceMessage message = request(PTRACE_MSG_PREPARE_POKE, address);
        message.senderTid = tracerTid();
        PtraceMessageServer::serve(&listener_, reinterpret_cast<const uint8_t*>(&message),
                                   sizeof message, ownPeer(), &sink);
        return sink;
    }
};

TEST_F(DataWritePreparation, AWordAcrossTwoPagesMovesBothIntoWindowZeroBeforeTheAnswer)
{
    // Two bytes of the word lie on each page. A host tracer writes the word as one piece, so both
    // pages have to lie next to each other in host memory.
    const uint32_t across = SubjectPages::kBase + SubjectPages::kPage - 2;
    // A precondition of the test: pages that were in window 0 from the start would show no move.
    ASSERT_NE(MultiRangePosixMemoryMapper::getPageRange(across), 0u) << "the pages start apart";
    startStop();
    awaitParked();
    CompletingSink sink = prepare(across, true);
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(sink.replies[0].result, 0);
    EXPECT_EQ(sink.first, 0u);
    EXPECT_EQ(sink.second, 0u);
    EXPECT_EQ(sink.replies[0].body.hostAddresses[0], uint64_t(across)) << "window 0";
    EXPECT_TRUE(sink.regionLockHeld) << "no translation starts while the tracer writes";
    EXPECT_EQ(subjectRegionLockOwner, nullptr) << "released once the write is done";
    send(PTRACE_MSG_CONT);
}

TEST_F(DataWritePreparation, TheHostAddressNamesTheWordsWindow)
{
    startStop();
    awaitParked();
    CompletingSink sink = prepare(kBuffer, true);
    ASSERT_EQ(sink.replies.size(), 1u);
    const uint64_t window = MultiRangePosixMemoryMapper::getPageRange(kBuffer);
    // A window begins at its number times 4 GiB, so a word at 0x100 in window 5 would have the
    // host address 0x500000100.
    EXPECT_EQ(sink.replies[0].body.hostAddresses[0], (window << 32) + kBuffer);
    EXPECT_NE(sink.replies[0].body.hostAddresses[1], 0u);
    EXPECT_EQ(send(PTRACE_MSG_CONT).result, 0);
    EXPECT_EQ(joinStop().state.subjectAddress(), kEip);
}

TEST_F(DataWritePreparation, AnUnmappedWordAnswersEio)
{
    startStop();
    awaitParked();
    // The sink would complete the write, but the reply carries an error and so no flag is stored.
    // The region lock must be free again without it.
    CompletingSink sink = prepare(0x70000000, true);
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(sink.replies[0].result, EIO);
    EXPECT_EQ(subjectRegionLockOwner, nullptr);
    send(PTRACE_MSG_CONT);
}

TEST_F(DataWritePreparation, ATracerThatNeverWritesReleasesTheLocksAfterTheLimit)
{
    startStop();
    awaitParked();
    // The sink never sets the flag, so serve() holds the locks until this limit runs out. The
    // single reply was sent before that, and no second one follows.
    PtraceMessageServer::stopWaitMilliseconds = 50;
    CompletingSink sink = prepare(kBuffer, false);
    EXPECT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(subjectRegionLockOwner, nullptr);
    // Trying the lock instead of taking it turns a lock left behind into a failed check rather
    // than a hanging test. A successful try holds the mutex, so it has to be released before the
    // next request.
    EXPECT_EQ(pthread_mutex_trylock(&status_.mutex), 0) << "the status is unlocked";
    pthread_mutex_unlock(&status_.mutex);
    PtraceMessageServer::stopWaitMilliseconds = 60000;
    send(PTRACE_MSG_CONT);
}

TEST_F(MessageServing, AStopDropsTheCachedPartitionSoTheThreadLooksItsCodeUpAgain)
{
    // A made-up address that serves as a mark and is only compared, never followed. After the stop
    // it must be gone and the restart flag set.
    t_.thread.cachedPartition = reinterpret_cast<Partition*>(uintptr_t(0x1000));
    t_.thread.partitionRestart = 0;
    startStop();
    awaitParked();
    send(PTRACE_MSG_CONT);
    joinStop();
    EXPECT_EQ(t_.thread.cachedPartition, nullptr);
    EXPECT_EQ(t_.thread.partitionRestart, 1);
}

} // namespace

namespace {

using Mapper = MultiRangePosixMemoryMapper;

uint64_t hostAddressOf(SubjectAddress address)
{
    return Mapper::hostAddressIn(Mapper::getPageRange(address), address);
}

// As the translator's SIGSEGV chain reaches the prefilter; a fault it passes on ends the test.
void segvThroughPrefilter(int, siginfo_t* info, void* context)
{
    // The result is not looked at: if the call returns, the lines below end the process. The test
    // can go on only when the prefilter resumes the listener's access without coming back here.
    Fuse::ptraceStopSegvPrefilter(info, static_cast<ExceptionState*>(context), nullptr);
    signal(SIGSEGV, SIG_DFL);
    // SIGSEGV is blocked while its handler runs, so this one stays pending and ends the process as
    // soon as the handler returns.
    raise(SIGSEGV);
}

// Sends SIGSEGV through the prefilter for as long as the object lives and then restores the former
// action, also when a failed assertion leaves the block early.
class FaultRoute {
public:
    FaultRoute()
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = segvThroughPrefilter;
        action.sa_flags = SA_SIGINFO;
        sigfillset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &saved_);
    }
    ~FaultRoute() { sigaction(SIGSEGV, &saved_, nullptr); }

private:
    struct sigaction saved_;
};

} // namespace

// Text pages of the program are private and read-only: a tracer's store reaches them (a
// breakpoint) and their protection stays; a shared mapping the program may not write does not
// take the store.
TEST_F(MessageServing, StoresGoThroughTheProtectionOfPrivatePagesOnly)
{
    const uint32_t text = SubjectPages::kBase + 0x10;
    const uint32_t shared = SubjectPages::kBase + SubjectPages::kPage + 0x10;
    // Protection works on whole host pages. With larger ones both subject pages would share a
    // single protection, and the two cases could not be told apart.
    if (Mapper::hostPageSize() != SubjectPages::kPage)
        GTEST_SKIP() << "the two protections need a host page per subject page";
    RangeMemoryManager::reset();
    // The two areas are both closed to writing and differ in being private or shared, which is
    // what decides whether a tracer's store gets through.
    RangeMemoryManager::addArea(SubjectPages::kBase, SubjectPages::kPage, true, false, true,
                                VMArea::KIND_ELF_SEGMENT, false, nullptr, -1, 0, 0);
    RangeMemoryManager::addArea(SubjectPages::kBase + SubjectPages::kPage, SubjectPages::kPage,
                                true, false, false, VMArea::KIND_ANONYMOUS, true, nullptr, -1, 0,
                                0);
    // The text page as the loader maps it (execute permitted), then write-protected.
    Mapper::recordProtection(SubjectPages::kBase, SubjectPages::kPage,
                             Mapper::kProtectionRead | Mapper::kProtectionExecute, 0);
    ASSERT_EQ(Mapper::setRegionProtection(SubjectPages::kBase, SubjectPages::kPage, 1, false,
                                          true),
              0);
    ASSERT_EQ(Mapper::setRegionProtection(SubjectPages::kBase + SubjectPages::kPage,
                                          SubjectPages::kPage, 1, false, false),
              0);
    startStop();
    awaitParked();
    // Stored little-endian, the value puts the byte 0xcc, the breakpoint instruction, at the
    // address itself and three 0x90 after it.
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, text, 0x909090cc).result, 0);
    EXPECT_EQ(send(PTRACE_MSG_PEEKDATA, text).body.replyValue & 0xffffffffu, 0x909090ccu);
    // The store has to get past the protection without leaving the page writable: afterwards it
    // still shows read and execute.
    EXPECT_EQ(Mapper::getPageProtection(text) & Mapper::kProtectionLowBits,
              uint32_t(Mapper::kProtectionRead | Mapper::kProtectionExecute));
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, shared, 1).result, EIO);
    EXPECT_EQ(u32(shared), 0u);
    send(PTRACE_MSG_CONT);
    // Opens both pages for writing again, so that the protections set here do not outlast the
    // test.
    Mapper::setRegionProtection(SubjectPages::kBase, 2 * SubjectPages::kPage, 1, true, false);
}

// The region list still shows a word whose host page is gone or closed (another thread of the
// tracee changed it meanwhile): the listener's access faults, and the request answers EIO.
TEST_F(MessageServing, AFaultOfTheListenersAccessAnswersTheRequest)
{
    const uint32_t word = SubjectPages::kBase + SubjectPages::kPage + 0x10;
    // Clears the offset within the host page, since mprotect() needs a page-aligned address: with
    // 4096-byte pages the low twelve bits go.
    const uint64_t hostPage = hostAddressOf(word) & ~uint64_t(Mapper::hostPageSize() - 1);
    startStop();
    awaitParked();
    {
        FaultRoute route;
        // Closes the page behind the back of the region list, which still shows it as mapped. The
        // request thus passes that check and fails in the access itself.
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(hostPage), Mapper::hostPageSize(), PROT_NONE),
                  0);
        EXPECT_EQ(send(PTRACE_MSG_PEEKDATA, word).result, EIO);
        EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, word, 1).result, EIO);
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(hostPage), Mapper::hostPageSize(),
                           PROT_READ | PROT_WRITE),
                  0);
    }
    // Works only if the two faults left neither a lock held nor the listener in a broken state,
    // and the tracee still parked.
    EXPECT_EQ(send(PTRACE_MSG_STORE_WORD, word, 0x4321).result, 0) << "served again";
    EXPECT_EQ(u32(word), 0x4321u);
    send(PTRACE_MSG_CONT);
}

// A tracer-stop signal that reaches a thread parked for its tracer is settled; one for a
// running thread goes on to the handler that stops it.
TEST_F(MessageServing, ASigsegvForAStoppedThreadIsSettled)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SI_QUEUE;
    // The same signal record is judged three times: it is passed on before the stop, settled while
    // the thread is parked and passed on again after the restart. What changes in between is the
    // state of the thread alone.
    EXPECT_EQ(Fuse::ptraceStopSegvPrefilter(&info, nullptr, &t_.thread), HANDLE_PASS_ON);
    startStop();
    awaitParked();
    EXPECT_EQ(Fuse::ptraceStopSegvPrefilter(&info, nullptr, &t_.thread), HANDLE_RETURN);
    send(PTRACE_MSG_CONT);
    joinStop();
    EXPECT_EQ(Fuse::ptraceStopSegvPrefilter(&info, nullptr, &t_.thread), HANDLE_PASS_ON);
}
