// A tracer's wait and the prod that announces a tracee's report: a prod that comes at any
// moment after the wait was armed (its look at the queue) ends the wait, however close before
// the host call it lands.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>

namespace {

constexpr uint64_t kCr0SummaryOverflow = 0x10000000u;

ThreadContext* waiter = nullptr;

// What the translator's signal chain does with a prod: its wake-up prefilter first.
void atProd(int, siginfo_t* info, void* raw)
{
    Fuse::wakeupSignalPrefilter(info, static_cast<ucontext_t*>(raw), waiter);
}

class ProddedWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerInterruptibleSyscallSites());
        preciseMechanismServices.skipInterruptedHostSyscall = skipInterruptedHostSyscall;
        thread_.ptraceStatus = &status_;
        waiter = &thread_;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = &atProd;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(INTERP_ONLY_SIGNAL, &action, &old_), 0);
    }
    void TearDown() override
    {
        sigaction(INTERP_ONLY_SIGNAL, &old_, nullptr);
        thread_.ptraceStatus = nullptr;
        waiter = nullptr;
    }
    void arm()
    {
        status_.waitProdded = 0;
        status_.inHostWait = 1;
    }
    // A nap of `seconds` through the wait wrapper: EINTR when prodded.
    uint64_t nap(bool* isError, time_t seconds)
    {
        struct timespec pause = {seconds, 0};
        uint64_t result = 0;
        *isError = false;
        interruptibleHostWait(&result, isError, &thread_, &status_.waitProdded, SYS_nanosleep,
                              reinterpret_cast<uint64_t>(&pause), 0, 0, 0, 0);
        return result;
    }
    PtraceStatus status_;
    ThreadContext thread_{false};
    struct sigaction old_;
};

// The prefilter at each instruction of the wait: from its look at the flag to its `sc` the
// call goes on after the `sc` answering EINTR; elsewhere only the flag is left.
TEST_F(ProddedWait, AProdFromTheLookToTheScIsAnsweredAsOneAtTheSc)
{
    const InterruptibleWaitSite site = interruptibleWaitSite();
    ASSERT_LT(site.checkInstruction, site.syscallInstruction);
    ASSERT_EQ(site.nextInstruction, site.syscallInstruction + 4);
    struct Case {
        uint64_t pc;
        bool skipped;
    };
    const Case cases[] = {
        {site.checkInstruction - 4, false},  // before the look: the look sees the flag
        {site.checkInstruction, true},
        {site.checkInstruction + 4, true},
        {site.syscallInstruction - 4, true},
        {site.syscallInstruction, true},
        {site.nextInstruction, false},  // the call is over
    };
    for (const Case& c : cases) {
        arm();
        siginfo_t info;
        HostSignals::makeInterruptProd(&info);
        ucontext_t context;
        memset(&context, 0, sizeof context);
        context.uc_mcontext.gp_regs[3] = 0x77;
        context.uc_mcontext.gp_regs[32] = c.pc;
        EXPECT_EQ(Fuse::wakeupSignalPrefilter(&info, &context, &thread_), HANDLE_RETURN);
        EXPECT_EQ(status_.waitProdded, 1) << std::hex << c.pc;
        EXPECT_EQ(context.uc_mcontext.gp_regs[32], c.skipped ? site.nextInstruction : c.pc)
            << std::hex << c.pc;
        EXPECT_EQ(context.uc_mcontext.gp_regs[3], c.skipped ? uint64_t(EINTR) : 0x77u);
        EXPECT_EQ((context.uc_mcontext.gp_regs[38] & kCr0SummaryOverflow) != 0, c.skipped);
    }
    status_.inHostWait = 0;
}

TEST_F(ProddedWait, AProdBeforeTheCallEndsTheWaitAtOnce)
{
    arm();
    // Lands after the look, before the wrapper: the old wait slept its whole time.
    ASSERT_EQ(HostSignals::sendInterruptProd(int(syscall(SYS_gettid))), 0);
    bool isError = false;
    EXPECT_EQ(nap(&isError, 5), uint64_t(EINTR));
    EXPECT_TRUE(isError);
    status_.inHostWait = 0;
    // Without a prod since the look, the wait is made.
    arm();
    struct timespec none = {0, 0};
    uint64_t result = 1;
    interruptibleHostWait(&result, &isError, &thread_, &status_.waitProdded, SYS_nanosleep,
                          reinterpret_cast<uint64_t>(&none), 0, 0, 0, 0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(result, 0u);
    status_.inHostWait = 0;
}

struct Rounds {
    volatile int32_t waiterTid = 0;
    volatile int armedRound = -1;
    volatile int doneRound = -1;
};

void spin(unsigned count)
{
    for (volatile unsigned i = 0; i < count; ++i) {
    }
}

void* prodEachRound(void* arg)
{
    Rounds* rounds = static_cast<Rounds*>(arg);
    unsigned seed = 12345;
    for (int round = 0; round < 300; ++round) {
        while (rounds->armedRound < round)
            sched_yield();
        seed = seed * 1103515245u + 12345u;
        spin((seed >> 16) % 4000);
        HostSignals::sendInterruptProd(rounds->waiterTid);
        while (rounds->doneRound < round)
            sched_yield();
    }
    return nullptr;
}

// Many rounds, each prod sent at a varied moment around the wait's host call (before the
// wrapper, in its look, at its `sc`, or in the call): every wait ends with EINTR. A prod lost
// before the `sc` would leave its wait to sleep five seconds and end without an error.
TEST_F(ProddedWait, EveryRoundsProdEndsItsWaitWhereverItLands)
{
    Rounds rounds;
    rounds.waiterTid = int32_t(syscall(SYS_gettid));
    pthread_t prodder;
    ASSERT_EQ(pthread_create(&prodder, nullptr, &prodEachRound, &rounds), 0);
    unsigned seed = 777;
    int ended = 0;
    for (int round = 0; round < 300; ++round) {
        arm();
        rounds.armedRound = round;
        seed = seed * 1103515245u + 12345u;
        spin((seed >> 16) % 3000);  // the look at the queue
        bool isError = false;
        const uint64_t result = nap(&isError, 5);
        status_.inHostWait = 0;
        ended += isError && result == EINTR;
        rounds.doneRound = round;
    }
    pthread_join(prodder, nullptr);
    EXPECT_EQ(ended, 300);
}

} // namespace
