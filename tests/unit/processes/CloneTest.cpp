// clone, one flag set at a time: the x86 threads library's set makes a registered POSIX thread
// whose id is in place before clone returns; the fork sets make a forked child that alone sees
// its child-tid store; the threads that are processes of their own reach the host clone, whose
// refusal leaves nothing behind; posix_spawn's vfork clone runs its child on the new stack;
// everything else ends the process with its report.
#include "ProcessTestSupport.h"
#include "RunLoopSeam.h"

#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/Utility.h"

#include <atomic>
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>

namespace {

// Goes up as the first step of pthreadChildBody, so its value tells whether the new thread has
// begun to run. It is atomic because the child counts on one host thread while the test reads on
// another.
std::atomic<int> childBodiesRun{0};
std::atomic<int> raisedReasons{0};
// The start value of -1 differs from the 0 the thread test expects, so a raise that never came
// cannot pass for one that came before the child ran.
std::atomic<int> childBodiesRunAtRaise{-1};

} // namespace

// The precise-level neighbour: the tests record the reason and whether a child ran before.
namespace neighbours {
void raisePreciseExceptionLevel(int reason)
{
    // The reasons are ORed together, so several raises add up and a test can ask for one bit,
    // whatever else was raised.
    raisedReasons |= reason;
    // Copies the count at the moment of the raise. A 0 here proves that the raise came before the
    // child body, which the final count could not show.
    childBodiesRunAtRaise = childBodiesRun.load();
}
} // namespace neighbours

namespace {
// The host mask a forked child sets itself up under, seen at the set-up's last step.
bool noteSetUpMask = false;
sigset_t setUpMask;
} // namespace

// Runs in the forked child, where getpid() already answers the child's own id. The mask it notes
// lands in the child's copy of setUpMask, so only the child can judge it.
void refreshAfterFork()
{
    mainThreadId = uint32_t(getpid());
    // With no new set given, pthread_sigmask changes nothing and only reports the current mask;
    // SIG_SETMASK is then ignored.
    if (noteSetUpMask)
        pthread_sigmask(SIG_SETMASK, nullptr, &setUpMask);
}

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kClone = 120;
// The low byte of the clone flags carries the exit signal, so this value is ORed into the flag
// sets below rather than passed on its own.
constexpr uint32_t kSigchld = 17;
// VM, FS, FILES and SIGHAND give 0xf00; THREAD 0x10000, SYSVSEM 0x40000, SETTLS 0x80000,
// PARENT_SETTID 0x100000 and CHILD_CLEARTID 0x200000 add up to 0x3d0000. CHILD_SETTID is not among
// them, so nothing in this set asks for an id to be stored in the child-tid word.
constexpr uint32_t kPthreadFlags = 0x3d0f00;
constexpr uint32_t kOwnProcessFlags = 0x100 | 0x200 | 0x400 | 0x800;  // VM FS FILES SIGHAND

uint32_t reg(ThreadContext* t, RegisterID r)
{
    return X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, r, 0);
}

// Compares signal by signal, 1 to 64. The library's sigset_t is wider than that, and a comparison
// of its bytes would also look at bits that stand for no signal.
bool sameMask(const sigset_t& a, const sigset_t& b)
{
    for (int signo = 1; signo < 65; ++signo)
        if (sigismember(&a, signo) != sigismember(&b, signo))
            return false;
    return true;
}

// Every test starts with one registered thread, whose call registers and stack pointer are set,
// and with notes of the host mask and the thread count. A test that expects nothing to remain
// compares against those notes through expectNothingLeftBehind.
class Clone : public ::testing::Test {
protected:
    // The tid words and the 16-byte descriptor lie apart in the first page, and the two stack
    // addresses in the second, so a store through one argument cannot pass for a store through
    // another.
    static constexpr SubjectAddress kParentTid = SubjectPages::kBase + 0x10;
    static constexpr SubjectAddress kChildTid = SubjectPages::kBase + 0x14;
    static constexpr SubjectAddress kTls = SubjectPages::kBase + 0x20;
    static constexpr SubjectAddress kNewStack = SubjectPages::kBase + 0x1800;
    // Differs from kNewStack, so the child's stack pointer shows which of the two it was started
    // on.
    static constexpr SubjectAddress kCallerStack = SubjectPages::kBase + 0x1f00;

