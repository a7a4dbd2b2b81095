// The x86 ptrace call on the tracer's side: local checks, the message each request becomes,
// and what the answer leaves in subject memory. Errors as ptrace(2) gives them: EIO for a bad
// signal or user-area offset and the FPX requests, ESRCH for a thread not traced by the
// caller, EPERM for init and the caller's own process, EFAULT for unusable data.
#include "HandlerFixture.h"
#include "PtraceTestSupport.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "utility/Utility.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <string>

namespace {

// Thread and process numbers differ so that a mix-up shows: only() wants a message sent to process
// 5555 and addressed to thread 4444. Neither has to exist, since the messenger just records what
// it is given.
constexpr int32_t kTracee = 4444;
constexpr int32_t kTraceeProcess = 5555;

// Answers every exchange with success, a value and a register image.
class AnsweringMessenger : public RecordingMessenger {
public:
    bool exchange(ThreadContext* t, int32_t process, const PtraceMessage& message,
                  PtraceMessage* reply, bool waitForEver) override
    {
        // The base call comes first because it zeroes the whole reply; fields set before it would
        // be lost. Its return value is dropped, so this messenger answers even when answers is
        // false.
        RecordingMessenger::exchange(t, process, message, reply, waitForEver);
        reply->result = error;
        reply->errorFlag = error != 0;
        reply->body.replyValue = 0x1234abcd;
        if (message.kind == PTRACE_MSG_GETREGS)
            for (uint32_t i = 0; i < 17; ++i)
                reply->body.userRegs[i] = 0x100 + i;
        if (message.kind == PTRACE_MSG_PREPARE_POKE) {
            // The first address is the subject address 0x0804a000 with a bit pattern above the low
            // 32 bits, so it does not fit a 32-bit value. The second is where the poke test
            // expects a 1 to be written.
            reply->body.hostAddresses[0] = 0x50804a000ull;
            reply->body.hostAddresses[1] = 0x7fff0000ull;
        }
        return true;
    }
    // 0 makes a successful reply; any other value becomes the result and raises the error flag. It
    // holds for later calls until a test changes it.
    int32_t error = 0;
};

class PtraceCall : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        t_.thread.ptraceStatus = &status_;
        status_.addTracedChild(kTracee, kTraceeProcess);
        setPtraceMessenger(&messenger_);
        // With messages only, a request shows up in messenger_ and not as a host call. A test that
        // wants the host side puts a HostFormFixture over this for its own scope.
        setHostTracing(messagesOnlyTracing());
    }
    void TearDown() override
    {
        // The messenger and the status are members of this fixture, so the global and the thread
        // must let go of them before they are destroyed.
        setPtraceMessenger(nullptr);
        t_.thread.ptraceStatus = nullptr;
        HandlerFixture::TearDown();
    }
    // On failure the return value is the positive errno and isError_ is true. Emptying sent first
    // means a check sees the messages of the latest call alone. A negative pid travels as its
    // 32-bit pattern, -5 as 0xfffffffb.
    SyscallReturn ptrace(uint32_t request, int32_t pid, uint32_t addr, uint32_t data)
    {
        messenger_.sent.clear();
        return call(SyscallHandler::Linux_ptrace, request, uint32_t(pid), addr, data);
    }
    // The reference points into sent, so it is good only until the next ptrace() call clears the
    // list. EXPECT does not stop a test, but at(0) throws on an empty list instead of reading past
    // its end.
    const PtraceMessage& only()
    {
        EXPECT_EQ(messenger_.sent.size(), 1u);
        EXPECT_EQ(messenger_.sent.at(0).process, kTraceeProcess);
        EXPECT_EQ(messenger_.sent.at(0).message.targetTid, kTracee);
        return messenger_.sent.at(0).message;
    }
    PtraceStatus status_;
    AnsweringMessenger messenger_;
};

struct LocalCheck {
    const char* name;
    uint32_t request;
    int32_t pid;
    uint32_t addr;
    uint32_t data;
    int32_t error;  // 0: sent
};

