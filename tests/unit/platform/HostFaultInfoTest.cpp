// Fault information from real host faults: data stores and loads, fetches and illegal words.
#include "platform/ExecutableMemory.h"
#include "platform/HostFaultInfo.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Instruction words from the cross assembler, the oracle for the store decoder.
extern "C" const uint32_t storeWords[], storeWordsEnd[], loadWords[], loadWordsEnd[];
// The first list holds what must count as a store: displacement, update, indexed, byte-reversed,
// conditional, floating-point and string forms, and dcbz, which writes zeros. The second holds
// what must not: loads, cache touches and flushes that have an address but store nothing, and
// words that are no data access at all.
__asm__(".pushsection .rodata\n"
        ".balign 4\n"
        ".globl storeWords\n"
        "storeWords:\n"
        " stw 0,0(0)\n stw 31,-4(31)\n stwu 3,8(1)\n stb 5,1(6)\n stbu 5,1(6)\n"
        " sth 7,2(8)\n sthu 7,2(8)\n stmw 29,0(1)\n std 3,8(4)\n stdu 1,-112(1)\n"
        " stfs 1,0(3)\n stfsu 1,4(3)\n stfd 31,0(3)\n stfdu 2,8(3)\n"
        " stwx 3,4,5\n stwux 3,4,5\n stbx 3,4,5\n stbux 3,4,5\n sthx 3,4,5\n sthux 3,4,5\n"
        " stdx 3,4,5\n stdux 3,4,5\n stwbrx 3,4,5\n sthbrx 3,4,5\n stdbrx 3,4,5\n"
        " stwcx. 3,4,5\n stdcx. 3,4,5\n stfsx 1,4,5\n stfsux 1,4,5\n stfdx 1,4,5\n"
        " stfdux 1,4,5\n stfiwx 1,4,5\n stswi 3,4,8\n stswx 3,4,5\n dcbz 4,5\n"
        ".globl storeWordsEnd\n"
        "storeWordsEnd:\n"
        ".globl loadWords\n"
        "loadWords:\n"
        " lwz 0,0(0)\n lwz 31,-4(31)\n lwzu 3,8(1)\n lbz 5,1(6)\n lbzu 5,1(6)\n lhz 7,2(8)\n"
        " lha 7,2(8)\n lmw 29,0(1)\n ld 3,8(4)\n ldu 3,8(4)\n lwa 3,8(4)\n lfs 1,0(3)\n"
        " lfd 31,0(3)\n lwzx 3,4,5\n lwbrx 3,4,5\n lhbrx 3,4,5\n ldx 3,4,5\n lwarx 3,4,5\n"
        " ldarx 3,4,5\n lfdx 1,4,5\n dcbt 4,5\n dcbtst 4,5\n dcbst 4,5\n icbi 4,5\n"
        " addi 3,3,1\n blr\n sc\n mfcr 3\n"
        ".globl loadWordsEnd\n"
        "loadWordsEnd:\n"
        ".popsection\n");

TEST(HostFaultInfo, StoreDecoderAgreesWithTheAssembler)
{
    for (const uint32_t* w = storeWords; w != storeWordsEnd; ++w)
        EXPECT_TRUE(isHostStoreInstruction(*w)) << std::hex << *w;
    for (const uint32_t* w = loadWords; w != loadWordsEnd; ++w)
        EXPECT_FALSE(isHostStoreInstruction(*w)) << std::hex << *w;
}

