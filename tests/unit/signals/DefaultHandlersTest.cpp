// The host handlers and chains that start-up installs, and the signal layer's hooks into this
// process environment.
#include "SignalTestSupport.h"

#include "fuse/Slinux-Sx86/SyscallCopyFaultPrefilter.h"
#include "platform/HostSignals.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "targetInterpreter/KnownFaultSitePrefilter.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "targetInterpreter/WrappedAccessPrefilter.h"

#include <string.h>
#include <vector>

namespace {

// A process object whose signal numbering shows that the hooks reach it.
class MarkedFuse : public Fuse {
public:
    MarkedFuse() : Fuse("/marked") {}
    // The offset puts results outside the range of real signal numbers: SIGUSR1, 10 on common
    // Linux hosts, becomes 1010, so an unchanged number can't pass for an answer from this
    // override.
    int subjectSignalFromTarget(int signo) override { return 1000 + signo; }
};

// Walks one slot's linked list from its head and keeps the order of the nodes. Nodes whose value
// is zero are skipped, so a list of 0, A, 0, B gives {A, B}, and an empty slot gives an empty
// vector.
std::vector<uint64_t> slot(const HandlerChain& chain, int which)
{
    std::vector<uint64_t> values;
    for (const HandlerChain::Node* node = chain.slotHead(which); node != nullptr;
         node = node->next)
        if (node->value != 0)
            values.push_back(node->value);
    return values;
}

// Turns a handler into the integer form the chain nodes hold, so expected and installed handlers
// compare as plain numbers.
uint64_t value(SignalHandlerFunction handler)
{
    return reinterpret_cast<uint64_t>(handler);
}

// The kernel's own view of a host action (the C library hides signals 32 and 33).
uint64_t kernelHandler(int signo)
{
    // Room for the kernel's action record, whose first word is the handler. The zero passed as the
    // new action makes the call a query that changes nothing.
    uint64_t record[4] = {};
    bool failed = false;
    rawHostSyscall(&failed, 173, uint64_t(signo), 0, reinterpret_cast<uint64_t>(record), 8);
    // A failed query gives all ones, which differs from both SIG_DFL (0) and SIG_IGN (1).
    return failed ? ~uint64_t(0) : record[0];
}

class DefaultHandlers : public SignalFixture {
protected:
    void SetUp() override
    {
        SignalFixture::SetUp();
        // The hooks are global and a test may replace them, so they are copied here and put back
        // before the base fixture is torn down.
        savedHooks_ = signalDeliveryHooks;
    }
    void TearDown() override
    {
        signalDeliveryHooks = savedHooks_;
        SignalFixture::TearDown();
    }
    SignalDeliveryHooks savedHooks_;
};

TEST_F(DefaultHandlers, StartUpBuildsTheChainsAndLeavesTheCLibrarysSignalsAlone)
{
    // Both must be read before registration, as the checks at the end compare against these
    // values.
    const uint64_t cancel = kernelHandler(32);
    const uint64_t setxid = kernelHandler(33);
    // The two starting actions lead to different results: the ignored SIGQUIT must stay ignored,
    // while SIGABRT at its default must get the host hook.
    signal(SIGQUIT, SIG_IGN);
    signal(SIGABRT, SIG_DFL);
    Fuse::registerDefaultHandlers(&t_.thread);

    const HandlerChain& segv = manager_.chain(SIGSEGV);
    // Comparing whole vectors pins the order of the handlers as well as their presence; an extra,
    // missing or swapped one fails.
    EXPECT_EQ(slot(segv, SLOT_PREFILTERS),
              (std::vector<uint64_t>{value(prefilterDecoderFetch),
                                     value(prefilterSyscallCopyFault),
                                     value(prefilterWrappedAccess),
                                     value(Fuse::sigHandlerStackExtend),
                                     value(Fuse::crashCatchPrefilter),
                                     value(prefilterKnownFaultSite),
                                     value(Fuse::ptraceStopSegvPrefilter)}));
    EXPECT_EQ(slot(segv, SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{value(recoverSubjectMemoryFault),
                                     value(Fuse::sigHandlerSMC),
                                     value(Fuse::alignmentFaultHandler),
                                     value(Fuse::ptraceRestartHandler)}));
    EXPECT_EQ(slot(segv, SLOT_ERROR_HANDLERS),
              (std::vector<uint64_t>{value(Fuse::crashCatchSubjectHandler)}));
    const HandlerChain& bus = manager_.chain(SIGBUS);
    EXPECT_EQ(slot(bus, SLOT_PREFILTERS),
              (std::vector<uint64_t>{value(prefilterDecoderFetch), value(prefilterSyscallCopyFault),
                                     value(Fuse::crashCatchPrefilter)}));
    EXPECT_EQ(slot(bus, SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{value(Fuse::alignmentFaultHandler)}));
    EXPECT_EQ(slot(manager_.chain(SIGCHLD), SLOT_PREFILTERS),
              (std::vector<uint64_t>{value(Fuse::tracedChildStopPrefilter)}));
    EXPECT_EQ(slot(manager_.chain(INTERP_ONLY_SIGNAL), SLOT_PREFILTERS),
              (std::vector<uint64_t>{value(Fuse::wakeupSignalPrefilter)}));

    for (int signo : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGSYS}) {
        struct sigaction host;
        sigaction(signo, nullptr, &host);
        EXPECT_EQ(host.sa_sigaction, hostSignalHook) << signo;
        // With SA_ONSTACK the kernel runs the handler on the alternate stack if one is set, so a
        // fault can be handled even when the normal stack is unusable.
        EXPECT_NE(host.sa_flags & SA_ONSTACK, 0) << signo;
    }
    struct sigaction quit;
    sigaction(SIGQUIT, nullptr, &quit);
    EXPECT_EQ(quit.sa_handler, SIG_IGN) << "an inherited ignore stays";
    EXPECT_EQ(kernelHandler(32), cancel);
    EXPECT_EQ(kernelHandler(33), setxid);
}

TEST_F(DefaultHandlers, TheSignalLayersHooksReachTheProcessObject)
{
    MarkedFuse marked;
    Fuse* saved = theFuse;
    theFuse = &marked;
    Fuse::installSignalDeliveryHooks();
    EXPECT_EQ(signalDeliveryHooks.subjectSignalFromTarget(SIGUSR1), 1000 + SIGUSR1);
    // Restored before `marked` goes out of scope, or the global would point to a dead object. The
    // expectation above doesn't end the test on failure, so this line is still reached.
    theFuse = saved;
    // The host action goes to the kernel as the process object makes it.
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(signalDeliveryHooks.hostSigaction(SIGUSR2, &ignore, nullptr), 0);
    EXPECT_EQ(kernelHandler(SIGUSR2), uint64_t(reinterpret_cast<uintptr_t>(SIG_IGN)));
    // The kernel refuses a new action for SIGKILL, and the hook reports that as a negative error
    // number, not as -1 with errno.
    EXPECT_EQ(signalDeliveryHooks.hostSigaction(SIGKILL, &ignore, nullptr), -EINVAL);
}

} // namespace