    void SetUp() override
    {
        pages_.map(0, 2);
        t_.setCall(kClone, {0, 0, 0, 0, 0, 0});
        X86DataManagement::setRegister(&t_.thread, REG_ESP, kCallerStack);
        pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore_);
        // The thread t_ is a member and so is registered before SetUp runs: the count includes it,
        // and a clean end means a return to this number, not to 0.
        threadsBefore_ = threadManager->getThreadCount();
        theFuse->threadsCreated = 0;
    }

    // Writes the four words of the descriptor in the order Linux reads them: entry number, base,
    // limit, flag bits. The flags 0x51 are 0x40 usable, 0x10 limit counted in pages and 0x01 a
    // 32-bit segment.
    void storeTls(uint32_t entry, uint32_t base, uint32_t limit, uint32_t flags)
    {
        storeTestWord(pages_, kTls, entry);
        storeTestWord(pages_, kTls + 4, base);
        storeTestWord(pages_, kTls + 8, limit);
        storeTestWord(pages_, kTls + 12, flags);
    }

    // Passes the arguments in the i386 order, where the TLS address comes before the child-tid
    // address. On a refusal isError is set and the return value is the positive errno, which is
    // why the tests compare with EINVAL and not with -EINVAL.
    SyscallReturn clone(uint32_t flags, uint32_t stack, uint32_t parentTid, uint32_t tls,
                        uint32_t childTid, bool* isError)
    {
        return t_.call(&SyscallHandler::clone, kClone, {flags, stack, parentTid, tls, childTid, 0},
                       isError);
    }

    // Nothing of a refused or failed creation is left: no context, no lock, the same mask.
    void expectNothingLeftBehind(const char* what)
    {
        sigset_t after;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        EXPECT_TRUE(sameMask(maskBefore_, after)) << what;
        // Holds only once a child thread has left the manager, so a test that made one has to wait
        // for its end first.
        EXPECT_EQ(threadManager->getThreadCount(), threadsBefore_) << what;
        EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u) << what;
        EXPECT_EQ(subjectRegionLock, 0u) << what;
        EXPECT_EQ(translationLock, 0u) << what;
        // The thread's own count is checked besides the lock words: a word can be free again while
        // the thread's bookkeeping still counts it as held.
        EXPECT_EQ(t_.thread.heldLockCount, 0) << what;
    }

    SubjectPages pages_;
    RegisteredThread t_;
    sigset_t maskBefore_;
    uint32_t threadsBefore_ = 0;
};

// What the new POSIX thread saw of itself, and when it may exit.
struct ChildView {
    std::atomic<int> ran{0};
    std::atomic<int> release{0};
    // The eax field starts at 1 because the child must see 0: a body that never ran then fails the
    // check.
    uint32_t tid = 0, eax = 1, esp = 0, gsBase = 0, gsLimit = 0;
    bool registered = false;
};
ChildView* view = nullptr;

// Takes the place of the run loop on the new thread. It notes what the thread finds in its
// registers, waits to be released, then leaves through the exit handler as a subject thread would.
void pthreadChildBody(RunLoopResumePoint*, ThreadContext* t)
{
    ++childBodiesRun;
    view->tid = t->tid;
    view->eax = reg(t, REG_EAX);
    view->esp = reg(t, REG_ESP);
    view->gsBase = reg(t, REG_GS_BASE);
    view->gsLimit = reg(t, REG_GS_LIMIT);
    view->registered = threadManager->findContextByTid(t->tid) == t;
    view->ran = 1;
    // Holds the thread alive while the parent looks it up by id. Without this wait it could exit
    // and leave the manager first, and the parent's lookup would find nothing.
    while (view->release.load() == 0)
        sched_yield();
    // Sets up the registers of an exit call, number 1 with status 0, before the handler is called
    // directly.
    setCallOf(t, 1, {0, 0, 0, 0, 0, 0});
    bool isError = false;
    SyscallHandler::exit(t, &isError);
}

