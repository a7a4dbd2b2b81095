// The known-fault-site prefilter on a real fault of a fenced accessor: the access is pointed at
// the window that holds the page and completes; anything else passes on.
#include "FaultTestSupport.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "targetInterpreter/KnownFaultSitePrefilter.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

// Runs the prefilter in two ways. Two tests install it as the SIGSEGV handler and make accesses
// whose window-0 address has no host mapping, so each access faults, has r0 changed in the saved
// context, and is executed again when the handler returns. The other two call it directly with a
// hand-built signal record and check its return value and the saved r0. The fixture swaps in fresh
// global managers around each test and enters the address held in fencedLoadSite in the site
// table, which the prefilter depends on to recognise the instruction.
extern "C" const uint64_t fencedLoadSite;

namespace {

// A fenced accessor's shape: the address goes into r0, and the access goes through r0.
__attribute__((noinline, noclone)) uint32_t fencedLoad(uint64_t address)
{
    uint32_t value;
    // A first operand of 0 in lwzx means the value zero, not r0, so the whole address comes from
    // r0 and changing r0 alone redirects the load. The .quad stores the address of the lwzx
    // itself, not of the mr before it. A second copy of this asm would define the global label
    // twice, hence noinline and noclone. The r0 clobber keeps the operands out of r0, and the
    // memory clobber makes the test's earlier plain stores happen before the load.
    asm volatile("mr 0,%1\n\t"
                 "0: lwzx %0,0,0\n\t"
                 ".pushsection .data\n\t"
                 ".balign 8\n\t"
                 ".globl fencedLoadSite\nfencedLoadSite:\n\t"
                 ".quad 0b\n\t"
                 ".popsection"
                 : "=r"(value)
                 : "r"(address)
                 : "r0", "memory");
    return value;
}

class KnownFaultSitePrefilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host's signal actions and the global pointers are saved before anything is replaced,
        // because TearDown puts back exactly these values.
        sigaction(SIGSEGV, nullptr, &savedSegv_);
        sigaction(INTERP_ONLY_SIGNAL, nullptr, &savedInterrupt_);
        savedThreads_ = threadManager;
        savedSignals_ = signalManager;
        savedMechanism_ = exceptionMechanism;
        threadManager = new ThreadManager();
        signalManager = new SignalManager();
        // The order matters: the context comes from the new thread manager, and the exception
        // mechanism is built on that context.
        thread_ = threadManager->getCurrentContext(true);
        exceptionMechanism = new FullyPreciseExceptionMechanism(false, thread_);
        ASSERT_TRUE(KnownFaultSiteTable::add(fencedLoadSite, KnownFaultSiteTable::kFencedAccess));
    }
    void TearDown() override
    {
        // The host actions go back first, so that a fault during the deletes no longer enters a
        // handler that relies on the objects being destroyed. The mechanism, built last on the
        // thread's context, is deleted first and the thread manager last.
        sigaction(SIGSEGV, &savedSegv_, nullptr);
        sigaction(INTERP_ONLY_SIGNAL, &savedInterrupt_, nullptr);
        delete exceptionMechanism;
        delete signalManager;
        delete threadManager;
        exceptionMechanism = savedMechanism_;
        signalManager = savedSignals_;
        threadManager = savedThreads_;
        preciseExceptionsEnabled = false;
        preciseExceptionLevel = 0;
    }

    SubjectPageTables pages_;
    ThreadContext* thread_ = nullptr;
    struct sigaction savedSegv_;
    struct sigaction savedInterrupt_;
    ThreadManager* savedThreads_ = nullptr;
    SignalManager* savedSignals_ = nullptr;
    ExceptionMechanism* savedMechanism_ = nullptr;
};

TEST_F(KnownFaultSitePrefilterTest, AFencedAccessToAPageInAnotherWindowCompletesThere)
{
    // MAP_FIXED_NOREPLACE refuses a range that is already in use instead of silently replacing it.
    // Comparing the result with the requested address also catches a kernel that takes the address
    // only as a hint.
    void* copy = mmap(reinterpret_cast<void*>(pages_.hostAddress(0)), pages_.hostPageSize(),
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                      -1, 0);
    ASSERT_EQ(copy, reinterpret_cast<void*>(pages_.hostAddress(0)));
    *static_cast<uint32_t*>(copy) = 0x600DF00D;
    // This entry tells the prefilter which window holds the page; the mmap above only supplies the
    // memory there. Both the entry and the handler must be in place before fencedLoad faults.
    pages_.map(0, kTestWindow, kPageRead | kPageWrite);
    ASSERT_EQ(signalManager->installHostHandler(thread_, SIGSEGV, SLOT_PREFILTERS,
                                                prefilterKnownFaultSite),
              0);

    // The window-0 address of the page is not mapped; the page lives in the test window.
    EXPECT_EQ(fencedLoad(pages_.subjectAddress(0)), 0x600DF00Du);
    munmap(copy, pages_.hostPageSize());
}

