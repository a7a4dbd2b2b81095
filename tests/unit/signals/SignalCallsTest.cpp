// The signal system calls, selected by number through the dispatcher's table, against what the
// host then holds (its actions, its mask, its pending set).
#include "SignalTestSupport.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Issues x86 signal system calls by number through dispatch and checks the outcome on both sides:
// the subject's own records, and the actions, mask and pending set that the host holds. Arguments
// are written into subject memory at kNew and results are read back from kOld or kInfo. A failed
// call returns the positive error number with isError_ set, so the flag is what separates an error
// from an ordinary result. Tests that leave signals pending block them at the host first and take
// them back or let a handler count them.
constexpr uint32_t kSigaction = 67;
constexpr uint32_t kSgetmask = 68;
constexpr uint32_t kSsetmask = 69;
constexpr uint32_t kSigsuspend = 72;
constexpr uint32_t kSigpending = 73;
constexpr uint32_t kSigprocmask = 126;
constexpr uint32_t kRtSigaction = 174;
constexpr uint32_t kRtSigprocmask = 175;
constexpr uint32_t kRtSigpending = 176;
constexpr uint32_t kRtSigtimedwait = 177;
constexpr uint32_t kRtSigqueueinfo = 178;
constexpr uint32_t kRtSigsuspend = 179;
constexpr uint32_t kSigaltstack = 186;

// The x86 flag that only the x86 C library sets (absent from the host's headers).
constexpr uint32_t kX86SaRestorer = 0x04000000u;

// kNew and kOld are 0x40 bytes apart, enough for the largest record placed at kNew, the 20-byte
// action. The 128-byte siginfo at kInfo lies clear of both.
constexpr uint32_t kNew = (SubjectPages::kBase + 0x100);
constexpr uint32_t kOld = (SubjectPages::kBase + 0x100) + 0x40;
constexpr uint32_t kInfo = (SubjectPages::kBase + 0x800);

// Signal n is bit n - 1 of the first mask word, so SIGUSR1, which is 10, gives 0x200. Valid for 1
// to 32; higher signals sit in the second word at bit n - 33.
uint32_t bit(int signo)
{
    return 1u << (signo - 1);
}

// A null new action makes sigaction a pure query, so looking does not disturb what is checked.
struct sigaction hostAction(int signo)
{
    struct sigaction action;
    sigaction(signo, nullptr, &action);
    return action;
}

// The flag is tested first because sa_sigaction may share storage with sa_handler and holds a
// meaningful value when SA_SIGINFO is set.
bool isHook(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == hostSignalHook;
}

class SignalCalls : public SignalFixture {
protected:
    // Writes the 20-byte rt layout: handler, flags, restorer, then a 64-bit mask whose upper word
    // is 0, so signals above 32 can't be given here.
    void putRtAction(uint32_t at, uint32_t handler, uint32_t flags, uint32_t restorer,
                     uint32_t mask)
    {
        putU32(at, handler);
        putU32(at + 4, flags);
        putU32(at + 8, restorer);
        putU32(at + 12, mask);
        putU32(at + 16, 0);
    }
    // Goes straight to the host and bypasses the dispatcher, so the subject's own mask does not
    // learn of it.
    void blockHost(int signo)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    // A reference to the thread's own record, so each use sees what the latest call stored.
    SubjectSignalStack& stack() { return *t_.thread.subjectSignalStack; }
};

