// siginfo between the host and the x86 layout, judged against records the host kernel itself
// made (a kill, a child's exit, real faults), and the trap number and error code of a fault.
#include "SignalTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Checks Fuse's siginfo conversion in both directions, and the trap number and error code it
// derives for a fault. Host records come from signals the process really receives or from structs
// filled by hand, and the x86 side is read and written as 32-bit words at kRecord. Sent signals
// are blocked first, so that takePending can fetch them synchronously. For real page faults a
// handler copies the record and context into globals and jumps out of the faulting access, and the
// trap code is then derived from those copies.
constexpr uint32_t kRecord = (SubjectPages::kBase + 0x100);

// Waits for a blocked signal that is (or will shortly be) pending and returns its record.
siginfo_t takePending(int signo)
{
    // The signal must already be blocked, or its normal action would take it before sigwaitinfo
    // could. The wait has no time limit, so a signal that is not sent hangs the test.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(sigwaitinfo(&set, &info), signo);
    return info;
}

class Siginfo : public SignalFixture {
protected:
    // Adds one signal to the calling thread's host mask and leaves the rest of the mask as it was.
    void blockHost(int signo)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
};

TEST_F(Siginfo, AKillGivesPidAndUidAndNoTrap)
{
    // Must come before the kill: the default action of SIGUSR1 ends the process.
    blockHost(SIGUSR1);
    ASSERT_EQ(::kill(getpid(), SIGUSR1), 0);
    const siginfo_t info = takePending(SIGUSR1);
    ASSERT_EQ(info.si_code, SI_USER);
    // The pattern makes a word that putSiginfo skips read as 0xEEEEEEEE, so it can't pass for a
    // written 0.
    fill(kRecord, 128, 0xEE);
    Fuse::putSiginfo(kRecord, &info);
    EXPECT_EQ(u32(kRecord), uint32_t(SIGUSR1));
    EXPECT_EQ(u32(kRecord + 4), 0u);
    EXPECT_EQ(u32(kRecord + 8), uint32_t(SI_USER));
    // Three 32-bit words fill bytes 0 to 11 and the x86 union follows without padding, which puts
    // the pid at 12 and the uid at 16.
    EXPECT_EQ(u32(kRecord + 12), uint32_t(getpid()));
    EXPECT_EQ(u32(kRecord + 16), uint32_t(getuid()));
    // The kernel writes the whole record: the rest of the union reads 0, never what was there.
    for (uint32_t offset = 20; offset < 128; offset += 4)
        EXPECT_EQ(u32(kRecord + offset), 0u) << "offset " << offset;
    // Both start at 99 so that the zeros below prove that the call stored them. A sent signal
    // needs no context, hence the null pointer.
    uint32_t trapno = 99;
    uint32_t err = 99;
    Fuse::getSubjectTrapCodeFromTarget(&info, nullptr, &trapno, &err);
    EXPECT_EQ(trapno, 0u);
    EXPECT_EQ(err, 0u);
}

TEST_F(Siginfo, AChildsExitCarriesPidUidStatusAndTheLowHalvesOfItsTimes)
{
    // Blocked before the fork because the child may exit at once, and an unblocked SIGCHLD with
    // the default action is discarded.
    blockHost(SIGCHLD);
    const pid_t child = fork();
    if (child == 0)
        _exit(7);
    const siginfo_t info = takePending(SIGCHLD);
    // Taking the signal does not reap the child, so it still has to be waited for.
    waitpid(child, nullptr, 0);
    ASSERT_EQ(info.si_code, CLD_EXITED);
    Fuse::putSiginfo(kRecord, &info);
    EXPECT_EQ(u32(kRecord + 12), uint32_t(child));
    EXPECT_EQ(u32(kRecord + 16), uint32_t(getuid()));
    EXPECT_EQ(u32(kRecord + 20), 7u);
    // The host's times are wider than the x86 fields, and the cast keeps the low 32 bits to
    // compare.
    EXPECT_EQ(u32(kRecord + 24), uint32_t(info.si_utime));
    EXPECT_EQ(u32(kRecord + 28), uint32_t(info.si_stime));
}