// The clear-tid word goes to 0 when the thread ends, as pthread_join waits for it.
void waitForClearedWord(const SubjectPages& pages, SubjectAddress address)
{
    // The futex call needs the address in host memory, not the subject's address.
    const uint64_t host = Mapper::hostAddressIn(Mapper::getPageRange(address), address);
    for (int round = 0; round < 300 && loadTestWord(pages, address) != 0; ++round) {
        // Copied as raw bytes because the kernel compares the raw word in memory. If the word
        // changes between this copy and the wait, the kernel sees a mismatch and returns at once,
        // so no wake is lost.
        uint32_t current;
        memcpy(&current, pages.at(address), 4);
        // Each wait lasts at most 0.1 seconds; with 300 rounds the helper gives up after about 30
        // seconds, and the caller's check of the word then fails instead of hanging.
        const struct timespec bound = {0, 100000000};
        syscall(SYS_futex, host, FUTEX_WAIT, current, &bound, nullptr, 0);
    }
}

TEST_F(Clone, ThePosixThreadSetMakesARegisteredThreadWhoseIdIsInPlaceBeforeCloneReturns)
{
    storeTls(6, 0x1234, 0xfffff, 0x51);
    // A value other than 0, so that the 0 seen at the end can only come from the thread's exit.
    storeTestWord(pages_, kChildTid, 0xffffffff);
    ChildView seen;
    view = &seen;
    childBodiesRun = 0;
    raisedReasons = 0;
    runLoopStandInBody = pthreadChildBody;
    bool isError = false;
    const SyscallReturn tid = clone(kPthreadFlags, kNewStack, kParentTid, kTls, kChildTid,
                                    &isError);
    ASSERT_FALSE(isError) << tid;
    EXPECT_GT(tid, 0);
    EXPECT_EQ(loadTestWord(pages_, kParentTid), uint32_t(tid));
    EXPECT_NE(threadManager->findContextByTid(uint32_t(tid)), nullptr);
    // Bit 8 must be among the reasons raised, and the next check shows that no child body had run
    // by then.
    EXPECT_EQ(raisedReasons.load() & 8, 8);
    EXPECT_EQ(childBodiesRunAtRaise.load(), 0);
    // The set for POSIX threads does not go through the path that counts in threadsCreated; the
    // threads that are processes of their own raise it to 1.
    EXPECT_EQ(theFuse->threadsCreated, 0);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_TRUE(sameMask(maskBefore_, after));

    // The order matters from here: release the child, wait for its word to clear, and only then
    // take the body away. A child slow to start would otherwise find no body, and the fields it
    // writes would be read too early.
    seen.release = 1;
    waitForClearedWord(pages_, kChildTid);
    runLoopStandInBody = nullptr;
    EXPECT_EQ(loadTestWord(pages_, kChildTid), 0u);
    EXPECT_EQ(seen.tid, uint32_t(tid));
    EXPECT_TRUE(seen.registered);
    EXPECT_EQ(seen.eax, 0u);
    EXPECT_EQ(seen.esp, kNewStack);
    EXPECT_EQ(seen.gsBase, 0x1234u);
    // The limit counts 4 KiB pages: 0xfffff shifted left by 12, with the low 12 bits set, gives
    // 0xffffffff.
    EXPECT_EQ(seen.gsLimit, 0xffffffffu) << "the byte limit of 0xfffff pages, as a segment load leaves it";
    // The word may already be 0 while the thread is still leaving the manager, so the count is
    // given up to 1000 yields to settle.
    for (int round = 0; round < 1000 && threadManager->getThreadCount() != threadsBefore_; ++round)
        sched_yield();
    EXPECT_EQ(threadManager->getThreadCount(), threadsBefore_);
}