TEST_F(SignalCalls, AHandlerGoesThroughTheHookAndReadsBackAsTheSubjectGaveIt)
{
    const uint32_t flags = SA_RESTART | kX86SaRestorer;
    putRtAction(kNew, 0x08049000, flags, 0x08048800, bit(SIGUSR2));
    // With a new record and no old one this sets the action; the later calls swap the two and so
    // just query. The 8 is the size of the signal set in bytes.
    ASSERT_EQ(dispatch(kRtSigaction, SIGINT, kNew, 0, 8), 0);
    ASSERT_FALSE(isError_);
    const struct sigaction host = hostAction(SIGINT);
    EXPECT_TRUE(isHook(host));
    // The subject asked for neither SA_ONSTACK nor a host restorer: the first is added for the
    // hook and the x86 restorer flag is kept from the host.
    EXPECT_NE(host.sa_flags & SA_ONSTACK, 0);
    EXPECT_EQ(uint32_t(host.sa_flags) & kX86SaRestorer, 0u);
    EXPECT_EQ(sigismember(&host.sa_mask, SIGUSR2), 1);
    EXPECT_EQ(manager_.chain(SIGINT).subjectDisposition(), SUBJECT_DISPOSITION_DELIVER);

    fill(kOld, 20, 0xAA);
    ASSERT_EQ(dispatch(kRtSigaction, SIGINT, 0, kOld, 8), 0);
    EXPECT_EQ(u32(kOld), 0x08049000u);
    // The flags come back with the restorer bit although the host was not given it, so the answer
    // must come from the subject's own table.
    EXPECT_EQ(u32(kOld + 4), flags);
    EXPECT_EQ(u32(kOld + 8), 0x08048800u);
    EXPECT_EQ(u32(kOld + 12), bit(SIGUSR2));
    EXPECT_EQ(u32(kOld + 16), 0u);

    // The older record: handler, mask, flags, restorer.
    fill(kOld, 16, 0xAA);
    ASSERT_EQ(dispatch(kSigaction, SIGINT, 0, kOld), 0);
    EXPECT_EQ(u32(kOld), 0x08049000u);
    EXPECT_EQ(u32(kOld + 4), bit(SIGUSR2));
    EXPECT_EQ(u32(kOld + 8), flags);
    EXPECT_EQ(u32(kOld + 12), 0x08048800u);
}

TEST_F(SignalCalls, DispositionsReachTheHostUnlessTheTranslatorNeedsTheSignal)
{
    struct Case {
        const char* name;
        int signo;
        // As the subject writes it: 0 is the default action and 1 is ignore.
        uint32_t handler;
        // Whether the host must still hold the hook although the subject has no handler.
        bool hook;
        uint64_t kind;
    } cases[] = {
        {"SIGINT ignored", SIGINT, 1, false, SUBJECT_DISPOSITION_IGNORE},
        {"SIGUSR1 default", SIGUSR1, 0, false, SUBJECT_DISPOSITION_DEFAULT},
        {"SIGSEGV default (the translator's own faults)", SIGSEGV, 0, true,
         SUBJECT_DISPOSITION_DEFAULT},
        {"SIGQUIT default (the x86 core)", SIGQUIT, 0, true, SUBJECT_DISPOSITION_DEFAULT},
        {"SIGABRT default (the x86 core)", SIGABRT, 0, true, SUBJECT_DISPOSITION_DEFAULT},
        {"SIGQUIT ignored", SIGQUIT, 1, false, SUBJECT_DISPOSITION_IGNORE},
    };
    // SIGQUIT occurs twice, first default and then ignored, which also shows that a later call
    // replaces the hook with SIG_IGN.
    for (const Case& c : cases) {
        putRtAction(kNew, c.handler, 0, 0, 0);
        ASSERT_EQ(dispatch(kRtSigaction, uint32_t(c.signo), kNew, 0, 8), 0) << c.name;
        const struct sigaction host = hostAction(c.signo);
        EXPECT_EQ(isHook(host), c.hook) << c.name;
        if (!c.hook) {
            EXPECT_EQ(host.sa_handler, c.handler == 1 ? SIG_IGN : SIG_DFL) << c.name;
        }
        // The chain keeps the subject's own choice even where the host holds the hook, so a
        // default SIGSEGV is still known as default.
        EXPECT_EQ(manager_.chain(c.signo).subjectDisposition(), c.kind) << c.name;
    }
}