// Host records made by hand from the host's own field names.
struct UnlistedCase {
    const char* name;
    int signo;
    int code;
    // The words expected at offsets 12 and 16: the band and the descriptor for a poll record.
    uint32_t at12;
    uint32_t at16;
};

TEST_F(Siginfo, CodesOutsideTheFormsAreWrittenAsPollOrKillRecords)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // Set once for both rows, since the loop changes just the signal and code, which lie outside
    // the union.
    info.si_band = 0x1234;
    info.si_fd = 5;
    const UnlistedCase pollCases[] = {
        {"SIGIO POLL_IN", SIGIO, POLL_IN, 0x1234, 5},
        {"SIGURG POLL_HUP", SIGURG, POLL_HUP, 0x1234, 5},
    };
    for (const UnlistedCase& c : pollCases) {
        info.si_signo = c.signo;
        info.si_code = c.code;
        fill(kRecord, 128, 0);
        Fuse::putSiginfo(kRecord, &info);
        EXPECT_EQ(u32(kRecord + 8), uint32_t(c.code)) << c.name;
        EXPECT_EQ(u32(kRecord + 12), c.at12) << c.name;
        EXPECT_EQ(u32(kRecord + 16), c.at16) << c.name;
    }
    // The pid and uid share storage with the band and descriptor, so the old values are cleared
    // first.
    memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR2;
    // SIGUSR2 with code 9 matches no poll signal, so the union is written as pid and uid.
    info.si_code = 9;
    info.si_pid = 4321;
    info.si_uid = 77;
    Fuse::putSiginfo(kRecord, &info);
    EXPECT_EQ(u32(kRecord + 12), 4321u);
    EXPECT_EQ(u32(kRecord + 16), 77u);
    uint32_t trapno = 99;
    uint32_t err = 99;
    Fuse::getSubjectTrapCodeFromTarget(&info, nullptr, &trapno, &err);
    EXPECT_EQ(trapno, 0u);
    EXPECT_EQ(err, 0u);
}

TEST_F(Siginfo, AFaultAddressReachesTheSubjectAsItsLowHalf)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    // Of 0x300012345678 the upper part 0x3000 is lost and 0x12345678 is what the 32-bit field
    // holds.
    info.si_addr = reinterpret_cast<void*>(0x300012345678ull);
    Fuse::putSiginfo(kRecord, &info);
    EXPECT_EQ(u32(kRecord + 12), 0x12345678u);
}

TEST_F(Siginfo, SubjectRecordsOfEveryFormReachTheHost)
{
    struct Case {
        const char* name;
        int signo;
        int code;
    } cases[] = {{"queued", SIGUSR1, SI_QUEUE}, {"message queue", SIGUSR1, SI_MESGQ},
                 {"sigio", SIGIO, SI_SIGIO},   {"kernel", SIGUSR2, SI_KERNEL}};
    for (const Case& c : cases) {
        putU32(kRecord, uint32_t(c.signo));
        putU32(kRecord + 4, 0);
        // Negative codes cross as 32-bit two's complement: SI_QUEUE is -1, stored as 0xFFFFFFFF,
        // and must come back as -1.
        putU32(kRecord + 8, uint32_t(c.code));
        putU32(kRecord + 12, 111);
        putU32(kRecord + 16, 222);
        putU32(kRecord + 20, 333);
        siginfo_t info;
        memset(&info, 0, sizeof info);
        Fuse::getSiginfo(&info, kRecord);
        EXPECT_EQ(info.si_signo, c.signo) << c.name;
        EXPECT_EQ(info.si_code, c.code) << c.name;
        EXPECT_EQ(info.si_pid, 111) << c.name;
        EXPECT_EQ(info.si_uid, 222u) << c.name;
        EXPECT_EQ(info.si_value.sival_int, 333) << c.name;
    }
    // Words 12 to 20 still hold 111, 222 and 333 from the loop, so the same 333 is now read as the
    // exit status.
    putU32(kRecord, SIGCHLD);
    putU32(kRecord + 8, CLD_EXITED);
    putU32(kRecord + 24, 0x80000001u);
    putU32(kRecord + 28, 5);
    siginfo_t child;
    // Filled with ones so that an upper half of a time left unwritten would show. A sign-extended
    // 0x80000001 would fail too, as 0xFFFFFFFF80000001.
    memset(&child, 0xff, sizeof child);
    Fuse::getSiginfo(&child, kRecord);
    EXPECT_EQ(child.si_status, 333);
    EXPECT_EQ(child.si_utime, clock_t(0x80000001u)) << "widened without its sign";
    EXPECT_EQ(child.si_stime, clock_t(5));
}