TEST_F(Clone, BadTlsDescriptorsAndParentTidAddressesAreRefusedBeforeAnythingIsMade)
{
    // The addresses below are counted back from here. At end - 8 only half of the 16-byte
    // descriptor is readable; at end - 2 the 4-byte tid word has two bytes on the mapped page and
    // two beyond it.
    const SubjectAddress end = pages_.unmappedAddress();
    // The TLS entries of i386 Linux are 6 to 8, so 5 and 9 are the nearest numbers outside. The
    // flags 0x28 are 0x20 not present and 0x08 read-only, which with base and limit 0 is the form
    // Linux takes as empty; entry 7 is in range, so there the contents alone decide.
    struct Case {
        const char* what;
        uint32_t entry, base, limit, flags;
        uint32_t tlsAddress, parentTid;
        int error;
    } cases[] = {
        {"entry 5", 5, 0x1234, 0xfffff, 0x51, kTls, kParentTid, EINVAL},
        {"entry 9", 9, 0x1234, 0xfffff, 0x51, kTls, kParentTid, EINVAL},
        {"the empty descriptor", 7, 0, 0, 0x28, kTls, kParentTid, EINVAL},
        {"unreadable descriptor", 6, 0x1234, 0xfffff, 0x51, end - 8, kParentTid, EFAULT},
        {"unwritable parent tid", 6, 0x1234, 0xfffff, 0x51, kTls, end - 2, EFAULT},
    };
    raisedReasons = 0;
    for (const Case& c : cases) {
        storeTls(c.entry, c.base, c.limit, c.flags);
        bool isError = false;
        EXPECT_EQ(clone(kPthreadFlags, kNewStack, c.parentTid, c.tlsAddress, kChildTid, &isError),
                  c.error)
            << c.what;
        EXPECT_TRUE(isError) << c.what;
        expectNothingLeftBehind(c.what);
    }
    // No case got as far as raising the precise level, which the successful clone does before its
    // child runs.
    EXPECT_EQ(raisedReasons.load(), 0);
}

// The host refuses a clone with CLONE_VM but without CLONE_THREAD under qemu user mode; a real
// kernel accepts it.
TEST_F(Clone, AThreadThatIsAProcessOfItsOwnReachesTheHostCloneAndItsFailureLeavesNothing)
{
    bool isError = false;
    const SyscallReturn result = clone(kOwnProcessFlags | kSigchld, kNewStack, 0, 0, 0, &isError);
    // The count goes up when the host clone is tried, whether or not it succeeds, and so proves
    // that the refusal came from the host and not from an earlier check of the flags.
    EXPECT_EQ(theFuse->threadsCreated, 1);
    if (!isError)
        GTEST_SKIP() << "this host makes such clones (child " << result << ")";
    EXPECT_EQ(result, EINVAL);
    expectNothingLeftBehind("refused host clone");
}

// A host that makes such clones, played by a POSIX thread: the clone's flags and stack as the
// host gets them.
struct SimulatedClone {
    int (*function)(void*);
    void* argument;
    int flags;
    uint64_t stack;
    pthread_t thread;
};
SimulatedClone* simulated = nullptr;

// Records what the host would get, then runs the function on an ordinary thread with its own
// stack; the stack passed in is noted but not run on. The answer 1 stands for a successful clone's
// positive id.
int simulateHostClone(int (*function)(void*), void* stack, int flags, void* argument)
{
    *simulated = {function, argument, flags, reinterpret_cast<uint64_t>(stack), pthread_t()};
    // The record is filled in before this call, because the new thread takes its function and
    // argument from it. The lambda captures nothing, as a pthread start routine must be a plain
    // function.
    pthread_create(
        &simulated->thread, nullptr,
        [](void*) -> void* {
            simulated->function(simulated->argument);
            return nullptr;
        },
        nullptr);
    return 1;
}