TEST_F(SignalCalls, BadActionCallsFailBeforeAnythingIsReadOrChanged)
{
    // Offsets below this address give records that start mapped and end unmapped: the 20-byte rt
    // action at minus 12 has 8 bytes beyond the end, and the 16-byte older one at minus 8 also has
    // 8. In the first row both pointers are bad yet EINVAL is expected, so the size has to be
    // checked before memory is touched.
    const uint32_t unmapped = pages_.unmappedAddress();
    struct Case {
        const char* name;
        uint32_t number;
        uint32_t args[4];
        int error;
    } cases[] = {
        {"set size 4", kRtSigaction, {SIGINT, unmapped, unmapped, 4}, EINVAL},
        {"signal 0", kRtSigaction, {0, kNew, 0, 8}, EINVAL},
        {"signal 65", kRtSigaction, {65, kNew, 0, 8}, EINVAL},
        {"record runs off the page", kRtSigaction, {SIGINT, unmapped - 12, 0, 8}, EFAULT},
        {"old record unmapped", kRtSigaction, {SIGINT, kNew, unmapped, 8}, EFAULT},
        {"host refuses SIGKILL", kRtSigaction, {SIGKILL, kNew, 0, 8}, EINVAL},
        {"older record off the page", kSigaction, {SIGINT, unmapped - 8, 0, 0}, EFAULT},
    };
    // A valid record, so that a row pointing at kNew can fail only through its other arguments.
    putRtAction(kNew, 0x08049000, 0, 0, 0);
    for (const Case& c : cases) {
        const SyscallReturn result =
            dispatch(c.number, c.args[0], c.args[1], c.args[2], c.args[3]);
        EXPECT_TRUE(isError_) << c.name;
        EXPECT_EQ(result, c.error) << c.name;
        EXPECT_FALSE(isHook(hostAction(SIGINT))) << c.name;
        // SIGINT is checked after every row, and the row with an unmapped old record shows why: a
        // new action that was readable must not be installed when the old one can't be written.
        EXPECT_EQ(t_.thread.signalActions->actions[SIGINT].handler, 0u) << c.name;
    }
}

TEST_F(SignalCalls, BlockingKeepsTheTranslatorsSignalsAndNeverRecordsKillOrStop)
{
    // Signals 11, 9 and 10 make 0x700. The subject's mask must end up with 0x600, without SIGKILL,
    // while of these the host blocks just SIGUSR1.
    putU32(kNew, bit(SIGSEGV) | bit(SIGKILL) | bit(SIGUSR1));
    ASSERT_EQ(dispatch(kSigprocmask, SIG_BLOCK, kNew, 0), 0);
    EXPECT_FALSE(hostBlocks(SIGSEGV));
    EXPECT_TRUE(hostBlocks(SIGUSR1));
    // The subject's mask and the host's differ on purpose: a blocked SIGSEGV is remembered for the
    // subject, but the host still delivers it.
    EXPECT_EQ(sigismember(&t_.thread.subjectSignalMask, SIGSEGV), 1);
    EXPECT_EQ(sigismember(&t_.thread.subjectSignalMask, SIGKILL), 0);
    const uint32_t mask = uint32_t(dispatch(kSgetmask));
    EXPECT_EQ(mask & bit(SIGSEGV), bit(SIGSEGV));
    EXPECT_EQ(mask & bit(SIGKILL), 0u);

    // Everything blocked: the interrupt signal, SIGBUS and SIGSEGV stay deliverable.
    putU32(kNew, 0xffffffffu);
    // The second word covers signals 33 to 64, which the older calls with their single word can't
    // reach.
    putU32(kNew + 4, 0xffffffffu);
    ASSERT_EQ(dispatch(kRtSigprocmask, SIG_BLOCK, kNew, kOld, 8), 0);
    // The old set is the mask as it stood before this call, so it equals what the query just
    // returned.
    EXPECT_EQ(u32(kOld), mask);
    EXPECT_FALSE(hostBlocks(SIGBUS));
    EXPECT_FALSE(hostBlocks(SIGSEGV));
    EXPECT_FALSE(hostBlocks(INTERP_ONLY_SIGNAL));
    // A realtime signal lies above 32, so this passes only if the upper word was applied too.
    EXPECT_TRUE(hostBlocks(SIGRTMIN + 4));

    putU32(kNew, bit(SIGUSR1));
    putU32(kNew + 4, 0);
    // SIG_SETMASK replaces the mask instead of adding to it, which is why the realtime signal is
    // released.
    ASSERT_EQ(dispatch(kRtSigprocmask, SIG_SETMASK, kNew, 0, 8), 0);
    EXPECT_FALSE(hostBlocks(SIGRTMIN + 4));
    // This call takes the new mask by value and returns the previous one as its result: SIGUSR1
    // alone, 0x200.
    EXPECT_EQ(dispatch(kSsetmask, bit(SIGUSR2)), int32_t(bit(SIGUSR1)));
    EXPECT_TRUE(hostBlocks(SIGUSR2));
    EXPECT_FALSE(hostBlocks(SIGUSR1));
    putU32(kNew, bit(SIGUSR2));
    ASSERT_EQ(dispatch(kSigprocmask, SIG_UNBLOCK, kNew, kOld), 0);
    EXPECT_EQ(u32(kOld), bit(SIGUSR2));
    EXPECT_FALSE(hostBlocks(SIGUSR2));
}

