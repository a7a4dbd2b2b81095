// The int 0x80 entry: call number and ENOSYS preset, arguments and results in their registers,
// the EINTR and restart rules (SA_RESTART included), resumption through the run loop, and the
// registers and segment state a program starts with.
#include "fuse/Slinux/RestartableSyscalls.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SyscallEntryServices.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <string.h>

namespace {

typedef X86DataManagement DM;

constexpr uint32_t kRead = 3;
constexpr uint32_t kNanosleep = 162;
// The address following the instruction. int 0x80 is two bytes long, so the instruction itself is
// at 0x08049010, which the tests write as kAfterInt80 - 2.
constexpr uint32_t kAfterInt80 = 0x08049012;

// Scripted neighbours: the dispatcher stores a chosen result, the run loop resumes by jumping
// back into the test.
class FakeServices : public SyscallEntryServices {
public:
    void releaseExclusiveExecution(ThreadContext*) override { ++released; }
    bool syscallEntryStop(ThreadContext*, SubjectExecutionState*) override { return false; }
    bool syscallExitStop(ThreadContext*, SubjectExecutionState*) override { return false; }
    void dispatchSyscall(ThreadContext* t) override
    {
        // Both values are taken before a result is stored, so they show what the entry code
        // prepared for the handler: the recorded call number and the preset in EAX.
        numberSeen = subjectConventions->getSyscallNumber(t);
        eaxSeen = DM::getRegisterFromFlagsWord(t, nullptr, false, REG_EAX, 0);
        // When this is skipped, whatever the entry code preset in EAX stays there.
        if (storesResult)
            subjectConventions->setSyscallReturn(t, result, isError);
        if (setsResume)
            resumeAfterSyscall = 1;
    }
    void checkAffinityMask(ThreadContext*) override {}
    void restartIfInterrupted(ThreadContext*, uint32_t, uint64_t) override {}
    bool flushIfRequested(ThreadContext*) override { return false; }
    // Must not return, like the function it stands in for. The arguments are kept in members
    // because the jump discards this frame; control continues at the sigsetjmp in enter().
    [[noreturn]] void resumeRunLoop(ThreadContext*, uint32_t eip, uint64_t word) override
    {
        resumedAt = eip;
        resumedWord = word;
        siglongjmp(runLoop, 1);
    }
    void checkExclusiveExecution(ThreadContext*, SubjectExecutionState) override {}
    void leaveTranslator(ThreadContext* t, SubjectExecutionState) override
    {
        // The normal way out of a call. ORIG_EAX is sampled at this moment because the entry code
        // may clear it afterwards, and the pending signal is consumed last so that the caller
        // finds none left.
        t->inTranslator = 0;
        ++left;
        origEaxWhenLeaving = subjectConventions->getSyscallNumber(t);
        t->signalPending = 0;  // taken here, as the exception mechanism takes it
    }
    // -1 means that nobody traces the thread; the other value is just a process id.
    int32_t tracerPid(ThreadContext*) override { return traced ? 4242 : -1; }
    void setDeferredRestart(ThreadContext*, uint32_t number) override { deferred = number; }
    bool hasSubjectHandler(ThreadContext*, int) override { return subjectHandler; }
    uint32_t subjectActionFlags(ThreadContext*, int) override { return actionFlags; }

    // The script: tests set these before a call to choose what the dispatcher and the signal
    // queries answer.
    bool storesResult = true;
    long result = 0;
    bool isError = false;
    bool setsResume = false;
    bool traced = false;
    bool subjectHandler = false;
    uint32_t actionFlags = 0;