namespace {

// Shared by the handler and the tests. A test sets faultReturn with sigsetjmp just before the
// access, and reads the other variables after the handler has jumped back.
sigjmp_buf faultReturn;
HostFaultInfo lastFault;
int lastSignal;
uint64_t lastSiAddr;
// A whole copy, because the original is gone once the handler is left; the bus test repairs this
// copy afterwards.
siginfo_t lastInfo;

// Leaves by siglongjmp, since a plain return would run the faulting instruction again and fault
// without end. Everything is read from info and context before the jump, while they are still
// valid. The value 1 makes sigsetjmp return nonzero, so the test skips the access and goes on to
// its checks.
void onFault(int signo, siginfo_t* info, void* context)
{
    lastSignal = signo;
    lastSiAddr = (uint64_t)info->si_addr;
    lastInfo = *info;
    lastFault = readHostFaultInfo(signo, info, (const ucontext_t*)context);
    siglongjmp(faultReturn, 1);
}

// Routes the three fault signals to onFault for the length of one test and provides one readable,
// unwritable page. The former actions come back in TearDown, so that a later fault cannot jump
// into a test function that has already returned.
class FaultCatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction sa = {};
        sa.sa_sigaction = onFault;
        sa.sa_flags = SA_SIGINFO;
        // All signals are blocked while the handler runs. The jump undoes this only because the
        // tests call sigsetjmp with 1, which saves the mask; otherwise the next SIGSEGV would come
        // while blocked and end the process.
        sigfillset(&sa.sa_mask);
        for (int s : {SIGSEGV, SIGBUS, SIGILL})
            ASSERT_EQ(0, sigaction(s, &sa, &old_[s]));
        page_ = (uint8_t*)mmap(nullptr, pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                               0);
        ASSERT_NE(MAP_FAILED, (void*)page_);
        lastSignal = 0;
    }
    void TearDown() override
    {
        munmap(page_, pageSize());
        for (int s : {SIGSEGV, SIGBUS, SIGILL})
            sigaction(s, &old_[s], nullptr);
    }
    static size_t pageSize() { return (size_t)sysconf(_SC_PAGESIZE); }

    uint8_t* page_ = nullptr;
    // Indexed by signal number, hence NSIG entries, of which SetUp fills three.
    struct sigaction old_[NSIG];
};

// Each access is one known instruction so that the decode at NIP is what the test says.
void storeWord(void* at)
{
    // "b" keeps the base out of r0, because a base field of 0 means the value zero and not the
    // register. The indexed forms below write that 0 themselves and pass the address in the second
    // register, so "r" is enough there.
    __asm__ __volatile__("stw %0, 0(%1)" : : "r"(7), "b"(at) : "memory");
}
void storeByteReversed(void* at)
{
    __asm__ __volatile__("stwbrx %0, 0, %1" : : "r"(7), "r"(at) : "memory");
}
void storeDoubleIndexed(void* at)
{
    __asm__ __volatile__("stdx %0, 0, %1" : : "r"(7), "r"(at) : "memory");
}
uint64_t loadWord(void* at)
{
    uint64_t v;
    // Volatile keeps the load in place although the callers drop its result.
    __asm__ __volatile__("lwz %0, 0(%1)" : "=r"(v) : "b"(at) : "memory");
    return v;
}
uint64_t loadByteReversed(void* at)
{
    uint64_t v;
    __asm__ __volatile__("lwbrx %0, 0, %1" : "=r"(v) : "r"(at) : "memory");
    return v;
}

// One access with the store bit expected for it. The pointer type returns void, so the loads need
// the wrappers below.
struct AccessCase {
    const char* name;
    void (*access)(void*);
    bool isStore;
};

void loadWordAccess(void* at)
{
    (void)loadWord(at);
}
void loadByteReversedAccess(void* at)
{
    (void)loadByteReversed(at);
}

const AccessCase accessCases[] = {
    {"stw", storeWord, true},
    {"stwbrx", storeByteReversed, true},
    {"stdx", storeDoubleIndexed, true},
    {"lwz", loadWordAccess, false},
    {"lwbrx", loadByteReversedAccess, false},
};

} // namespace

TEST_F(FaultCatcher, AccessToReadOnlyPageIsDataStorageWithStoreBitOfTheInstruction)
{
    for (const AccessCase& c : accessCases) {
        // An offset into the page, so that a dar rounded down to the page start would be noticed.
        // Neither target nor c changes after sigsetjmp, so both are still valid after the jump.
        void* target = page_ + 0x40;
        lastSignal = 0;
        if (sigsetjmp(faultReturn, 1) == 0) {
            c.access(target);
            if (!c.isStore)
                continue; // a load from a readable page does not fault
            ADD_FAILURE() << c.name << " did not fault";
            continue;
        }
        EXPECT_EQ(SIGSEGV, lastSignal) << c.name;
        EXPECT_EQ((uint32_t)HOST_TRAP_DATA_STORAGE, lastFault.trap) << c.name;
        EXPECT_EQ((uint64_t)target, lastFault.dar) << c.name;
        EXPECT_EQ(c.isStore, lastFault.isStore()) << c.name;
    }
}