TEST_F(SignalCalls, MaskCallsRefuseBadArgumentsAndRestartWhileASignalWaits)
{
    const uint32_t unmapped = pages_.unmappedAddress();
    struct Case {
        const char* name;
        uint32_t number;
        uint32_t args[4];
        int error;
    } cases[] = {
        {"how 7", kSigprocmask, {7, kNew, 0, 0}, EINVAL},
        {"rt set size 16", kRtSigprocmask, {SIG_BLOCK, kNew, 0, 16}, EINVAL},
        {"rt set size 4", kRtSigprocmask, {SIG_BLOCK, kNew, 0, 4}, EINVAL},
        {"set runs off the page", kRtSigprocmask, {SIG_BLOCK, unmapped - 4, 0, 8}, EFAULT},
        {"old set unmapped", kRtSigprocmask, {SIG_BLOCK, kNew, unmapped, 8}, EFAULT},
        {"pending size 16", kRtSigpending, {kOld, 16, 0, 0}, EINVAL},
        {"pending unmapped", kRtSigpending, {unmapped, 8, 0, 0}, EFAULT},
    };
    // The set names SIGUSR1, so a call that applied it before failing would be caught by the host
    // check in the loop.
    putU32(kNew, bit(SIGUSR1));
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(c.number, c.args[0], c.args[1], c.args[2], c.args[3]), c.error)
            << c.name;
        EXPECT_TRUE(isError_) << c.name;
        EXPECT_FALSE(hostBlocks(SIGUSR1)) << c.name;
    }

    // With a signal waiting, the call must back out before touching either mask and ask to be
    // restarted. Running it again after the delivery then has its full effect, as if it had been
    // made once.
    t_.thread.signalPending = 1;
    t_.thread.restartSyscall = 0;
    EXPECT_EQ(dispatch(kRtSigprocmask, SIG_BLOCK, kNew, kOld, 8), EINTR);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(t_.thread.restartSyscall, 1);
    EXPECT_FALSE(hostBlocks(SIGUSR1));
    EXPECT_EQ(sigismember(&t_.thread.subjectSignalMask, SIGUSR1), 0);
    t_.thread.signalPending = 0;
    t_.thread.restartSyscall = 0;
}

TEST_F(SignalCalls, PendingSetsShowTheHostsPendingSignalsInEitherSize)
{
    // Blocked before they are raised, because both signals end the process by default.
    blockHost(SIGUSR1);
    blockHost(SIGRTMIN + 2);
    // Aimed at this thread, which is what gives the record the SI_TKILL code checked further down.
    pthread_kill(pthread_self(), SIGUSR1);
    pthread_kill(pthread_self(), SIGRTMIN + 2);
    fill(kOld, 8, 0xAA);
    ASSERT_EQ(dispatch(kRtSigpending, kOld, 8), 0);
    EXPECT_EQ(u32(kOld), bit(SIGUSR1));
    // Signal n is bit n - 33 of the second word. With SIGRTMIN at 34 this is signal 36, bit 3, so
    // the word is 8.
    EXPECT_EQ(u32(kOld + 4), 1u << (SIGRTMIN + 2 - 33));
    fill(kOld, 8, 0xAA);
    ASSERT_EQ(dispatch(kSigpending, kOld), 0);
    EXPECT_EQ(u32(kOld), bit(SIGUSR1));
    // The older call writes one word, so the fill pattern after it has to survive.
    EXPECT_EQ(u32(kOld + 4), 0xAAAAAAAAu);
    // A set size of 4 is accepted here, unlike in the mask call, where the same size gives EINVAL.
    ASSERT_EQ(dispatch(kRtSigpending, kOld, 4), 0);
    EXPECT_EQ(u32(kOld), bit(SIGUSR1));

    // Take them back.
    putU32(kNew, bit(SIGUSR1));
    putU32(kNew + 4, 0);
    // A zero timeout pointer means wait without limit; the signal is already pending, so the call
    // returns at once with its number.
    EXPECT_EQ(dispatch(kRtSigtimedwait, kNew, kInfo, 0, 8), SIGUSR1);
    EXPECT_EQ(u32(kInfo), uint32_t(SIGUSR1));
    EXPECT_EQ(u32(kInfo + 8), uint32_t(SI_TKILL));
    EXPECT_EQ(u32(kInfo + 12), uint32_t(getpid()));
    sigset_t rest;
    sigemptyset(&rest);
    sigaddset(&rest, SIGRTMIN + 2);
    siginfo_t ignored;
    // The realtime signal is taken through the host directly. Left pending, it would end the
    // process as soon as it was unblocked.
    EXPECT_EQ(sigwaitinfo(&rest, &ignored), SIGRTMIN + 2);
}