// A real fault of the test itself, caught with its host context.
sigjmp_buf faultJump;
siginfo_t faultInfo;
ucontext_t faultContext;

// Copies both structures because the originals live in the signal frame, which is gone after the
// jump. Returning instead would run the faulting instruction again and fault without end.
void recordFault(int, siginfo_t* info, void* context)
{
    faultInfo = *info;
    faultContext = *static_cast<ucontext_t*>(context);
    siglongjmp(faultJump, 1);
}

// Makes one access that must fault, leaving its record in faultInfo and faultContext. The pointer
// is volatile so that the compiler keeps a load whose value is unused.
void provokeFault(volatile uint32_t* address, bool store)
{
    struct sigaction action;
    struct sigaction saved;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = recordFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &saved);
    // The second argument saves the signal mask. SIGSEGV is blocked while its handler runs, and
    // without restoring the mask on the jump the next provoked fault would kill the process.
    if (sigsetjmp(faultJump, 1) == 0) {
        if (store)
            *address = 1;
        else
            (void)*address;
        ADD_FAILURE() << "no fault";
    }
    sigaction(SIGSEGV, &saved, nullptr);
}

TEST_F(Siginfo, APageFaultGivesTrapFourteenWithTheX86ErrorBits)
{
    // A host page of the subject's (qemu user mode reports access errors there faithfully).
    const long page = sysconf(_SC_PAGESIZE);
    // Rounds down to the start of the host page, as mprotect needs an aligned address. With 4 KiB
    // pages the low 12 bits are cleared.
    void* readOnly = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(pages_.at(kRecord)) &
                                             ~uintptr_t(page - 1));
    // This takes write access from the whole page, kRecord included, until the last line of the
    // test gives it back.
    ASSERT_EQ(mprotect(readOnly, size_t(page), PROT_READ), 0);
    // Mapping a page and unmapping it yields an address that was free a moment ago, so an access
    // there finds no mapping.
    void* gone = mmap(nullptr, size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    munmap(gone, size_t(page));
    struct Case {
        const char* name;
        void* address;
        bool store;
        int code;
        // Bit 0 means the page was present, bit 1 a write and bit 2 user mode: 7 is 1 + 2 + 4, a
        // load from a missing page is 4, and a store there is 6.
        uint32_t err;
    } cases[] = {
        {"store to a read-only page", readOnly, true, SEGV_ACCERR, 7},
        {"load from an unmapped page", gone, false, SEGV_MAPERR, 4},
        {"store to an unmapped page", gone, true, SEGV_MAPERR, 6},
    };
    for (const Case& c : cases) {
        provokeFault(static_cast<volatile uint32_t*>(c.address), c.store);
        // qemu user mode reports a store to a page it protected as SEGV_MAPERR: the code is
        // the one the kernel gives; the context (NIP, the faulting instruction) is the real one.
        faultInfo.si_code = c.code;
        uint32_t trapno = 0;
        uint32_t err = 0;
        // The last two rows share address and code, so the write bit that separates 4 from 6 has
        // to come from the context.
        Fuse::getSubjectTrapCodeFromTarget(&faultInfo, &faultContext, &trapno, &err);
        EXPECT_EQ(trapno, 14u) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
    mprotect(readOnly, size_t(page), PROT_READ | PROT_WRITE);
}

} // namespace
