// The host signal hook with real faults of real PowerPC loads and stores on subject pages.
#include "FaultTestSupport.h"
#include "PpcSampleWords.h"

#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "targetInterpreter/FaultAccessDecoder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Records what reaches it and steps over the faulting instruction (NIP + 4); clobbers errno as
// real mechanisms may.
class SteppingMechanism : public ExceptionMechanism {
public:
    void handleSignal(ThreadContext*, siginfo_t* info, ExceptionState* state) override
    {
        ++calls;
        signo = info->si_signo;
        code = info->si_code;
        address = reinterpret_cast<uint64_t>(info->si_addr);
        // Returning without this step would run the same store again, which would fault again
        // without end.
        state->uc_mcontext.gp_regs[32] += 4;
        // Closing an invalid descriptor fails and sets errno to EBADF, so a test can tell whether
        // the hook preserves the interrupted code's value.
        close(-1);
    }
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}

    int calls = 0;
    int signo = 0;
    int code = 0;
    uint64_t address = 0;
};

// These are globals because countingInspection has a fixed signature with no argument for test
// data.
int inspections = 0;
void* pageToOpen = nullptr;
size_t pageLength = 0;

// Counts inspections; a page named in pageToOpen is made writable first, as if another thread
// had just changed the page tables and the host mapping.
void countingInspection(siginfo_t* info, ExceptionState* context, bool* legitimate)
{
    ++inspections;
    if (pageToOpen != nullptr) {
        mprotect(pageToOpen, pageLength, PROT_READ | PROT_WRITE);
        // Opens the page once per request, so any further fault is inspected with the mapping as
        // it then is.
        pageToOpen = nullptr;
    }
    // The real inspection still decides, now with the page already open.
    FaultInspector::inspect(info, context, legitimate);
}

class HostFaultHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedThreadManager_ = threadManager;
        savedMechanism_ = exceptionMechanism;
        threadManager = new ThreadManager();
        threadManager->getCurrentContext(true); // made here, not in the handler
        exceptionMechanism = &mechanism_;
        FaultInspector::install();
        inspections = 0;

        struct sigaction action = {};
        action.sa_sigaction = hostSignalHook;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // Blocks the other blockable signals while the handler runs, so that no second handler
        // interrupts it.
        sigfillset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &savedAction_);

        page_ = pages_.hostPageSize();
        base_ = pages_.hostAddress(0);
        // MAP_FIXED_NOREPLACE makes the call fail where something is already mapped, instead of
        // replacing it. The assertion then stops the test before it touches that memory.
        void* mapped = mmap(reinterpret_cast<void*>(base_), 2 * page_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(mapped, reinterpret_cast<void*>(base_));
    }
    void TearDown() override
    {
        // Covers both pages even when a test has unmapped the second one: munmap accepts ranges
        // that contain no mapping.
        munmap(reinterpret_cast<void*>(base_), 2 * page_);
        sigaction(SIGSEGV, &savedAction_, nullptr);
        faultInspectionHook = nullptr;
        exceptionMechanism = savedMechanism_;
        delete threadManager;
        threadManager = savedThreadManager_;
    }

    static void storeDouble(uint64_t address, uint64_t value)
    {
        // Inline assembly gives one 4-byte instruction of known width, which is what stepping the
        // NIP by 4 relies on. The "b" constraint keeps the address out of r0, which as a base
        // would mean the number zero.
        __asm__ __volatile__("std %0,0(%1)" : : "r"(value), "b"(address) : "memory");
    }
    static void storeWord(uint64_t address, uint32_t value)
    {
        __asm__ __volatile__("stw %0,0(%1)" : : "r"(value), "b"(address) : "memory");
    }

    SubjectPageTables pages_;
    SteppingMechanism mechanism_;
    uint64_t page_ = 0;
    uint64_t base_ = 0;
    struct sigaction savedAction_;
    ThreadManager* savedThreadManager_ = nullptr;
    ExceptionMechanism* savedMechanism_ = nullptr;
};

TEST_F(HostFaultHookTest, AStoreToAReadOnlySubjectPageIsAnAccessError)
{
    pages_.map(0, kTestWindow, kPageRead);
    // The host protection is made to agree with the subject tables, so the store is a genuine
    // access error and has to reach the mechanism.
    mprotect(reinterpret_cast<void*>(base_), page_, PROT_READ);
    errno = 77;
    storeWord(base_ + 0x124, 5);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(mechanism_.calls, 1); // and the NIP it moved took effect: no second fault
    EXPECT_EQ(mechanism_.signo, SIGSEGV);
    EXPECT_EQ(mechanism_.code, SEGV_ACCERR);
    EXPECT_EQ(mechanism_.address, base_ + 0x124);
}