TEST_F(PtraceCall, LocalChecksDecideBeforeAnyMessage)
{
    // The signal rows sit on the edge of the valid range: 64 is sent, 65 is refused. The rows for
    // unknown requests fix the order of the checks: 0x7777 gives EIO for the tracee but ESRCH for
    // an untraced pid, so the pid is looked up before the request number is judged.
    const LocalCheck cases[] = {
        {"CONT 65", 7, kTracee, 0, 65, EIO},
        {"CONT 64", 7, kTracee, 0, 64, 0},
        {"SYSCALL 65", 24, kTracee, 0, 65, EIO},
        {"SINGLESTEP 65", 9, kTracee, 0, 65, EIO},
        // The tracee's side knows the user area: every POKEUSR goes there.
        {"POKEUSR 68", 6, kTracee, 68, 1, 0},
        {"POKEUSR 64", 6, kTracee, 64, 1, 0},
        {"GETFPXREGS", 18, kTracee, 0, kBuffer, EIO},
        {"SETFPXREGS", 19, kTracee, 0, kBuffer, EIO},
        {"GETSIGINFO to unmapped data", 0x4202, kTracee, 0, 0x70000000, EFAULT},
        {"SETSIGINFO from unmapped data", 0x4203, kTracee, 0, 0x70000000, EFAULT},
        {"GETREGSET of an unknown set", 0x4204, kTracee, 0x12345, kBuffer, EINVAL},
        {"GETREGSET with its iovec unmapped", 0x4204, kTracee, 1, 0x70000000, EFAULT},
        {"unknown request", 0x7777, kTracee, 0, 0, EIO},
        {"unknown request to an untraced pid", 0x7777, kTracee + 1, 0, 0, ESRCH},
        {"unknown request to pid -1", 0xffffffff, -1, 0, 0, ESRCH},
        {"untraced pid", 7, kTracee + 1, 0, 0, ESRCH},
        {"pid 0", 7, 0, 0, 0, ESRCH},
        {"pid -5", 7, -5, 0, 0, ESRCH},
        {"PEEKDATA to unmapped data", 2, kTracee, 0x1000, 0x70000000, EFAULT},
        {"GETREGS to unmapped data", 12, kTracee, 0, 0x70000000, EFAULT},
        {"SETREGS from unmapped data", 13, kTracee, 0, 0x70000000, EFAULT},
        {"ATTACH to init", 16, 1, 0, 0, EPERM},
        {"ATTACH to an own thread", 16, Utility::getThreadId(), 0, 0, EPERM},
        {"ATTACH to an absent pid", 16, 0x7ffffff0, 0, 0, ESRCH},
    };
    for (const LocalCheck& c : cases) {
        SyscallReturn result = ptrace(c.request, c.pid, c.addr, c.data);
        EXPECT_EQ(isError_, c.error != 0) << c.name;
        // A refused row must also leave sent empty: the right errno after a message had gone out
        // would still mean that the tracee had been disturbed.
        if (c.error != 0) {
            EXPECT_EQ(result, c.error) << c.name;
            EXPECT_TRUE(messenger_.sent.empty()) << c.name;
        } else {
            EXPECT_EQ(messenger_.sent.size(), 1u) << c.name;
        }
    }
}

TEST_F(PtraceCall, TheTraceesAnswerIsTheCallsResult)
{
    messenger_.error = ESRCH;
    EXPECT_EQ(ptrace(7, kTracee, 0, 0), ESRCH);
    EXPECT_TRUE(isError_);
    messenger_.error = 0;
    // The reply also carries 0x1234abcd as its value, yet a CONT returns 0: only the error part of
    // the answer reaches the result here. The data argument travels as arg0, the signal to
    // deliver.
    EXPECT_EQ(ptrace(7, kTracee, 0, SIGUSR1), 0);
    EXPECT_EQ(only().kind, uint32_t(PTRACE_MSG_CONT));
    EXPECT_EQ(only().body.args.arg0, uint32_t(SIGUSR1));
    EXPECT_EQ(only().senderTid, Utility::getThreadId());
}