TEST_F(FaultCatcher, AccessToUnmappedPageGivesNoStoreBitForLoads)
{
    // Without read permission the loads fault as well, so here the expected false of isStore is
    // really checked; on the read-only page they never reach the checks.
    ASSERT_EQ(0, mprotect(page_, pageSize(), PROT_NONE));
    for (const AccessCase& c : accessCases) {
        void* target = page_ + 0x80;
        lastSignal = 0;
        if (sigsetjmp(faultReturn, 1) == 0) {
            c.access(target);
            ADD_FAILURE() << c.name << " did not fault";
            continue;
        }
        EXPECT_EQ((uint32_t)HOST_TRAP_DATA_STORAGE, lastFault.trap) << c.name;
        EXPECT_EQ((uint64_t)target, lastFault.dar) << c.name;
        EXPECT_EQ(c.isStore, lastFault.isStore()) << c.name;
    }
}

TEST_F(FaultCatcher, JumpToUnmappedAddressIsInstructionStorage)
{
    // An address that was mapped and is unmapped again is certainly free.
    void* gone = mmap(nullptr, pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, gone);
    munmap(gone, pageSize());
    FunctionDescriptor d = ExecutableMemory::descriptorFor(gone);
    if (sigsetjmp(faultReturn, 1) == 0) {
        callableFrom<void (*)()>(&d)();
        FAIL() << "the jump did not fault";
    }
    EXPECT_EQ(SIGSEGV, lastSignal);
    EXPECT_EQ((uint32_t)HOST_TRAP_INSTRUCTION_STORAGE, lastFault.trap);
    // The fetch itself fails, so nip is the jump's target and not the calling instruction.
    EXPECT_EQ((uint64_t)gone, lastFault.nip);
    EXPECT_FALSE(lastFault.isStore());
}

TEST_F(FaultCatcher, IllegalInstructionIsProgramInterrupt)
{
    // The word has to lie in executable memory: the fetch must succeed for the word itself to
    // trap, or this would be an instruction storage fault.
    ExecutableMemory code;
    ASSERT_TRUE(code.map(4096));
    const uint32_t illegal[] = {0x00000000}; // primary opcode 0 is reserved
    uint32_t* at = code.append(illegal, 1);
    code.flush();
    FunctionDescriptor d = ExecutableMemory::descriptorFor(at);
    if (sigsetjmp(faultReturn, 1) == 0) {
        callableFrom<void (*)()>(&d)();
        FAIL() << "the illegal word did not trap";
    }
    EXPECT_EQ(SIGILL, lastSignal);
    EXPECT_EQ((uint32_t)HOST_TRAP_PROGRAM, lastFault.trap);
    EXPECT_EQ((uint64_t)at, lastFault.nip);
}

// A SIGSEGV or SIGBUS that a process sent arrives just after the sending system call, whose
// word is no access: it must not be taken for a data fault of that instruction.
TEST_F(FaultCatcher, SentSignalIsNoFaultOfTheInterruptedInstruction)
{
    struct Sender {
        const char* name;
        int signo;
        void (*send)(int);
    };
    // The same signal numbers as real faults, sent to the process, to the thread and with a queued
    // value, so the number alone cannot tell them apart.
    const Sender senders[] = {
        {"kill SIGSEGV", SIGSEGV, [](int s) { kill(getpid(), s); }},
        {"tgkill SIGSEGV", SIGSEGV,
         [](int s) { syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), s); }},
        {"sigqueue SIGSEGV", SIGSEGV, [](int s) { sigqueue(getpid(), s, sigval{0x50545350}); }},
        {"kill SIGBUS", SIGBUS, [](int s) { kill(getpid(), s); }},
    };
    for (const Sender& sender : senders) {
        lastSignal = 0;
        if (sigsetjmp(faultReturn, 1) == 0) {
            sender.send(sender.signo);
            ADD_FAILURE() << sender.name << " was not delivered";
            continue;
        }
        EXPECT_EQ(sender.signo, lastSignal) << sender.name;
        EXPECT_EQ((uint32_t)HOST_TRAP_NONE, lastFault.trap) << sender.name;
        // For a sent signal the place of si_addr in siginfo_t holds the sender's data, such as its
        // process id, which must not show up as a fault address.
        EXPECT_EQ(0u, lastFault.dar) << sender.name;
        EXPECT_FALSE(lastFault.isStore()) << sender.name;
    }
}