// The translator's own fenced accessors, handed the window-0 address of a page that lives in
// window 5: each access faults, is pointed at window 5 through r0 and completes there, with no
// signal for the subject.
TEST_F(KnownFaultSitePrefilterTest, TheFencedAccessorsCompleteInWindowFive)
{
    constexpr uint32_t kWindow = 5;
    // SetUp registered only the test's own load. The accessors below have their own access
    // instructions, and a fault at an unregistered address would be passed on.
    ASSERT_TRUE(registerSubjectAccessSites());
    const uint32_t subject = pages_.subjectAddress(0);
    const uint64_t home = MultiRangePosixMemoryMapper::hostAddressIn(kWindow, subject);
    void* page = mmap(reinterpret_cast<void*>(home), pages_.hostPageSize(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(page, reinterpret_cast<void*>(home));
    pages_.map(0, kWindow, kPageRead | kPageWrite);
    ASSERT_EQ(signalManager->installHostHandler(thread_, SIGSEGV, SLOT_PREFILTERS,
                                                prefilterKnownFaultSite),
              0);
    uint8_t* bytes = static_cast<uint8_t*>(page);
    const uint8_t image[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    memcpy(bytes, image, sizeof image);

    // The fenced loads read big-endian and the LE ones byte-reversed: bytes 4 to 7 give
    // 0x89ABCDEF, while bytes 0 to 3 (01 23 45 67) give 0x67452301 through loadSubjectLE32.
    EXPECT_EQ(loadFenced64(subject), 0x0123456789ABCDEFull);
    EXPECT_EQ(loadFenced32(subject + 4), 0x89ABCDEFu);
    EXPECT_EQ(loadFenced16(subject + 2), 0x4567u);
    EXPECT_EQ(loadSubjectLE32(subject), 0x67452301u);
    EXPECT_EQ(loadSubjectLE16(subject + 6), 0xEFCDu);
    EXPECT_EQ(loadSubjectLE8(subject + 1), 0x23u);

    // The stores begin at offset 8, clear of the image, and each still uses the window-0 address,
    // so each has to be redirected by itself.
    storeFenced64(subject + 8, 0x1122334455667788ull);
    storeFenced32(subject + 16, 0xA1B2C3D4u);
    storeFenced16(subject + 20, 0xE5F6u);
    storeSubjectLE32(subject + 24, 0x04030201u);
    storeSubjectLE16(subject + 28, 0x0605u);
    storeSubjectLE8(subject + 30, 0x07);
    // These 23 bytes cover offsets 8 to 30. The two zeros are offsets 22 and 23, which no store
    // touches and which a fresh anonymous mapping leaves at zero. The comparison reads through the
    // window-5 pointer, so it does not fault.
    const uint8_t stored[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA1, 0xB2, 0xC3,
                              0xD4, 0xE5, 0xF6, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                              0x07};
    EXPECT_EQ(memcmp(bytes + 8, stored, sizeof stored), 0);
    munmap(page, pages_.hostPageSize());
}

// A page promoted to the shared window is entered in the range table with bit 7 set; an access
// through the window it left goes to window 0, not to a window numbered by the table's byte.
TEST_F(KnownFaultSitePrefilterTest, AnAccessToAPromotedPageGoesToTheSharedWindow)
{
    using Mapper = MultiRangePosixMemoryMapper;
    pages_.map(0, 0, kPageRead | kPageWrite);
    const uint32_t subject = pages_.subjectAddress(0);
    // Written after map, so that this raw entry is what the prefilter finds for the page.
    Mapper::getPageRangeTable()[subject >> Mapper::kSubjectPageShift] = Mapper::kRangeZeroEntry;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(uintptr_t(Mapper::hostAddressIn(5, subject + 8)));
    ExceptionState context;
    memset(&context, 0, sizeof context);
    // Slot 32 of gp_regs is the saved instruction address on 64-bit PowerPC Linux. Slot 0 is r0,
    // given the same window-5 address as si_addr. No memory is touched, so nothing needs to be
    // mapped there; the result must keep the offset 8 and lose the window.
    context.uc_mcontext.gp_regs[32] = fencedLoadSite;
    context.uc_mcontext.gp_regs[0] = Mapper::hostAddressIn(5, subject + 8);
    EXPECT_EQ(prefilterKnownFaultSite(&info, &context, thread_), HANDLE_RETURN);
    EXPECT_EQ(context.uc_mcontext.gp_regs[0], uint64_t(subject + 8));
}

TEST_F(KnownFaultSitePrefilterTest, EverythingElsePassesOn)
{
    pages_.map(0, kTestWindow, kPageRead);
    struct Case {
        const char* name;
        int signo;
        int code;
        uint64_t nip;
        uint32_t subjectPage;  // 0 mapped in the test window, 1 unmapped
    } cases[] = {
        {"unmapped for the subject", SIGSEGV, SEGV_MAPERR, fencedLoadSite, 1},
        {"a protection fault", SIGSEGV, SEGV_ACCERR, fencedLoadSite, 0},
        {"another instruction", SIGSEGV, SEGV_MAPERR, fencedLoadSite + 4, 0},
        {"a bus error", SIGBUS, 1, fencedLoadSite, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = c.signo;
        info.si_code = c.code;
        info.si_addr = reinterpret_cast<void*>(uintptr_t(pages_.subjectAddress(c.subjectPage)));
        ExceptionState context;
        memset(&context, 0, sizeof context);
        context.uc_mcontext.gp_regs[32] = c.nip;
        // A recognisable value, so that a prefilter that passes the fault on but still writes r0
        // is caught.
        context.uc_mcontext.gp_regs[0] = 0x1234;
        EXPECT_EQ(prefilterKnownFaultSite(&info, &context, thread_), HANDLE_PASS_ON);
        EXPECT_EQ(context.uc_mcontext.gp_regs[0], 0x1234u);
    }
}

} // namespace
