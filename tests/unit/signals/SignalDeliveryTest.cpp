// Delivery of a host signal to a subject handler: the one-shot rule on the signal's own chain,
// blocked faults, the handler's mask, and the stack growing under a fault.
#include "SignalTestSupport.h"

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <setjmp.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Drives the delivery path directly, with no real signal raised: a siginfo is filled by hand and
// passed to the function under test. Delivery is judged by the frame left at the subject's ESP,
// the handler chain and the action table. The precise filter either returns false or jumps to the
// thread's resume point, so its callers set that point first. The stack tests move the
// process-wide stack bounds to a region of their own, keep the mapping and the region list in
// step, and put the bounds back afterwards.
constexpr uint32_t kHandler = 0x08049000;
constexpr uint32_t kSaResethand = 0x80000000u;
// Frames are built downwards from here, with 0xf000 bytes, fifteen 4 KiB pages, between this
// address and the base.
constexpr uint32_t kStackTop = SubjectPages::kBase + 0xf000;

class Delivery : public SignalFixture {
protected:
    uint32_t pageCount() const override { return 16; }

    void SetUp() override
    {
        SignalFixture::SetUp();
        X86DataManagement::setRegister(&t_.thread, REG_ESP, kStackTop);
        memset(&info_, 0, sizeof info_);
    }

    // Fills in both places that delivery consults: the action table for the address and flags, and
    // the signal's chain for the disposition. One without the other does not describe an installed
    // handler.
    void install(int signo, uint32_t flags, uint32_t handler = kHandler)
    {
        t_.thread.signalActions->actions[signo].handler = handler;
        t_.thread.signalActions->actions[signo].flags = flags;
        manager_.addHandler(&t_.thread, uint64_t(SUBJECT_DISPOSITION_DELIVER),
                            SLOT_SUBJECT_HANDLERS, signo);
    }

    // The top byte of hostSignal may carry a trap number. The record keeps the whole value while
    // the signal argument is cut to 24 bits: (13 << 24) | 11 is 0x0D00000B in the record and 11 in
    // the call.
    int deliver(int hostSignal, int code)
    {
        info_.si_signo = hostSignal;
        info_.si_code = code;
        return theFuse->setupSignalFrame(&t_.thread, hostSignal & 0xffffff,
                                         SubjectExecutionState(0, 0x08048100), nullptr, &info_);
    }

    siginfo_t info_;
};

TEST_F(Delivery, AOneShotHandlerLeavesItsOwnChainAfterTheFirstDelivery)
{
    install(SIGUSR1, kSaResethand);
    // The restart result goes with a changed pending state: the subject continues at the handler,
    // not at the interrupted address.
    EXPECT_EQ(deliver(SIGUSR1, SI_TKILL), HANDLE_RESTART);
    EXPECT_EQ(t_.thread.pendingState.subjectAddress(), kHandler);
    // The one-shot flag has to reset both the chain and the table, or the two would disagree about
    // the next signal.
    EXPECT_EQ(manager_.chain(SIGUSR1).subjectDisposition(), SUBJECT_DISPOSITION_DEFAULT);
    EXPECT_EQ(t_.thread.signalActions->actions[SIGUSR1].handler, 0u);
    // ESP points at the return address, the signal number follows at 4 and the saved machine
    // context starts at 8. The trap number is 48 bytes into that context and the error code 52.
    const uint32_t frame = t_.reg(REG_ESP);
    EXPECT_EQ(u32(frame + 4), uint32_t(SIGUSR1));
    EXPECT_EQ(u32(frame + 8 + 48), 0u) << "a sent signal has no trap";
}

TEST_F(Delivery, ARaisedFaultWithATrapNumberChangesTheFaultsChainAndFrame)
{
    install(SIGSEGV, kSaResethand);
    // Signal 13 has the same number as the trap. Its handler must stay installed, which shows that
    // the trap number is not mistaken for the signal.
    install(13, 0);
    EXPECT_EQ(deliver((13 << 24) | SIGSEGV, SI_KERNEL), HANDLE_RESTART);
    EXPECT_EQ(manager_.chain(SIGSEGV).subjectDisposition(), SUBJECT_DISPOSITION_DEFAULT);
    EXPECT_EQ(manager_.chain(13).subjectDisposition(), SUBJECT_DISPOSITION_DELIVER);
    const uint32_t frame = t_.reg(REG_ESP);
    EXPECT_EQ(u32(frame + 4), uint32_t(SIGSEGV));
    EXPECT_EQ(u32(frame + 8 + 48), 13u);
    EXPECT_EQ(u32(frame + 8 + 52), 0u);
    // The record is changed in place: the trap number has been stripped from its signal field.
    EXPECT_EQ(info_.si_signo, SIGSEGV);
}