struct OwnProcessView {
    std::atomic<int> ran{0};
    std::atomic<int> release{0};
    uint32_t kind = 0, tid = 0;
    uint64_t stackBase = 0, stackSize = 0;
    bool registered = false;
};
OwnProcessView* ownView = nullptr;

// Copies the stack's base and size out of the context while the thread still runs: its exit unmaps
// the stack, and the test needs the numbers afterwards to check just that.
void ownProcessChildBody(RunLoopResumePoint*, ThreadContext* t)
{
    ownView->kind = t->cloneKind;
    ownView->tid = t->tid;
    ownView->stackBase = t->targetStackBase;
    ownView->stackSize = t->targetStackSize;
    ownView->registered = threadManager->findContextByTid(t->tid) == t;
    ownView->ran = 1;
    while (ownView->release.load() == 0)
        sched_yield();
    setCallOf(t, 1, {0, 0, 0, 0, 0, 0});
    bool isError = false;
    SyscallHandler::exit(t, &isError);
}

TEST_F(Clone, AThreadThatIsAProcessOfItsOwnGetsAMappedStackAndTheHostNeverSetsItsTid)
{
    SimulatedClone host;
    simulated = &host;
    OwnProcessView seen;
    ownView = &seen;
    const HostCloneFunction saved = hostCloneFunction;
    hostCloneFunction = simulateHostClone;
    runLoopStandInBody = ownProcessChildBody;
    storeTestWord(pages_, kChildTid, 0);
    bool isError = false;
    const uint32_t childSetTid = 0x1000000;
    const SyscallReturn tid =
        clone(kOwnProcessFlags | childSetTid | kSigchld, kNewStack, 0, 0, kChildTid, &isError);
    // Put back before the first ASSERT, which leaves the test at once on failure and would
    // otherwise leave the simulated clone in place for later tests.
    hostCloneFunction = saved;
    ASSERT_FALSE(isError) << tid;
    EXPECT_EQ(theFuse->threadsCreated, 1);
    // The call asked for 0x1000f11 and the host gets 0xf11: the child-tid bit is held back, and
    // the next check finds the id in the word all the same.
    EXPECT_EQ(host.flags, int(kOwnProcessFlags | kSigchld));
    EXPECT_EQ(loadTestWord(pages_, kChildTid), uint32_t(tid)) << "stored by the new thread";
    EXPECT_TRUE(seen.ran.load() == 1 || threadManager->findContextByTid(uint32_t(tid)) != nullptr);

    seen.release = 1;
    // The join makes the plain fields safe to read, and it keeps host and seen, both locals, alive
    // until the thread is done with them.
    pthread_join(host.thread, nullptr);
    runLoopStandInBody = nullptr;
    EXPECT_EQ(seen.tid, uint32_t(tid));
    EXPECT_TRUE(seen.registered);
    EXPECT_EQ(seen.kind, 2u);
    EXPECT_EQ(seen.stackSize, 0x200000u);
    // The starting stack pointer lies one host page below the top: with 4 KiB pages, base +
    // 0x200000 - 0x1000 = base + 0x1ff000.
    EXPECT_EQ(host.stack, seen.stackBase + seen.stackSize - Mapper::hostPageSize());
    void* stack = reinterpret_cast<void*>(seen.stackBase);
    // msync fails on a range that is not mapped, so it serves as a probe that touches no memory.
    EXPECT_EQ(msync(stack, seen.stackSize, MS_ASYNC), -1) << "unmapped by the thread's exit";
    EXPECT_EQ(threadManager->getThreadCount(), threadsBefore_);
}