TEST(HostFaultInfo, WordReadabilityIsFoundWithoutTouchingTheWord)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t* p = (uint8_t*)mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, (void*)p);
    ASSERT_EQ(0, mprotect(p + page, page, PROT_NONE));
    EXPECT_TRUE(isHostWordReadable(p));
    // The last word of the readable page ends exactly at the boundary, so a probe that looked
    // beyond its 4 bytes would wrongly fail.
    EXPECT_TRUE(isHostWordReadable(p + page - 4));
    EXPECT_FALSE(isHostWordReadable(p + page));
    munmap(p, 2 * page);
    // Now the address is not mapped at all, where before the second page was mapped but protected.
    EXPECT_FALSE(isHostWordReadable(p));
}

// A page of a file mapping past the file's end (a touch raises SIGBUS) and the page before it.
uint8_t* mapPastFileEnd(size_t page)
{
    const int fd = memfd_create("past-end", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 100) != 0)
        return nullptr;
    // The file has 100 bytes but two pages are mapped. The first page is readable to its end, with
    // zeros after byte 99; the second has no file content behind it. The caller unmaps both pages.
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the file alive without the descriptor.
    close(fd);
    return m == MAP_FAILED ? nullptr : (uint8_t*)m;
}

TEST(HostFaultInfo, WordPastTheEndOfAMappedFileIsUnreadable)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t* m = mapPastFileEnd(page);
    ASSERT_NE(nullptr, m);
    EXPECT_TRUE(isHostWordReadable(m + page - 4));
    EXPECT_FALSE(isHostWordReadable(m + page));
    // 0x123 is no multiple of 4, so an unaligned address must be answered too.
    EXPECT_FALSE(isHostWordReadable(m + page + 0x123));
    munmap(m, 2 * page);
}

TEST_F(FaultCatcher, BusFaultAddressIsTheWordTouchedOnceRepaired)
{
    probeHostBusAddress();
    uint8_t* m = mapPastFileEnd(pageSize());
    ASSERT_NE(nullptr, m);
    uint8_t* target = m + pageSize() + 0x48;
    if (sigsetjmp(faultReturn, 1) == 0)
        (void)loadWord(target);
    munmap(m, 2 * pageSize());
    // If the load did not fault, lastSignal is still the 0 from SetUp and the test stops here,
    // after the pages are unmapped.
    ASSERT_EQ(SIGBUS, lastSignal);
    EXPECT_EQ(BUS_ADRERR, lastInfo.si_code);
    repairHostBusAddress(&lastInfo);
    EXPECT_EQ((void*)target, lastInfo.si_addr);
}

TEST(HostFaultInfo, FrameProbeAnswersAndLeavesTheHandlerAlone)
{
    struct sigaction before;
    // With a null new action sigaction only reads the current one, so the comparison itself
    // changes nothing.
    sigaction(SIGSEGV, nullptr, &before);
    bool trusted = probeHostFaultFrames();
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ((void*)before.sa_sigaction, (void*)after.sa_sigaction);
    // qemu user mode never fills the words; a ppc64 kernel always does.
    bool underQemu = getenv("QEMU_GUEST_BASE") != nullptr;
    // Only this side is asserted; without the variable, the probe's answer is left unchecked.
    if (underQemu) {
        EXPECT_FALSE(trusted);
    }
}