TEST_F(Delivery, BlockedOrDefaultFaultsAreNotDelivered)
{
    install(SIGSEGV, 0);
    sigaddset(&t_.thread.subjectSignalMask, SIGSEGV);
    // Restart is also the answer for a dropped signal, so the unmoved ESP below is what shows that
    // no frame was built.
    EXPECT_EQ(deliver(SIGSEGV, SI_USER), HANDLE_RESTART) << "a sent one is dropped";
    EXPECT_EQ(deliver(SIGSEGV, SEGV_MAPERR), HANDLE_PASS_ON) << "a real one is not";
    EXPECT_EQ(t_.reg(REG_ESP), kStackTop);
    sigemptyset(&t_.thread.subjectSignalMask);
    // The chain still says deliver, so this passes only if the handler in the table is consulted
    // as well.
    t_.thread.signalActions->actions[SIGSEGV].handler = 0;
    EXPECT_EQ(deliver(SIGSEGV, SEGV_MAPERR), HANDLE_PASS_ON);
    EXPECT_EQ(t_.reg(REG_ESP), kStackTop);
}

TEST_F(Delivery, WithPreciseExceptionsTheHandlerRunsWithItsSignalBlocked)
{
    install(SIGUSR1, 0);
    // The action's mask is written through the host's set type, the same view the delivery has to
    // take of those bytes.
    sigaddset(reinterpret_cast<sigset_t*>(t_.thread.signalActions->actions[SIGUSR1].mask),
              SIGUSR2);
    install(SIGUSR2, 0x40000000u);  // SA_NODEFER
    sigaddset(&t_.thread.subjectSignalMask, SIGHUP);
    // A process-wide switch, on for the two deliveries only. The masks are copied out so that it
    // can be turned off before the checks.
    preciseExceptionsEnabled = true;
    EXPECT_EQ(deliver(SIGUSR1, SI_TKILL), HANDLE_RESTART);
    const sigset_t afterFirst = t_.thread.subjectSignalMask;
    const uint32_t frame = t_.reg(REG_ESP);
    EXPECT_EQ(deliver(SIGUSR2, SI_TKILL), HANDLE_RESTART);
    const sigset_t afterSecond = t_.thread.subjectSignalMask;
    preciseExceptionsEnabled = false;
    EXPECT_EQ(sigismember(&afterFirst, SIGUSR1), 1);
    // The mask while the handler runs is the union of three parts: the earlier mask (SIGHUP), the
    // signal itself and the action's own mask (SIGUSR2).
    EXPECT_EQ(sigismember(&afterFirst, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&afterFirst, SIGHUP), 1);
    // The word 80 bytes into the saved context is the mask from before the delivery: SIGHUP is 1,
    // so the value is 1, without the two signals added for the handler.
    EXPECT_EQ(u32(frame + 8 + 80), 1u << (SIGHUP - 1)) << "the frame keeps the mask to restore";
    // SIGUSR2 was already blocked by the first delivery. SA_NODEFER means that the signal is not
    // added, not that it is removed.
    EXPECT_EQ(sigismember(&afterSecond, SIGUSR2), 1) << "unchanged by the SA_NODEFER one";
}

ThreadContext* interpretedNext = nullptr;
// Stands in for the interpreter and just notes which thread it was asked to run.
void recordInterpretNext(ThreadContext* t)
{
    interpretedNext = t;
}

