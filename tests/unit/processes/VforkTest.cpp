// vfork and posix_spawn's clone: the child runs the run loop with EAX 0, its own descriptor
// table and signal actions, on the new stack when one is given, and ends with its status; the
// parent then has its locks, signal manager, log descriptor and thread list as before, whether
// the host's vfork shared its memory with the child or (as under qemu user mode) did not.
#include "ProcessTestSupport.h"
#include "RunLoopSeam.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/syscalls-Slinux/VforkSyscall.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/TranslationLock.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

constexpr uint32_t kVfork = 190;
constexpr uint32_t kClone = 120;
constexpr uint32_t kExitGroup = 252;
constexpr uint32_t kSpawnClone = 0x100 | 0x4000 | 17;  // CLONE_VM | CLONE_VFORK | SIGCHLD
constexpr uint32_t kHandled = 10;
constexpr uint32_t kHandler = 0x08048000;

struct ChildExpectation {
    ThreadContext* parent;
    uint32_t stack;
    uint32_t status;
};
ChildExpectation expectation;

// The child's run loop: its state checked, then exit_group with the status or 100.
void vforkChildBody(RunLoopResumePoint*, ThreadContext* t)
{
    const ThreadContext* parent = expectation.parent;
    const bool right =
        t->cloneKind == 1 && threadManager->findContextByTid(t->tid) == t &&
        t->tid == uint32_t(syscall(SYS_gettid)) &&
        X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, REG_EAX, 0) == 0 &&
        X86DataManagement::getRegisterFromFlagsWord(t, nullptr, false, REG_ESP, 0) ==
            expectation.stack &&
        t->signalActions != parent->signalActions &&
        t->signalActions->handlerOf(kHandled, t) == kHandler &&
        t->descriptorTable != parent->descriptorTable && signalManager != nullptr;
    // The child's own action for SIGTERM, set before its execve, is not the parent's.
    processEndingSignals::note(SIGTERM, true);
    setCallOf(t, kExitGroup, {right ? expectation.status : 100u, 0, 0, 0, 0, 0});
    bool isError = false;
    SyscallHandler::exit_group(t, &isError);
}

bool sameMask(const sigset_t& a, const sigset_t& b)
{
    for (int signo = 1; signo < 65; ++signo)
        if (sigismember(&a, signo) != sigismember(&b, signo))
            return false;
    return true;
}

TEST(Vfork, TheChildRunsAndEndsAndTheParentGoesOnAsBefore)
{
    SubjectPages pages;
    pages.map(0, 2);
    if (signalManager == nullptr)
        signalManager = new SignalManager();
    RegisteredThread t;
    const uint32_t callerStack = SubjectPages::kBase + 0x1f00;
    const uint32_t newStack = SubjectPages::kBase + 0x1800;
    X86DataManagement::setRegister(&t.thread, REG_ESP, callerStack);
    t.thread.signalActions = new SubjectSignalActionTable();
    t.thread.signalActions->setHandler(kHandled, kHandler, &t.thread);

    struct Case {
        const char* what;
        uint32_t number;
        SyscallHandlerFunction handler;
        uint32_t flags, stack, expectedStack, status;
    } cases[] = {
        {"vfork", kVfork, &SyscallHandler::vfork, 0, 0, callerStack, 3},
        {"posix_spawn's clone", kClone, &SyscallHandler::clone, kSpawnClone, newStack, newStack,
         5},
    };
    for (const Case& c : cases) {
        SignalManager* managerBefore = signalManager;
        const int32_t logBefore = logFileHandler.descriptor;
        const uint32_t threadsBefore = threadManager->getThreadCount();
        sigset_t maskBefore, maskAfter;
        pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
        expectation = {&t.thread, c.expectedStack, c.status};
        runLoopStandInBody = vforkChildBody;
        bool isError = false;
        const SyscallReturn pid = t.call(c.handler, c.number, {c.flags, c.stack, 0, 0, 0, 0},
                                         &isError);
        runLoopStandInBody = nullptr;
        ASSERT_FALSE(isError) << c.what;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.what;
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), int(c.status)) << c.what;

        EXPECT_EQ(signalManager, managerBefore) << c.what;
        EXPECT_FALSE(processEndingSignals::endsProcess(SIGTERM)) << c.what;
        EXPECT_EQ(logFileHandler.descriptor, logBefore) << c.what;
        EXPECT_EQ(threadManager->getThreadCount(), threadsBefore) << c.what;
        EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u) << c.what;
        EXPECT_EQ(subjectRegionLock, 0u) << c.what;
        EXPECT_EQ(translationLock, 0u) << c.what;
        EXPECT_EQ(t.thread.heldLockCount, 0) << c.what;
        pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
        EXPECT_TRUE(sameMask(maskBefore, maskAfter)) << c.what;
        EXPECT_EQ(t.thread.signalActions->handlerOf(kHandled, &t.thread), kHandler) << c.what;
        EXPECT_EQ(X86DataManagement::getRegisterFromFlagsWord(&t.thread, nullptr, false, REG_ESP,
                                                              0),
                  callerStack)
            << c.what;
    }
}

} // namespace

namespace {

void* registerChild(void* child)
{
    threadManager->addContext(static_cast<ThreadContext*>(child));
    return nullptr;
}

// A host vfork that shares memory leaves the child's context in the parent's thread map, under
// the parent's access identifier (memory-consistency windows): the parent takes it out and
// keeps the identifier, which no new thread may then be given.
TEST(Vfork, TheChildLeavesTheMapAndTheParentKeepsItsAccessIdentifier)
{
    RegisteredThread parent;
    const uint8_t aid = accessIdentifierTable.takeLowestFree();
    ASSERT_NE(aid, AccessIdentifierTable::kUnassigned);
    parent.thread.setAid(aid);
    ThreadContext* child = new ThreadContext(false);
    child->setAid(aid);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, registerChild, child), 0);
    pthread_join(thread, nullptr);
    ASSERT_EQ(threadManager->findContextByTid(child->tid), child);

    forgetVforkChildContext(&parent.thread, child);
    EXPECT_EQ(threadManager->findContextByTid(child->tid), nullptr);
    EXPECT_TRUE(accessIdentifierTable.isInUse(aid));
    EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u);
    delete child;
    accessIdentifierTable.release(aid);
}

} // namespace
