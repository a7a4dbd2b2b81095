// A fault at one of the subject's own accesses without a subject handler ends the process by its
// signal, after the exit records; the translator's own faults are left to the crash catcher.
#include "SignalTestSupport.h"

#include "fuse/Slinux-Sx86/SubjectFaultEnding.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "utility/ProcessEndRecords.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Host instruction addresses that nothing runs: they only have to be told apart.
constexpr uint64_t kInterpreterAccessSite = 0x7e5100;
// Registered as the instruction fetch of the interpreter, which counts as a subject access just as
// its data accesses do.
constexpr uint64_t kFetchSite = 0x7e5104;
constexpr uint64_t kSyscallSite = 0x7e5108;
constexpr uint64_t kGeneratedCode = 0x7e6000;
constexpr uint64_t kTranslatorCode = 0x7e7000;

// Stands in for the real test of generated code. The range is one half-open page, 0x7e6000 to
// 0x7e6fff, so the registered sites lie below it and kTranslatorCode is the first address past it.
bool inFakeGeneratedCode(uint64_t address)
{
    return address >= kGeneratedCode && address < kGeneratedCode + 0x1000;
}

// The records writer takes no arguments, so the pipe end reaches it through this global, which is
// set in the forked child.
int recordsPipe = -1;
void writeMarkerRecord()
{
    if (write(recordsPipe, "r", 1) != 1)
        _exit(97);
}

// Faults are made up from a signal number, a code and a host address, and never really happen.
// Classification is tested in process; the ending itself runs in a forked child because it may
// kill its caller.
class SubjectFaultEndingTest : public SignalFixture {
protected:
    void SetUp() override
    {
        SignalFixture::SetUp();
        // The whole service record is copied before one entry is replaced, so TearDown restores it
        // by a single assignment.
        saved_ = preciseMechanismServices;
        preciseMechanismServices.inGeneratedCode = inFakeGeneratedCode;
        KnownFaultSiteTable::add(kInterpreterAccessSite, KnownFaultSiteTable::kInterpreterAccess);
        KnownFaultSiteTable::add(kFetchSite, KnownFaultSiteTable::kInterpreterFetch);
        KnownFaultSiteTable::add(kSyscallSite, KnownFaultSiteTable::kInterruptibleSyscall);
    }
    void TearDown() override
    {
        preciseMechanismServices = saved_;
        SignalFixture::TearDown();
    }

    static siginfo_t fault(int signo, int code)
    {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = signo;
        info.si_code = code;
        return info;
    }
    static ExceptionState at(uint64_t pc)
    {
        ExceptionState state;
        memset(&state, 0, sizeof state);
        // In the ppc64 Linux context, general register slot 32 holds the address of the
        // interrupted instruction.
        state.uc_mcontext.gp_regs[32] = pc;
        return state;
    }

    PreciseMechanismServices saved_;
};

TEST_F(SubjectFaultEndingTest, TellsTheSubjectsAccessesFromTheTranslatorsOwnCode)
{
    // A row counts as a subject access only when three things agree: a memory fault signal, a code
    // the kernel raised, and an address in generated code or at an interpreter access or fetch
    // site. SI_USER is 0 and SI_TKILL negative, while kernel fault codes are positive. Each false
    // row breaks one of the conditions.
    struct Case {
        int signo, code;
        uint64_t pc;
        bool subjects;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, kInterpreterAccessSite, true},
        {SIGSEGV, SEGV_ACCERR, kFetchSite, true},
        {SIGBUS, BUS_ADRERR, kGeneratedCode + 0x40, true},
        {SIGSEGV, SEGV_MAPERR, kTranslatorCode, false},  // the translator's own fault
        {SIGSEGV, SEGV_MAPERR, kSyscallSite, false},     // a known site, not an access
        {SIGSEGV, SI_USER, kGeneratedCode, false},       // sent by a process
        {SIGSEGV, SI_TKILL, kInterpreterAccessSite, false},
        {SIGUSR1, 1, kGeneratedCode, false},
    };
    for (const Case& c : cases) {
        siginfo_t info = fault(c.signo, c.code);
        ExceptionState state = at(c.pc);
        EXPECT_EQ(SubjectFaultEnding::isSubjectAccessFault(&info, &state), c.subjects)
            << c.signo << " " << c.code << " " << std::hex << c.pc;
    }
    siginfo_t info = fault(SIGSEGV, SEGV_MAPERR);
    EXPECT_FALSE(SubjectFaultEnding::isSubjectAccessFault(&info, nullptr))
        << "without a host context nothing shows where the fault was";
}