// Calls the precise filter with a jump target in place, so that both of its ways out can be told
// apart.
class PreciseFilter : public Delivery {
protected:
    // Whether the filter resumed the run loop (and where), or answered false.
    bool resumes(int signo, int code, uint32_t address = 0)
    {
        info_.si_signo = signo;
        info_.si_code = code;
        info_.si_addr = reinterpret_cast<void*>(uintptr_t(address));
        // A resume comes back here as a nonzero return. The jump is valid only while this function
        // is still active, so the filter has to be called from the same function.
        if (sigsetjmp(t_.thread.resumePoint.jumpContext, 1) != 0)
            return true;
        EXPECT_FALSE(Fuse::filterPreciseSignal(&t_.thread, signo, state_, nullptr, &info_));
        return false;
    }
    // Bits 5 and 7 are set, so that clearing one of them leaves a visible 0x80.
    SubjectExecutionState state_{0x20 | 0x80, 0x08048444};
};

TEST_F(PreciseFilter, MisalignedAccessesResumeInTheInterpreter)
{
    // The hooks are global, so the whole set is copied and put back before the results are
    // checked.
    const InterpreterHooks saved = interpreterHooks;
    interpreterHooks.interpretNextBlock = recordInterpretNext;
    interpretedNext = nullptr;
    // A bus error that is not about alignment is not the filter's business: it returns false and
    // the hook is not called.
    EXPECT_FALSE(resumes(SIGBUS, BUS_ADRERR));
    EXPECT_EQ(interpretedNext, nullptr);
    EXPECT_TRUE(resumes(SIGBUS, BUS_ADRALN));
    interpreterHooks = saved;
    EXPECT_EQ(interpretedNext, &t_.thread);
    EXPECT_EQ(t_.thread.resumePoint.subjectAddress, 0x08048444u);
    EXPECT_EQ(t_.thread.resumePoint.stateWord, 0x80u) << "bit 5 is cleared";
}

TEST_F(PreciseFilter, SentFaultsThatTheSubjectBlocksOrIgnoresAreDropped)
{
    // Neither blocked nor ignored, so a sent SIGSEGV is left for the normal path.
    EXPECT_FALSE(resumes(SIGSEGV, SI_USER));
    // A handler value of 1 means ignore. It is set back to 0 before the next step so that blocking
    // alone explains that result.
    t_.thread.signalActions->actions[SIGSEGV].handler = 1;
    EXPECT_TRUE(resumes(SIGSEGV, SI_USER));
    t_.thread.signalActions->actions[SIGSEGV].handler = 0;
    sigaddset(&t_.thread.subjectSignalMask, SIGSEGV);
    EXPECT_TRUE(resumes(SIGSEGV, SI_TKILL));
    sigemptyset(&t_.thread.subjectSignalMask);
    install(SIGUSR1, 0);
    EXPECT_FALSE(resumes(SIGUSR1, SI_USER)) << "a handled signal goes on to the subject";
}

// Gives each test a stack region of its own, 0x20000 bytes long, with free space beneath it to
// grow into.
class StackGrowth : public SignalFixture {
protected:
    // More than Linux's 1 MiB guard gap above the fixture's own pages.
    static constexpr uint32_t kRoot = SubjectPages::kBase + 0x200000;
    static constexpr uint32_t kLowest = SubjectPages::kBase + 0x1E0000;

    void SetUp() override
    {
        SignalFixture::SetUp();
        // The bounds are shared by the whole process, so they are saved here and restored in
        // TearDown.
        savedRoot_ = Fuse::getSubjectStackRoot();
        savedLowest_ = Fuse::getLowestStackAddress();
        Fuse::setSubjectStackRoot(kRoot);
        Fuse::setLowestStackAddress(kLowest);
        int error = 0;
        ASSERT_NE(MultiRangePosixMemoryMapper::mapAnonymousRegion(
                      &t_.thread, kLowest, kRoot - kLowest, 1, true, false, true, false,
                      &error, 0),
                  -1);
        // The mapping alone is not enough: growth looks up the stack's area in the region list, so
        // the two have to describe the same range.
        RangeMemoryManager::addArea(kLowest, kRoot - kLowest, true, true, false,
                                    VMArea::KIND_INITIAL_STACK, false, nullptr, -1, 0, 0);
        getrlimit(RLIMIT_STACK, &savedLimit_);
    }
    void TearDown() override
    {
        // Growth may have mapped memory below the original low end, so everything from 64 KiB
        // above the base up to the root is unmapped. Unmapping a hole is no error.
        for (uint32_t at = SubjectPages::kBase + 0x10000; at < kRoot; at += 0x10000)
            munmap(pages_.at(at), 0x10000);
        Fuse::setSubjectStackRoot(savedRoot_);
        Fuse::setLowestStackAddress(savedLowest_);
        SignalFixture::TearDown();
    }