// Each case is judged twice: the child checks its own registers, id and thread count and answers
// with its exit status, and the parent then checks that its own memory and locks are as before.
TEST_F(Clone, ACloneWithOnlyTheExitSignalIsAForkOnTheCallersStack)
{
    storeTestWord(pages_, kChildTid, 0);
    struct Case {
        const char* what;
        uint32_t flags, stack;
        uint32_t expectedStack;
        bool childTid;
    } cases[] = {
        {"SIGCHLD, stack 0", kSigchld, 0, kCallerStack, false},
        {"SIGCHLD, new stack", kSigchld, kNewStack, kNewStack, false},
        {"SIGCHLD|CHILD_SETTID|CHILD_CLEARTID", kSigchld | 0x1000000 | 0x200000, 0, kCallerStack,
         true},
    };
    for (const Case& c : cases) {
        bool isError = false;
        const SyscallReturn pid = clone(c.flags, c.stack, 0, 0, kChildTid, &isError);
        // Both processes come out of the same call, and only the child gets 0 without an error. It
        // must not fall through to the checks below, or it would run the rest of the tests a
        // second time.
        if (pid == 0 && !isError) {
            // The child: one thread, its own id, the id in its child-tid word, the word kept
            // for its exit.
            const bool right =
                reg(&t_.thread, REG_ESP) == c.expectedStack && reg(&t_.thread, REG_EAX) != 1 &&
                threadManager->getThreadCount() == 1 && t_.thread.tid == uint32_t(getpid()) &&
                (!c.childTid || (loadTestWord(pages_, kChildTid) == uint32_t(getpid()) &&
                                 t_.thread.clearChildTid == kChildTid)) &&
                (c.childTid || t_.thread.clearChildTid == 0);
            // _exit skips the exit handlers and the buffered output copied from the parent, which
            // would otherwise be run and written twice.
            _exit(right ? 0 : 1);
        }
        ASSERT_FALSE(isError) << c.what;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.what;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(loadTestWord(pages_, kChildTid), 0u) << c.what << ": the child's store only";
        expectNothingLeftBehind(c.what);
    }
}

TEST_F(Clone, ForkAnswersTheChildsPidAndTheChildRunsOnAlone)
{
    bool isError = false;
    const SyscallReturn pid = t_.call(&SyscallHandler::fork, 2, {0, 0, 0, 0, 0, 0}, &isError);
    if (pid == 0 && !isError)
        _exit(threadManager->getThreadCount() == 1 && t_.thread.tid == uint32_t(getpid()) &&
                      reg(&t_.thread, REG_ESP) == kCallerStack
                  ? 0
                  : 1);
    ASSERT_FALSE(isError);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectNothingLeftBehind("fork");
}

// A signal the parent had deferred when it forked is the parent's alone: the child starts with
// none pending, as a new Linux process does.
TEST_F(Clone, AForkedChildStartsWithNoSignalOfItsParentPending)
{
    t_.thread.signalPending = 1;
    t_.thread.pendingSigInfo.si_signo = SIGUSR1;
    bool isError = false;
    const SyscallReturn pid = t_.call(&SyscallHandler::fork, 2, {0, 0, 0, 0, 0, 0}, &isError);
    // The child also checks the queue of host signals, since a signal could reach it from there as
    // well as from the pending field.
    if (pid == 0 && !isError)
        _exit(t_.thread.signalPending == 0 && t_.thread.pendingSigInfo.si_signo == 0 &&
                      t_.thread.queuedHostSignals == nullptr
                  ? 0
                  : 1);
    // Noted before the fields are cleared, so the clean-up can come ahead of the assertions and
    // the answer is still there to check.
    const bool parentKeptIt =
        t_.thread.signalPending == 1 && t_.thread.pendingSigInfo.si_signo == SIGUSR1;
    t_.thread.signalPending = 0;
    memset(&t_.thread.pendingSigInfo, 0, sizeof t_.thread.pendingSigInfo);
    ASSERT_FALSE(isError);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentKeptIt);
    expectNothingLeftBehind("fork with a signal pending");
}