// In a child, which the fault may end: 0 when the call returned, else its wait status.
int statusOfChild(ThreadContext* t, int signo, uint64_t pc, int* records)
{
    // The pipe carries the child's marker bytes, so the parent can tell whether the records were
    // written before the child ended.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        recordsPipe = fds[1];
        // Set after the fork, so the parent's own writer stays as it was.
        processEndRecordsWriter = writeMarkerRecord;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = signo;
        // A positive code, as the kernel gives for real faults; 1 is a defined code for SIGSEGV,
        // SIGBUS and SIGFPE alike.
        info.si_code = 1;
        ExceptionState state;
        memset(&state, 0, sizeof state);
        state.uc_mcontext.gp_regs[32] = pc;
        SubjectFaultEnding::endIfSubjectFaultOf(t, signo, &info, &state);
        // Reached only when the call declined the fault. _exit skips the exit handlers and
        // buffered output the child inherited from the test runner.
        _exit(0);
    }
    // Without closing this copy of the write end, the read below would never see end of file when
    // the child writes nothing.
    close(fds[1]);
    char marker[8];
    *records = int(read(fds[0], marker, sizeof marker));
    close(fds[0]);
    int status = 0;
    // Reaps the child; a raw status of 0 means it exited normally with code 0.
    waitpid(child, &status, 0);
    return status;
}

TEST_F(SubjectFaultEndingTest, ASubjectFaultWithoutHandlerEndsTheProcessByItsSignal)
{
    int records = 0;
    // SIGFPE is included although it is no memory access: the ending covers it too at a subject's
    // site.
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE}) {
        const int status = statusOfChild(&t_.thread, signo, kInterpreterAccessSite, &records);
        ASSERT_TRUE(WIFSIGNALED(status)) << signo << " status " << status;
        EXPECT_EQ(WTERMSIG(status), signo);
        EXPECT_EQ(records, 1) << "the exit records are written before the death";
    }
    // An ignored fault would strike again: it ends the process all the same.
    t_.thread.signalActions->setHandler(SIGSEGV, SubjectSignalActionTable::kHandlerIgnore,
                                        &t_.thread);
    // The child inherits the ignore setting through the fork. This time the address is found by
    // the generated code range and not by the site table.
    const int ignored = statusOfChild(&t_.thread, SIGSEGV, kGeneratedCode, &records);
    ASSERT_TRUE(WIFSIGNALED(ignored));
    EXPECT_EQ(WTERMSIG(ignored), SIGSEGV);
}

TEST_F(SubjectFaultEndingTest, AHandlerOrTheTranslatorsOwnFaultLeavesItToTheCrashCatcher)
{
    int records = 0;
    // Status 0 means the call returned and the child reached its own exit; no marker may have been
    // written on that path.
    EXPECT_EQ(statusOfChild(&t_.thread, SIGSEGV, kTranslatorCode, &records), 0);
    EXPECT_EQ(records, 0);
    t_.thread.signalActions->setHandler(SIGSEGV, 0x8048000, &t_.thread);
    // The site is one that kills the child in the test above, so the installed handler alone makes
    // the difference.
    EXPECT_EQ(statusOfChild(&t_.thread, SIGSEGV, kInterpreterAccessSite, &records), 0);
    EXPECT_EQ(records, 0);
}

} // namespace