    uint32_t savedRoot_ = 0;
    uint32_t savedLowest_ = 0;
    struct rlimit savedLimit_;
};

TEST_F(StackGrowth, AFaultJustBelowTheStackGrowsItToThe64KBoundaryBelow)
{
    // The region lock is held around the direct call to the allocator; the tests that go through a
    // filter or handler do not take it themselves.
    lockSubjectRegions(&t_.thread);
    const bool grown = Fuse::tryToAllocateMoreSubjectStack(&t_.thread, kLowest - 100);
    unlockSubjectRegions(&t_.thread);
    ASSERT_TRUE(grown);
    // From the base, the fault is at 0x1DFF9C, which rounds down to 0x1D0000, one 64 KiB step
    // below the old low end of 0x1E0000.
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest - 0x10000);
    const VMArea* area = RangeMemoryManager::findArea(kLowest - 0x10000);
    ASSERT_NE(area, nullptr);
    // One area now spans from the new low end to the old root, so the existing entry was extended
    // and no second one stands beside it.
    EXPECT_EQ(area->start, kLowest - 0x10000);
    EXPECT_EQ(area->extentEnd(), uint64_t(kRoot));
    EXPECT_EQ(area->kind, uint32_t(VMArea::KIND_INITIAL_STACK));
    // A real store proves that the memory was mapped writable and not just recorded in the list.
    storeSubjectU32(kLowest - 100, 0x5a5a5a5a);
    EXPECT_EQ(u32(kLowest - 100), 0x5a5a5a5au);
}

TEST_F(StackGrowth, TheStackExtensionPrefilterGrowsTheStackForAFaultBelowIt)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    // An access error means that the page exists, so growing can't help and the fault is passed
    // on.
    info.si_code = SEGV_ACCERR;
    info.si_addr = reinterpret_cast<void*>(uintptr_t(kLowest - 100));
    EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, &t_.thread), HANDLE_PASS_ON);
    info.si_code = SEGV_MAPERR;
    EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, &t_.thread), HANDLE_RETURN);
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest - 0x10000);
    // Inside the stack now: not this handler's fault.
    EXPECT_EQ(Fuse::sigHandlerStackExtend(&info, nullptr, &t_.thread), HANDLE_PASS_ON);
}

TEST_F(StackGrowth, ThePreciseFilterGrowsTheStackForAFaultJustBelowEsp)
{
    // ESP is inside the stack, 16 bytes above its low end, and the fault is 8 bytes below that
    // end.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, kLowest + 16);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(uintptr_t(kLowest - 8));
    const SubjectExecutionState state(0x80, 0x08048444);
    // Volatile because it is changed between sigsetjmp and the jump; the value of an ordinary
    // local would be indeterminate afterwards. It turns false only if the filter returns.
    volatile bool resumed = true;
    if (sigsetjmp(t_.thread.resumePoint.jumpContext, 1) == 0) {
        Fuse::filterPreciseSignal(&t_.thread, SIGSEGV, state, nullptr, &info);
        resumed = false;
    }
    EXPECT_TRUE(resumed);
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest - 0x10000);
}

// The one rule the signal chain and the precise filter share: any fault below the stack grows
// it, however far below the stack pointer; one inside the stack is not the rule's.
TEST_F(StackGrowth, AnyFaultBelowTheStackGrowsItAndNoneInsideIt)
{
    X86DataManagement::setRegister(&t_.thread, REG_ESP, kRoot - 16);
    EXPECT_FALSE(Fuse::growStackForFault(&t_.thread, kLowest + 4));
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest);
    // From the base, the fault is at 0x1B0000, already on a 64 KiB boundary, and the expected low
    // end is the next one down, 0x1A0000. It also lies almost 0x50000 below ESP, a distance that
    // must not matter.
    EXPECT_TRUE(Fuse::growStackForFault(&t_.thread, kLowest - 0x30000));
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest - 0x40000);
}