TEST_F(SignalCalls, TimedWaitWithAZeroTimeoutAndNothingPendingIsTheHostsEagain)
{
    putU32(kNew, bit(SIGUSR2));
    putU32(kNew + 4, 0);
    // A timeout of zero seconds and zero nanoseconds turns the wait into a poll.
    putU32(kOld, 0);
    putU32(kOld + 4, 0);
    EXPECT_EQ(dispatch(kRtSigtimedwait, kNew, 0, kOld, 8), EAGAIN);
    EXPECT_TRUE(isError_);
    // The seconds are readable and the nanoseconds are not, so half a timeout is refused.
    EXPECT_EQ(dispatch(kRtSigtimedwait, kNew, 0, pages_.unmappedAddress() - 4, 8), EFAULT);
    // Just 64 of the record's 128 bytes are mapped. Nothing is pending and no record would be
    // written, so the destination has to be checked regardless of the outcome.
    EXPECT_EQ(dispatch(kRtSigtimedwait, kNew, pages_.unmappedAddress() - 64, kOld, 8), EFAULT);
    EXPECT_EQ(dispatch(kRtSigtimedwait, kNew, 0, kOld, 16), EINVAL);
}

TEST_F(SignalCalls, QueuedInformationReachesTheHostRecord)
{
    // Keeps the queued signal pending until the sigwaitinfo below reads it.
    blockHost(SIGUSR2);
    putU32(kInfo, SIGUSR2);
    putU32(kInfo + 4, 0);
    // The negative code marks a record supplied by the sender, whose pid, uid and value must then
    // arrive unchanged.
    putU32(kInfo + 8, uint32_t(SI_QUEUE));
    putU32(kInfo + 12, uint32_t(getpid()));
    putU32(kInfo + 16, uint32_t(getuid()));
    putU32(kInfo + 20, 4242);
    ASSERT_EQ(dispatch(kRtSigqueueinfo, uint32_t(getpid()), SIGUSR2, kInfo), 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    siginfo_t info;
    ASSERT_EQ(sigwaitinfo(&set, &info), SIGUSR2);
    EXPECT_EQ(info.si_code, SI_QUEUE);
    EXPECT_EQ(info.si_pid, getpid());
    EXPECT_EQ(info.si_uid, getuid());
    EXPECT_EQ(info.si_value.sival_int, 4242);
    // Here 100 of the 128 bytes can be read, so the record is refused as a whole.
    EXPECT_EQ(dispatch(kRtSigqueueinfo, uint32_t(getpid()), SIGUSR2,
                       pages_.unmappedAddress() - 100),
              EFAULT);
}

int usr1Seen = 0;
int usr2Seen = 0;
// Anything other than SIGUSR1 counts as SIGUSR2, so it may be installed for these two signals
// only.
void countUsr(int signo)
{
    if (signo == SIGUSR1)
        ++usr1Seen;
    else
        ++usr2Seen;
}

TEST_F(SignalCalls, SuspendWaitsWithTheMaskFromEdx)
{
    struct sigaction count;
    memset(&count, 0, sizeof count);
    count.sa_handler = countUsr;
    sigaction(SIGUSR1, &count, nullptr);
    sigaction(SIGUSR2, &count, nullptr);
    // Both signals are made pending while blocked, so the mask given to each suspend call decides
    // which of them gets through.
    blockHost(SIGUSR1);
    blockHost(SIGUSR2);
    pthread_kill(pthread_self(), SIGUSR1);
    pthread_kill(pthread_self(), SIGUSR2);
    usr1Seen = usr2Seen = 0;
    // The first two arguments are passed as 0 and the mask comes third, by value. It blocks
    // SIGUSR1, so SIGUSR2 alone is delivered and SIGUSR1 stays pending for the next call.
    EXPECT_EQ(dispatch(kSigsuspend, 0, 0, bit(SIGUSR1)), EINTR);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(usr2Seen, 1);
    EXPECT_EQ(usr1Seen, 0);
    t_.thread.restartSyscall = 0;

    putU32(kNew, bit(SIGUSR2));
    putU32(kNew + 4, 0);
    // The rt call reads its mask from memory. It now blocks SIGUSR2, and the waiting SIGUSR1 ends
    // the suspend.
    EXPECT_EQ(dispatch(kRtSigsuspend, kNew, 8), EINTR);
    EXPECT_EQ(usr1Seen, 1);
    // No signal is left pending by now, so a bad argument that was not refused would make the call
    // wait forever.
    EXPECT_EQ(dispatch(kRtSigsuspend, kNew, 4), EINVAL);
    EXPECT_EQ(dispatch(kRtSigsuspend, pages_.unmappedAddress() - 4, 8), EFAULT);
    t_.thread.restartSyscall = 0;
}

TEST_F(SignalCalls, AlternateStacksAreCheckedAndReadBack)
{
    const uint32_t unmapped = pages_.unmappedAddress();
    // Puts the stack pointer outside the stacks tried below, since a change is refused while the
    // thread runs on its alternate stack.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, 0x0bff0000);
    putU32(kNew, 0x07000003);
    putU32(kNew + 4, 0);
    // Less than the x86 minimum of 2048 bytes, hence ENOMEM.
    putU32(kNew + 8, 1024);
    EXPECT_EQ(dispatch(kSigaltstack, kNew, 0), ENOMEM);
    // The size is still too small, yet EINVAL is expected, so the flags are judged before the
    // size.
    putU32(kNew + 4, 4);
    EXPECT_EQ(dispatch(kSigaltstack, kNew, 0), EINVAL);
    EXPECT_EQ(dispatch(kSigaltstack, unmapped - 8, 0), EFAULT);
    EXPECT_EQ(dispatch(kSigaltstack, 0, unmapped - 4), EFAULT);

    putU32(kNew + 4, 0);
    putU32(kNew + 8, 0x10000);
    ASSERT_EQ(dispatch(kSigaltstack, kNew, 0), 0);
    EXPECT_EQ(stack().base, 0x07000003u) << "kept as given, as Linux keeps it";
    EXPECT_EQ(stack().size, 0x10000u);
    EXPECT_EQ(stack().flags, 0u);

    // A handler running on it may not change it, and sees SS_ONSTACK.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, 0x07008000);
    fill(kOld, 12, 0xAA);
    EXPECT_EQ(dispatch(kSigaltstack, kNew, kOld), EPERM);
    EXPECT_EQ(u32(kOld + 4), 0xAAAAAAAAu) << "nothing is written after an error";
    // The stored flags were 0, so SS_ONSTACK is worked out at the query: 0x07008000 lies between
    // 0x07000003 and 0x07010003.
    ASSERT_EQ(dispatch(kSigaltstack, 0, kOld), 0);
    EXPECT_EQ(u32(kOld), 0x07000003u);
    EXPECT_EQ(u32(kOld + 4), uint32_t(SS_ONSTACK));
    EXPECT_EQ(u32(kOld + 8), 0x10000u);

    // Moves off the stack again; otherwise the disabling call would fail with EPERM.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, 0x0bff0000);
    // With SS_DISABLE the base and size given are not kept: the base reads back as 0, and a size
    // of 0 is not too small.
    putU32(kNew, 0x12345678);
    putU32(kNew + 4, SS_DISABLE);
    putU32(kNew + 8, 0);
    ASSERT_EQ(dispatch(kSigaltstack, kNew, 0), 0);
    ASSERT_EQ(dispatch(kSigaltstack, 0, kOld), 0);
    EXPECT_EQ(u32(kOld), 0u);
    EXPECT_EQ(u32(kOld + 4), uint32_t(SS_DISABLE));
    EXPECT_EQ(u32(kOld + 8), 0u);
}

} // namespace