TEST_F(HostFaultHookTest, AStoreRunningIntoAnUnmappedPageNamesThatPage)
{
    pages_.map(0, kTestWindow, kPageRead | kPageWrite);
    munmap(reinterpret_cast<void*>(base_ + page_), page_);
    // The 8-byte store puts 4 bytes at the end of page 0 and 4 at the start of page 1. The address
    // expected is the first byte on the unmapped page, not the start of the store.
    storeDouble(base_ + page_ - 4, 1);
    EXPECT_EQ(mechanism_.calls, 1);
    EXPECT_EQ(mechanism_.code, SEGV_MAPERR);
    EXPECT_EQ(mechanism_.address, base_ + page_);
}

TEST_F(HostFaultHookTest, AnAccessThePageTablesAllowRunsAgain)
{
    pages_.map(0, kTestWindow, kPageRead | kPageWrite);
    // The tables allow writing but the host page does not, so the store faults once. The
    // inspection opens the page, the hook returns with the NIP unmoved, and the repeated store
    // leaves 0x1234 behind.
    mprotect(reinterpret_cast<void*>(base_), page_, PROT_READ);
    faultInspectionHook = countingInspection;
    pageToOpen = reinterpret_cast<void*>(base_);
    pageLength = page_;
    storeWord(base_ + 8, 0x1234);
    EXPECT_EQ(inspections, 1);
    EXPECT_EQ(mechanism_.calls, 0);
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base_ + 8), 0x1234u);
}

TEST_F(HostFaultHookTest, AReplayedSignalIsNotInspected)
{
    pages_.map(0, kTestWindow, kPageRead | kPageWrite);
    faultInspectionHook = countingInspection;
    uint32_t word = ppcSampleWord("lwz 3,8(4)");
    ExceptionState context = {};
    context.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&word);
    // With r4 at the page base, the load's displacement of 8 gives base_ + 8, the same address as
    // in si_addr.
    context.uc_mcontext.gp_regs[4] = base_;
    siginfo_t info = {};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(base_ + 8);
    // The tables permit this read, yet the mechanism must still be called with the code and
    // address unchanged, because the signal is delivered and not judged again.
    replayQueuedHostSignal(SIGSEGV, &info, &context);
    EXPECT_EQ(inspections, 0);
    EXPECT_EQ(mechanism_.calls, 1);
    EXPECT_EQ(mechanism_.code, SEGV_MAPERR);
    EXPECT_EQ(mechanism_.address, base_ + 8);
}

// The instruction texts equal sample texts, so the reported word can be checked against the
// assembler's encoding.
void faultWithLmw(uint64_t address)
{
    // The instruction adds a displacement of 8, so subtracting it here makes the access start
    // exactly at address.
    register uint64_t r4 __asm__("r4") = address - 8;
    __asm__ __volatile__("lmw 20,8(4)"
                         :
                         : "r"(r4)
                         : "memory", "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27",
                           "r28", "r29", "r30", "r31");
}

void faultWithDcbz(uint64_t address)
{
    register uint64_t r4 __asm__("r4") = address;
    // dcbz adds its two registers, so a zero in r5 leaves r4 as the whole address.
    register uint64_t r5 __asm__("r5") = 0;
    __asm__ __volatile__("dcbz 4,5" : : "r"(r4), "r"(r5) : "memory");
}

void faultWithLswi(uint64_t address)
{
    // lswi has no displacement and takes its address from r20 directly. Its 8 bytes would fill r3
    // and r4, hence the clobbers.
    register uint64_t r20 __asm__("r20") = address;
    __asm__ __volatile__("lswi 3,20,8" : : "r"(r20) : "memory", "r3", "r4");
}

std::string undecodableReport(const char* operation, const char* text)
{
    char expected[200];
    // The result is used as a regular expression, so the parentheses are escaped and the
    // instruction address, which varies, is matched by a pattern. The instruction word is filled
    // in exactly.
    snprintf(expected, sizeof expected,
             "%s\\(PPCTargetInterpreterInstruction\\): Failed to decode instruction at 0x[0-9a-f]+, "
             "instruction 0x%x",
             operation, ppcSampleWord(text));
    return expected;
}

TEST_F(HostFaultHookTest, FaultsOfUndecodableInstructionsEndTheProcess)
{
    pages_.map(0, kTestWindow, kPageRead);
    mprotect(reinterpret_cast<void*>(base_), page_, PROT_READ);
    munmap(reinterpret_cast<void*>(base_ + page_), page_);
    // The two loads need an unmapped page, since reading page 0 would succeed. dcbz writes, so the
    // read-only page is enough to make it fault.
    const uint64_t unmapped = base_ + page_;
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            faultWithLmw(unmapped);
        },
        ::testing::ExitedWithCode(1), undecodableReport("void FaultInspector::decodeLmw", "lmw 20,8(4)"));
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            faultWithDcbz(base_);
        },
        ::testing::ExitedWithCode(1),
        undecodableReport("virtual void FaultInspector::decodeUnimplemented", "dcbz 4,5"));
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            faultWithLswi(unmapped);
        },
        ::testing::ExitedWithCode(1),
        undecodableReport("virtual void FaultInspector::decodeUnimplemented", "lswi 3,20,8"));
    EXPECT_EQ(mechanism_.calls, 0);
}

} // namespace