// Only the page beyond either end of the 4 GB window is a fault past an end; an access error
// can only lie above it (the page below 0 is the host's top page, never mapped).
TEST(SubjectFaultRules, PastAnEndOfTheWindowIsThePageBeyondEitherEnd)
{
    // The host's page size decides how far past the end still counts: with 4 KiB pages,
    // 0x100000FFF does and 0x100001000 does not.
    const uint64_t page = uint64_t(getpagesize());
    const struct {
        uint64_t address;
        // The answers expected for a missing mapping and for an access error at the same address.
        bool mapError, accessError;
    } rows[] = {
        {0xFFFFFFFFull, false, false},         {0x100000000ull, true, true},
        {0x100000000ull + page - 1, true, true}, {0x100000000ull + page, false, false},
        {~uint64_t(0) - page, true, false},    {~uint64_t(0), true, false},
        {~uint64_t(0) - 2 * page, false, false}, {0, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Fuse::faultsPastAnEndOfTheWindow(row.address, SEGV_MAPERR), row.mapError) << std::hex << row.address;
        EXPECT_EQ(Fuse::faultsPastAnEndOfTheWindow(row.address, SEGV_ACCERR), row.accessError) << std::hex << row.address;
    }
}

// Linux keeps a 1 MiB guard gap above an accessible mapping below the stack: growth into it
// is refused and the mapping keeps its place in the region list; a mapping without access
// only stops the growth at its end.
TEST_F(StackGrowth, AMappingBelowTheStackKeepsItsGuardGap)
{
    // From the base, the mapping ends at 0x1C1000 and the grown stack would start at 0x1D0000.
    // That leaves a gap of 0xF000, far under 1 MiB. The mapping exists in the region list alone,
    // with no memory behind it.
    const uint32_t below = kLowest - 0x20000;
    RangeMemoryManager::addArea(below, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS, false,
                                nullptr, -1, 0, 0);
    lockSubjectRegions(&t_.thread);
    bool grown = Fuse::tryToAllocateMoreSubjectStack(&t_.thread, kLowest - 100);
    unlockSubjectRegions(&t_.thread);
    EXPECT_FALSE(grown);
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest);
    const VMArea* area = RangeMemoryManager::findArea(below);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->start, below);
    // The accessible entry is removed before the same range is added without access, so the second
    // attempt meets one entry only.
    RangeMemoryManager::clearRange(below, below + 0x1000);
    RangeMemoryManager::addArea(below, 0x1000, false, false, false, VMArea::KIND_ANONYMOUS, false,
                                nullptr, -1, 0, 0);
    lockSubjectRegions(&t_.thread);
    grown = Fuse::tryToAllocateMoreSubjectStack(&t_.thread, kLowest - 100);
    unlockSubjectRegions(&t_.thread);
    // Without access no guard gap is due, and 0x1D0000 is still above the entry's end, so the same
    // growth now succeeds.
    EXPECT_TRUE(grown);
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest - 0x10000);
    ASSERT_NE(RangeMemoryManager::findArea(below), nullptr);
    EXPECT_EQ(RangeMemoryManager::findArea(below)->start, below);
    // The region list outlives this test's fixture object, so the entry is taken out by hand.
    RangeMemoryManager::clearRange(below, below + 0x1000);
}

TEST_F(StackGrowth, TheStackLimitStopsTheGrowth)
{
    // qemu user mode keeps the stack limit it started with (setrlimit is not passed on), so
    // the fault is placed beyond the limit in force.
    if (savedLimit_.rlim_cur == RLIM_INFINITY || savedLimit_.rlim_cur + 0x1000 >= kRoot)
        GTEST_SKIP() << "no finite stack limit below the test's stack root";
    // One 4 KiB page further down than the limit allows, counted from the root. The check above
    // keeps the subtraction from wrapping and the limit within 32 bits.
    const uint32_t beyond = kRoot - uint32_t(savedLimit_.rlim_cur) - 0x1000;
    lockSubjectRegions(&t_.thread);
    const bool grown = Fuse::tryToAllocateMoreSubjectStack(&t_.thread, beyond);
    unlockSubjectRegions(&t_.thread);
    EXPECT_FALSE(grown);
    EXPECT_EQ(Fuse::getLowestStackAddress(), kLowest);
}

} // namespace