    // The record: what the entry code did. These fields are not reset between calls, so a test
    // that loops must reset or overwrite the ones it checks.
    int released = 0;
    int left = 0;
    uint32_t numberSeen = 0;
    uint32_t eaxSeen = 0;
    uint32_t origEaxWhenLeaving = 0;
    // 64 bits wide and signed, so that -1 cannot equal any 32-bit call number and means that no
    // restart was deferred.
    int64_t deferred = -1;
    uint32_t resumedAt = 0;
    uint64_t resumedWord = 0;
    // Filled by enter() before each call; resumeRunLoop may be reached only while that enter() is
    // still active.
    sigjmp_buf runLoop;
};

class SyscallEntry : public ::testing::TestWithParam<uint32_t> {
protected:
    // The old mode is saved in the initialiser list, before the body overwrites the global. The
    // register block is allocated only after the new mode is set.
    SyscallEntry() : savedSwap_(swapMode), t_(false)
    {
        swapMode = GetParam();
        t_.allocateRegisterBlock();
        // No action table is needed here, since the fake services answer the questions about
        // handlers and flags.
        t_.signalActions = nullptr;
        subjectConventions = &conventions_;
        setSyscallEntryServices(&services_);
        resumeAfterSyscall = 0;
    }
    ~SyscallEntry() override
    {
        // These globals point at members of this fixture, so they are cleared before the members
        // are destroyed.
        setSyscallEntryServices(nullptr);
        subjectConventions = nullptr;
        swapMode = savedSwap_;
    }

    uint32_t reg(RegisterID r) { return DM::getRegisterFromFlagsWord(&t_, nullptr, false, r, 0); }

    // Runs one int 0x80 of call `number`; true when the run loop was resumed.
    bool enter(uint32_t number)
    {
        // Sets up the state the instruction leaves: the call number in EAX, the address after the
        // instruction in both EIP and TEMP1, and a flags word that tests can recognise when the
        // run loop is resumed.
        DM::setRegister(&t_, REG_EAX, number);
        DM::setRegister(&t_, REG_EIP, kAfterInt80);
        DM::setRegister(&t_, REG_TEMP1, kAfterInt80);
        DM::setFlagsWord(&t_, 0x80);
        // sigsetjmp returns 0 at first and the handler runs. If the handler ends in resumeRunLoop,
        // control comes back here with 1. It must be called in this function, not in a helper,
        // because the frame has to be alive when the jump happens. The 0 argument leaves the
        // signal mask out of the saved state.
        if (sigsetjmp(services_.runLoop, 0) != 0)
            return true;
        conventions_.interruptHandler(&t_);
        return false;
    }

    void pendSignal(int signo, int code = 0)
    {
        // Only fills in the thread record as if a signal had been caught; no real signal is
        // raised. The whole record is cleared first so that nothing remains from an earlier case.
        t_.signalPending = 1;
        memset(&t_.pendingSigInfo, 0, sizeof t_.pendingSigInfo);
        t_.pendingSigInfo.si_signo = signo;
        t_.pendingSigInfo.si_code = code;
    }