// The child's set-up may wait seconds for a daemon being restarted: a signal that ends the
// process with no handler run (one the subject leaves at a default that terminates, and does
// not block) ends the child then too; every other signal waits for the set-up.
TEST_F(Clone, AForkedChildSetsItselfUpWithTheSignalsThatEndTheProcessOpen)
{
    // Four signals cover the cases: SIGTERM ends the process and is not blocked, so it must be
    // open; SIGINT would end it but the subject blocks it; SIGHUP is noted as not ending it;
    // SIGUSR1 is not noted here. The last three must be closed during the set-up.
    processEndingSignals::note(SIGTERM, true);
    processEndingSignals::note(SIGINT, true);
    processEndingSignals::note(SIGHUP, false);
    const sigset_t savedSubjectMask = t_.thread.subjectSignalMask;
    sigemptyset(&t_.thread.subjectSignalMask);
    sigaddset(&t_.thread.subjectSignalMask, SIGINT);
    noteSetUpMask = true;
    bool isError = false;
    const SyscallReturn pid = t_.call(&SyscallHandler::fork, 2, {0, 0, 0, 0, 0, 0}, &isError);
    if (pid == 0 && !isError)
        _exit(sigismember(&setUpMask, SIGTERM) == 0 && sigismember(&setUpMask, SIGINT) == 1 &&
                      sigismember(&setUpMask, SIGHUP) == 1 &&
                      sigismember(&setUpMask, SIGUSR1) == 1
                  ? 0
                  : 1);
    // The switch, the subject's mask and the two notes are undone ahead of the assertions, so a
    // failure here does not carry over into other tests.
    noteSetUpMask = false;
    t_.thread.subjectSignalMask = savedSubjectMask;
    processEndingSignals::note(SIGTERM, false);
    processEndingSignals::note(SIGINT, false);
    ASSERT_FALSE(isError);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    expectNothingLeftBehind("fork with signals that end the process");
}

TEST_F(Clone, TheForkLockSetHoldsTheSubjectRegionLockInTheForkersName)
{
    lockTranslatorForFork(&t_.thread, true);
    EXPECT_NE(subjectRegionLock, 0u);
    // The owner is checked besides the word: a lock that is held but bears no name, or another
    // thread's, would pass the first check alone.
    EXPECT_EQ(subjectRegionLockOwner, &t_.thread);
    unlockTranslatorAfterFork(&t_.thread, true);
    EXPECT_EQ(subjectRegionLock, 0u);
    EXPECT_EQ(subjectRegionLockOwner, nullptr);
    expectNothingLeftBehind("fork locks");
}

// Flag sets without a form behind them, and the combinations no kernel makes, are refused
// (EINVAL) before anything is made or written; the process goes on.
TEST_F(Clone, UnservedFlagSetsAreRefused)
{
    const uint32_t ownWithTls = kOwnProcessFlags | 0x80000;
    // Several of these break rules of the kernel's own: THREAD needs SIGHAND, SIGHAND needs VM,
    // and NEWNS excludes FS. The two with a low byte of 10 or 0 show that a plain fork is taken
    // only with SIGCHLD as its exit signal.
    const struct {
        const char* what;
        uint32_t flags;
    } cases[] = {
        {"own process with CLONE_SETTLS", ownWithTls | kSigchld},
        {"VM|VFORK without a signal", 0x4100},
        {"no CLONE_VM", 0x200 | kSigchld},
        {"fork with SIGUSR1", 10},
        {"fork without an exit signal", 0},
        {"THREAD without SIGHAND", 0x10000 | 0x100},
        {"SIGHAND without VM", 0x800},
        {"NEWNS with FS", 0x20000 | 0x200 | kSigchld},
        {"every bit", 0xffffffffu},
    };
    for (const auto& c : cases) {
        bool isError = false;
        EXPECT_EQ(clone(c.flags, 0, SubjectPages::kBase, 0, 0, &isError), EINVAL) << c.what;
        EXPECT_TRUE(isError) << c.what;
    }
    expectNothingLeftBehind("refused clones");
}

} // namespace