// The tracee's errno is another process's word: one no kernel gives went to the program as
// it was, where a negative one read as a success.
TEST_F(PtraceCall, AnErrnoNoKernelGivesIsEIO)
{
    for (int32_t error : {-1, -4096, 4096, 0x7fffffff}) {
        messenger_.error = error;
        EXPECT_EQ(ptrace(7, kTracee, 0, 0), EIO) << error;
        EXPECT_TRUE(isError_) << error;
    }
    // 4095 is the largest errno Linux's system call convention can return, so it passes unchanged,
    // while 4096 above became EIO.
    messenger_.error = 4095;
    EXPECT_EQ(ptrace(7, kTracee, 0, 0), 4095);
    EXPECT_TRUE(isError_);
}

TEST_F(PtraceCall, PeeksStoreTheValueLittleEndian)
{
    for (uint32_t request : {1u, 2u, 3u, 0x4201u}) {
        // Zeroing the buffer for each request keeps the value stored by the previous one from
        // passing the check. The call itself returns 0, as the raw system call does; the word
        // arrives through the data pointer.
        fill(kBuffer, 4, 0);
        EXPECT_EQ(ptrace(request, kTracee, 0x44, kBuffer), 0) << request;
        EXPECT_EQ(u32(kBuffer), 0x1234abcdu) << request;
    }
    // The user-area offset goes out untouched: 0x2c is word 11, the orig_eax slot of the x86
    // register layout.
    ptrace(3, kTracee, 0x2c, kBuffer);
    EXPECT_EQ(only().kind, uint32_t(PTRACE_MSG_PEEKUSR));
    EXPECT_EQ(only().body.args.arg0, 0x2cu);
}

TEST_F(PtraceCall, GetRegsStoresSeventeenWordsAndSetRegsSendsThem)
{
    EXPECT_EQ(ptrace(12, kTracee, 0, kBuffer), 0);
    // Each word has its own value, so a shifted or swapped register fails: the last, i = 16, is
    // read at kBuffer + 64 and must be 0x110. The SETREGS half counts from 0x200 so that it cannot
    // pass on the GETREGS image.
    for (uint32_t i = 0; i < 17; ++i)
        EXPECT_EQ(u32(kBuffer + 4 * i), 0x100 + i) << i;
    for (uint32_t i = 0; i < 17; ++i)
        putU32(kSecond + 4 * i, 0x200 + i);
    EXPECT_EQ(ptrace(13, kTracee, 0, kSecond), 0);
    EXPECT_EQ(only().kind, uint32_t(PTRACE_MSG_SETREGS));
    for (uint32_t i = 0; i < 17; ++i)
        EXPECT_EQ(only().body.userRegs[i], 0x200 + i) << i;
}