    uint32_t savedSwap_;
    ThreadContext t_;
    SubjectConventions conventions_;
    FakeServices services_;
};

TEST_P(SyscallEntry, ArgumentsComeFromTheSixRegistersInOrder)
{
    // The i386 argument order. Arguments count from 1, so argument 1 is EBX with 0x1000 and
    // argument 6 is EBP with 0x1005.
    const RegisterID regs[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
    for (unsigned i = 0; i < 6; ++i)
        DM::setRegister(&t_, regs[i], 0x1000 + i);
    // A value outside the expected range, so that reading the call-number register as an argument
    // would fail the comparison.
    DM::setRegister(&t_, REG_EAX, 0xDEAD);
    for (unsigned i = 1; i <= 6; ++i)
        EXPECT_EQ(0x1000 + i - 1, conventions_.getSyscallArg(&t_, i));
    // Indexes outside 1 to 6 answer 0, including 0, which would fall just before the first
    // register.
    for (unsigned bad : {0u, 7u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(0u, conventions_.getSyscallArg(&t_, bad)) << bad;
}

TEST_P(SyscallEntry, NumberIsRecordedAndEnosysPresetForAHandlerThatStoresNothing)
{
    // The dispatcher leaves EAX alone, so the preset -38, which is -ENOSYS, must be seen both
    // during the call and after it.
    services_.storesResult = false;
    EXPECT_FALSE(enter(20));
    EXPECT_EQ(20u, services_.numberSeen);
    EXPECT_EQ(uint32_t(-38), services_.eaxSeen);
    EXPECT_EQ(uint32_t(-38), reg(REG_EAX));
    // All ones means that no call is in progress, and the number is replaced by it once the call
    // has been left.
    EXPECT_EQ(0xFFFFFFFFu, reg(REG_ORIG_EAX));
    EXPECT_EQ(1, services_.released);
    EXPECT_EQ(1, services_.left);
    EXPECT_EQ(0, t_.inTranslator);
}

// A traced thread's signal stop right after a call shows that call in ORIG_EAX (Linux keeps
// orig_eax until the next entry); the number goes once the signal has been taken.
TEST_P(SyscallEntry, SignalTakenAtTheReturnSeesTheCallNumber)
{
    struct Case {
        bool pending;
        uint32_t seenWhenLeaving;
    };
    // With nothing pending the number is already gone when leaveTranslator runs. With a signal
    // pending 37 is still there at that point, and it is cleared only afterwards, which the last
    // check of the loop confirms.
    const Case cases[] = {{false, 0xFFFFFFFFu}, {true, 37u}};
    for (const Case& c : cases) {
        services_.result = 0;
        services_.isError = false;
        if (c.pending)
            pendSignal(SIGSEGV, -1);
        else
            t_.signalPending = 0;
        EXPECT_FALSE(enter(37));
        EXPECT_EQ(c.seenWhenLeaving, services_.origEaxWhenLeaving) << c.pending;
        EXPECT_EQ(0xFFFFFFFFu, reg(REG_ORIG_EAX)) << c.pending;
    }
}

TEST_P(SyscallEntry, ValuesAndErrorsLandInEaxLittleEndianInSwapModeTwo)
{
    struct Case {
        long value;
        bool isError;
        uint32_t eax;
    };
    // Errors are passed as positive numbers and negated on the way into EAX: 2 becomes 0xFFFFFFFE.
    // A plain value of 0xFFFFFFFF is stored as it is, since isError alone decides.
    const Case cases[] = {{0x12345678, false, 0x12345678}, {2, true, uint32_t(-2)},
                          {14, true, uint32_t(-14)},       {0xFFFFFFFFl, false, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        services_.result = c.value;
        services_.isError = c.isError;
        EXPECT_FALSE(enter(4));
        EXPECT_EQ(c.eax, reg(REG_EAX));
        uint8_t bytes[4];
        memcpy(bytes, &t_.registerBlock[REG_EAX], 4);
        // Rebuilds the value from single bytes, lowest first in reversed mode and highest first
        // otherwise, so the check does not lean on the accessors under test.
        uint32_t stored = swapMode == SWAP_MODE_BYTE_REVERSED
                              ? uint32_t(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24
                              : uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        EXPECT_EQ(c.eax, stored);
    }
}

TEST_P(SyscallEntry, EintrWithoutASignalRunsTheSameCallAgain)
{
    // 4 is EINTR. No signal is pending, so the program has nothing to notice and the call is
    // simply repeated.
    services_.result = 4;
    services_.isError = true;
    ASSERT_TRUE(enter(kRead));
    // Resumes at 0x08049010, on the instruction itself. The call number must be back in EAX,
    // because the repeated int 0x80 reads it from there and the error would otherwise be taken as
    // the number.
    EXPECT_EQ(kAfterInt80 - 2, services_.resumedAt);
    EXPECT_EQ(0x80u, services_.resumedWord);
    EXPECT_EQ(kRead, reg(REG_EAX));
    EXPECT_EQ(kRead, reg(REG_ORIG_EAX));
    // The restart request is used up, so the next call does not repeat as well, and the normal
    // exit through leaveTranslator was not taken.
    EXPECT_EQ(0, t_.restartSyscall);
    EXPECT_EQ(0, services_.left);
}

TEST_P(SyscallEntry, HostCallRestartByteAlsoRestarts)
{
    // No result is stored here, so the restart can come only from hostSyscallFailed. It has to be
    // cleared on the way, or the repeated call would restart again.
    services_.storesResult = false;
    t_.hostSyscallFailed = 1;
    ASSERT_TRUE(enter(kRead));
    EXPECT_EQ(kAfterInt80 - 2, services_.resumedAt);
    EXPECT_EQ(0, t_.hostSyscallFailed);
}

TEST_P(SyscallEntry, ResumeRequestGoesThroughTheRunLoopAfterTheInstruction)
{
    services_.result = 7;
    services_.setsResume = true;
    ASSERT_TRUE(enter(23));
    // A resume request does not repeat the call: it continues after the instruction and keeps the
    // result 7 in EAX. The global request is reset, so the next call returns normally.
    EXPECT_EQ(kAfterInt80, services_.resumedAt);
    EXPECT_EQ(7u, reg(REG_EAX));
    EXPECT_EQ(0, resumeAfterSyscall);
}

// The EINTR matrix with a signal pending.
struct EintrCase {
    const char* name;
    uint32_t number;
    int signo;
    int code;
    bool traced;
    bool subjectHandler;
    uint32_t actionFlags;
    // Expected in t_.restartSyscall: the call is to be repeated at once.
    bool restarts;
    // Expected through setDeferredRestart with the call's number. Where both flags are false, the
    // program gets to see EINTR.
    bool deferred;
};

TEST_P(SyscallEntry, EintrWithAPendingSignalFollowsTheRestartRules)
{
    // Without SA_RESTART, an untraced read ends with EINTR if the program has a handler and
    // restarts if it has none; when traced, the case with no handler is deferred instead. Signal
    // 63 restarts a read even with a handler, but not call 240. SA_RESTART helps only calls that
    // isRestartableSyscall accepts, so nanosleep and select still end with EINTR.
    const EintrCase cases[] = {
        {"untraced, handler", kRead, 10, 0, false, true, 0, false, false},
        {"untraced, default action", kRead, 10, 0, false, false, 0, true, false},
        {"translator signal", kRead, 63, 0, true, true, 0, true, false},
        {"traced futex", 240, 63, 0, true, false, 0, false, false},
        {"traced, handler", kRead, 10, 0, true, true, 0, false, false},
        {"traced, no handler", kRead, 10, 0, true, false, 0, false, true},
        {"tracer stop", kRead, 11, int(0xff110000), true, true, 0, false, true},
        {"SA_RESTART read", kRead, 10, 0, false, true, kSubjectSaRestart, true, false},
        {"SA_RESTART wait4", 114, 17, 0, false, true, kSubjectSaRestart, true, false},
        {"SA_RESTART fcntl64 lock wait", 221, 10, 0, false, true, kSubjectSaRestart, true, false},
        {"SA_RESTART flock", 143, 10, 0, false, true, kSubjectSaRestart, true, false},
        {"flock, handler", 143, 10, 0, false, true, 0, false, false},
        {"SA_RESTART nanosleep", kNanosleep, 14, 0, false, true, kSubjectSaRestart, false, false},
        {"SA_RESTART select", 142, 14, 0, false, true, kSubjectSaRestart, false, false},
        {"SA_RESTART traced read", kRead, 10, 0, true, true, kSubjectSaRestart, true, false},
    };
    for (const EintrCase& c : cases) {
        // All cases share one thread record and one fake, so the outcome of the previous case must
        // be wiped first.
        t_.restartSyscall = 0;
        t_.useSuspendSavedMask = 1;
        services_.deferred = -1;
        services_.traced = c.traced;
        services_.subjectHandler = c.subjectHandler;
        services_.actionFlags = c.actionFlags;
        pendSignal(c.signo, c.code);
        // setSyscallReturn is called directly here, without the entry code that records the
        // number, so ORIG_EAX is set by hand. The outcome depends on it, as the read and nanosleep
        // rows show.
        DM::setRegister(&t_, REG_ORIG_EAX, c.number);
        conventions_.setSyscallReturn(&t_, 4, true);
        // EAX receives -EINTR in every row, also in those that restart. The decision is only noted
        // at this point, and acting on it is left to the code that follows the call.
        EXPECT_EQ(uint32_t(-4), reg(REG_EAX)) << c.name;
        EXPECT_EQ(c.restarts, t_.restartSyscall != 0) << c.name;
        EXPECT_EQ(c.deferred, services_.deferred == int64_t(c.number)) << c.name;
    }
}

TEST_P(SyscallEntry, ReadUnderSaRestartCompletesAfterTheHandler)
{
    // A handler, SA_RESTART and a restartable call together: the read must be repeated although a
    // signal is pending.
    services_.subjectHandler = true;
    services_.actionFlags = kSubjectSaRestart;
    services_.result = 4;
    services_.isError = true;
    pendSignal(14);
    ASSERT_TRUE(enter(kRead));
    // Back onto the int 0x80 with the call number: the run loop delivers the signal first.
    EXPECT_EQ(kAfterInt80 - 2, services_.resumedAt);
    EXPECT_EQ(kRead, reg(REG_EAX));

    // The second time round the call completes.
    t_.signalPending = 0;
    services_.result = 5;
    services_.isError = false;
    // Enters with whatever EAX holds, just as the repeated instruction would, so the test fails if
    // the number was not put back.
    EXPECT_FALSE(enter(reg(REG_EAX)));
    EXPECT_EQ(5u, reg(REG_EAX));
}

TEST_P(SyscallEntry, NanosleepUnderSaRestartStillSeesEintr)
{
    // The same set-up as for the read, changed only in the call number. nanosleep is not
    // restartable, so the call returns normally with -4 in EAX.
    services_.subjectHandler = true;
    services_.actionFlags = kSubjectSaRestart;
    services_.result = 4;
    services_.isError = true;
    pendSignal(14);
    EXPECT_FALSE(enter(kNanosleep));
    EXPECT_EQ(uint32_t(-4), reg(REG_EAX));
    EXPECT_EQ(0xFFFFFFFFu, reg(REG_ORIG_EAX));
}

TEST_P(SyscallEntry, DeferredRestartAndClearedNumber)
{
    DM::setRegister(&t_, REG_ORIG_EAX, 3);
    // The number to repeat goes into EAX, where the next int 0x80 looks for it, and ORIG_EAX is
    // cleared. The two numbers differ to show that the argument is used and not the old ORIG_EAX.
    conventions_.prepareDeferredRestart(&t_, 162);
    EXPECT_EQ(162u, reg(REG_EAX));
    EXPECT_EQ(0xFFFFFFFFu, reg(REG_ORIG_EAX));
    // Filled again, because the call before has already cleared it and clearSyscallNumber would
    // have nothing to do.
    DM::setRegister(&t_, REG_ORIG_EAX, 3);
    conventions_.clearSyscallNumber(&t_);
    EXPECT_EQ(0xFFFFFFFFu, reg(REG_ORIG_EAX));
}

TEST_P(SyscallEntry, StartRegistersAndSegmentState)
{
    // A pattern in all slots makes both kinds of expectation meaningful: a 0 must have been
    // written, and a slot still holding the pattern was left alone.
    for (unsigned r = 0; r < ThreadContext::kRegisterSlots; ++r)
        t_.registerBlock[r] = 0xA5A5A5A5;
    conventions_.setInitialRegisters(&t_, 0xbffdf000);
    struct Expect {
        RegisterID reg;
        uint32_t value;
    };
    // The selectors name descriptor table entries 4 (0x23) and 5 (0x2b) at user privilege. ESP and
    // EBP both start at the address passed in, and 0x37f is the x87 control word as FNINIT leaves
    // it.
    const Expect expected[] = {
        {REG_CS, 0x23},      {REG_SS, 0x2b},         {REG_DS, 0x2b},      {REG_ES, 0x2b},
        {REG_FS, 0},         {REG_GS, 0},            {REG_CS_BASE, 0},    {REG_GS_BASE, 0},
        {REG_EAX, 0},        {REG_EBX, 0},           {REG_EDI, 0},        {REG_ESP, 0xbffdf000},
        {REG_EBP, 0xbffdf000}, {REG_ID, 0},          {REG_CF, 0},         {REG_OF, 0},
        {REG_TEMP1, 0},      {REG_TEMP5, 0},         {REG_FPCW, 0x37f},   {REG_FPRM, 0},
        {REG_UNDEF_FLAGS, 0},
        // Not written at start: DF, AC and EIP.
        {REG_DF, 0xA5A5A5A5}, {REG_AC, 0xA5A5A5A5},  {REG_EIP, 0xA5A5A5A5},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(e.value, reg(e.reg)) << "register " << e.reg;

    conventions_.initialiseSegmentState(&t_);
    const uint8_t* table = t_.fpSegmentState;
    // 32 records of 16 bytes. Only entries 6 to 8, those for thread-local storage, carry their own
    // number and flags; entry 7, for example, starts with the byte 7. The rest are entirely zero.
    for (unsigned entry = 0; entry < 32; ++entry) {
        const uint8_t* record = table + 16 * entry;
        bool tls = entry >= 6 && entry <= 8;
        // entry_number and flags as little-endian words; base and limit 0.
        EXPECT_EQ(tls ? entry : 0u, record[0]) << entry;
        EXPECT_EQ(0, record[1] | record[2] | record[3]);
        for (int i = 4; i < 12; ++i)
            EXPECT_EQ(0, record[i]);
        EXPECT_EQ(tls ? 0x28 : 0, record[12]) << entry;
        EXPECT_EQ(0, record[13] | record[14] | record[15]);
    }
    // The table's host address is 64 bits wide and so takes two register slots. In reversed mode
    // all eight bytes are reversed as one value, not each slot separately.
    uint64_t gdtr;
    memcpy(&gdtr, &t_.registerBlock[REG_GDTR], 8);
    if (swapMode == SWAP_MODE_BYTE_REVERSED)
        gdtr = __builtin_bswap64(gdtr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(table), gdtr);
    uint64_t ldtr;
    memcpy(&ldtr, &t_.registerBlock[REG_LDTR], 8);
    if (swapMode == SWAP_MODE_BYTE_REVERSED)
        ldtr = __builtin_bswap64(ldtr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(subjectLdtTable), ldtr);
}

INSTANTIATE_TEST_SUITE_P(SwapModes, SyscallEntry,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                           uint32_t(SWAP_MODE_BYTE_REVERSED)));

// The services in force read the subject's sigaction record itself.
TEST(SyscallEntryActions, SaRestartIsReadFromTheSubjectsAction)
{
    ThreadContext t(false);
    t.allocateRegisterBlock();
    t.signalActions = new SubjectSignalActionTable();
    SubjectConventions conventions;
    subjectConventions = &conventions;
    // With no services set, the answers about handlers and flags come from the action table filled
    // in below.
    setSyscallEntryServices(nullptr);
    t.signalActions->actions[14].handler = 0x08049100;
    t.signalActions->actions[14].flags = kSubjectSaRestart;
    t.signalActions->actions[10].handler = 0x08049200; // a handler without SA_RESTART
    struct Case {
        int signo;
        uint32_t number;
        bool restarts;
    };
    // Signal 14 has a handler with SA_RESTART, which restarts read but not nanosleep. Signal 10
    // has a handler without the flag, so its read ends with EINTR.
    const Case cases[] = {{14, kRead, true}, {14, kNanosleep, false}, {10, kRead, false},
                          {12, kRead, true}}; // 12: default action, restarted silently
    for (const Case& c : cases) {
        // Cleared for each case, since a restart noted by the one before would look like a result
        // of this one.
        t.restartSyscall = 0;
        t.signalPending = 1;
        memset(&t.pendingSigInfo, 0, sizeof t.pendingSigInfo);
        t.pendingSigInfo.si_signo = c.signo;
        DM::setRegister(&t, REG_ORIG_EAX, c.number);
        conventions.setSyscallReturn(&t, 4, true);
        EXPECT_EQ(c.restarts, t.restartSyscall != 0) << c.signo << " " << c.number;
    }
    subjectConventions = nullptr;
}

TEST(RestartableSyscalls, SignalManualLists)
{
    for (uint32_t restarted : {3u, 4u, 5u, 7u, 54u, 102u, 114u, 143u, 145u, 146u, 221u, 295u})
        EXPECT_TRUE(isRestartableSyscall(restarted)) << restarted;
    // select, pause, sigsuspend, _newselect, nanosleep, poll, rt_sigsuspend, epoll_wait, ipc.
    for (uint32_t never : {82u, 29u, 72u, 142u, 162u, 168u, 179u, 256u, 117u, 0u, 400u})
        EXPECT_FALSE(isRestartableSyscall(never)) << never;
}

TEST(SubjectConventionsDeath, DeclaredOnlyMembersEndTheProcess)
{
    SubjectConventions conventions;
    // EXPECT_EXIT runs the statement in a child process, so the test program survives. The
    // predicate asks for a regular exit with status 1; death by a signal would fail the test.
    EXPECT_EXIT(conventions.getStackRoot(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(conventions.getInitialRegisterValue(REG_EAX), ::testing::ExitedWithCode(1), "");
}

} // namespace