TEST_F(PtraceCall, OptionBitsBecomeTheSevenOptionBytes)
{
    EXPECT_EQ(ptrace(0x4200, kTracee, 0, 0x7f), 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(only().body.options[i], 1) << i;
    // PTRACE_O_TRACECLONE alone: the third byte; PTRACE_O_TRACEEXIT alone: the seventh.
    ptrace(0x4200, kTracee, 0, 0x8);
    // The bytes do not follow the bit numbers. 0x8 is bit 3 but lands in byte 2, while 0x40 is bit
    // 6 and lands in byte 6, so copying bit i to byte i would fail here.
    const uint8_t clone[7] = {0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(only().body.options, clone, 7), 0);
    EXPECT_EQ(ptrace(0x4200, kTracee, 0, 0x40), 0);
    const uint8_t exit[7] = {0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(only().body.options, exit, 7), 0);
}

TEST_F(PtraceCall, PokesBecomeStoreRequests)
{
    // Without host tracing the address and the value both go in the message, and the store is left
    // to the tracee's side.
    EXPECT_EQ(ptrace(5, kTracee, 0x0804a000, 0x5678), 0);
    EXPECT_EQ(only().kind, uint32_t(PTRACE_MSG_STORE_WORD));
    EXPECT_EQ(only().body.args.arg0, 0x0804a000u);
    EXPECT_EQ(only().body.args.arg1, 0x5678u);
}

TEST_F(PtraceCall, WithHostTracingAPokePreparesTheWordAndWritesItThroughTheHost)
{
    HostFormFixture form;
    form.calls.waits.push_back({0, 0, 0});  // the look at the tracees before the exchange
    // A wait status for a stopped thread: 0x7f in the low byte marks the stop and the next byte
    // holds the signal, so SIGSTOP, 19, gives 0x137f. It answers the wait that follows the tkill.
    form.calls.waits.push_back({kTracee, (SIGSTOP << 8) | 0x7f, 0});
    EXPECT_EQ(ptrace(5, kTracee, 0x0804a000, 0x5678), 0);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(only().kind, uint32_t(PTRACE_MSG_PREPARE_POKE));
    EXPECT_EQ(only().body.args.arg0, 0x0804a000u);
    // ASSERT and not EXPECT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(form.calls.calls.size(), 7u);
    EXPECT_EQ(form.calls.calls[1], "tkill " + std::to_string(kTracee) + " " + std::to_string(SIGSTOP));
    EXPECT_EQ(form.calls.calls[5], "ptrace " + std::to_string(PTRACE_POKEDATA) + " " +
                                       std::to_string(kTracee) + " 0x7fff0000 1")
        << "the completion flag";
}

TEST_F(PtraceCall, AHostAttachThatFailsAfterTheTraceeAgreedLetsTheTraceeGo)
{
    HostFormFixture form;
    form.calls.failRequest = PTRACE_ATTACH;
    // The parent passes the local checks, so the EPERM comes from the host's refusal, failError's
    // default. The two messages prove it, as a local refusal sends none.
    const int32_t other = int32_t(getppid());  // a live process that is not this one
    EXPECT_EQ(ptrace(16, other, 0, 0), EPERM);
    EXPECT_TRUE(isError_);
    ASSERT_EQ(messenger_.sent.size(), 2u);
    EXPECT_EQ(messenger_.sent[0].message.kind, uint32_t(PTRACE_MSG_ATTACH));
    EXPECT_EQ(messenger_.sent[1].message.kind, uint32_t(PTRACE_MSG_DETACH));
    EXPECT_EQ(messenger_.sent[1].message.body.args.arg1, kUndoAttach);
    // -1 means that no traced child is recorded under this tid: the failed attach must not leave
    // the caller believing it is a tracer.
    EXPECT_EQ(status_.tracedChildProcess(other), -1);
}

TEST_F(PtraceCall, AVforkChildsTracemeAsksTheHostWhereThereIsPtrace)
{
    HostFormFixture form;
    // A fresh status without a tracer is needed, and the thread is marked as a clone by hand. The
    // first call fills in tracerPid, and the second is refused because of it.
    PtraceStatus own;
    t_.thread.ptraceStatus = &own;
    t_.thread.cloneKind = 1;
    EXPECT_EQ(ptrace(0, 0, 0, 0), 0);
    EXPECT_EQ(form.calls.calls.size(), 1u);
    EXPECT_EQ(form.calls.calls[0], "ptrace " + std::to_string(PTRACE_TRACEME) + " 0 0x0 0");
    EXPECT_EQ(own.tracerPid, int32_t(getppid()));
    EXPECT_TRUE(messenger_.sent.empty()) << "no announcement: the parent's wait sees the trap";
    EXPECT_EQ(ptrace(0, 0, 0, 0), EPERM) << "already traced";
    t_.thread.cloneKind = 0;
    // The trace is undone while own still exists, and the thread then gets status_ back, since own
    // is destroyed at the end of this test.
    PtraceStops::detachTraced(&own, &t_.thread);
    t_.thread.ptraceStatus = &status_;
}

// The seccomp options have nothing behind them here: refused as Linux refuses an option it
// does not know, before the tracee hears of it. Unknown bits likewise.
TEST_F(PtraceCall, OptionsWithoutAStopBehindThemAreRefused)
{
    // 0xff is the seven accepted bits plus 0x80: one refused bit rejects the whole request, and
    // the good bits are not sent on their own.
    for (uint32_t options : {0xffu, 0x80u, 0x100000u, 0x200000u, 0x400u}) {
        EXPECT_EQ(ptrace(0x4200, kTracee, 0, options), EINVAL) << options;
        EXPECT_TRUE(isError_) << options;
        EXPECT_TRUE(messenger_.sent.empty()) << options;
    }
    EXPECT_EQ(ptrace(0x4200, kTracee, 0, 0x3f), 0);
}

} // namespace
