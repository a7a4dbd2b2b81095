// CMPXCHG8B from a planted block: the comparison, ZF and EDX:EAX on the plain and the atomic
// path, aligned and not, and four host threads counting through one quadword.
#include "SubstituteHarness.h"

#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "targetInterpreter/KnownFaultSitePrefilter.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TranslationSettings.h"

#include "platform/HostSignals.h"

#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr uint32_t kSubjectBase = 0x05F00000;
constexpr uint32_t kSubjectBytes = 0x20000;

// Subject pages at kSubjectBase, their host pages at the same address.
class SubjectQuadwords {
public:
    bool map()
    {
        void* want = reinterpret_cast<void*>(uint64_t(kSubjectBase));
        host_ = mmap(want, kSubjectBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                     -1, 0);
        if (host_ != want)
            return false;
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(nullptr, kSubjectBase, kSubjectBytes,
                                                                 PROT_READ | PROT_WRITE, 0);
        return true;
    }
    ~SubjectQuadwords()
    {
        if (host_ != MAP_FAILED && host_ != nullptr)
            munmap(host_, kSubjectBytes);
    }
    // Little-endian, as the subject sees it.
    static uint64_t read(uint32_t address)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(uint64_t(address));
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    }
    static void write(uint32_t address, uint64_t v)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(uint64_t(address));
        for (int i = 0; i < 8; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }

private:
    void* host_ = nullptr;
};

class CompareExchange8BTest : public SubstituteFixture {
protected:
    void SetUp() override
    {
        SubstituteFixture::SetUp();
        ASSERT_TRUE(memory_.map());
        savedAtomics_ = translationSettings.preciseAtomics;
    }
    void TearDown() override
    {
        translationSettings.preciseAtomics = savedAtomics_;
        SubstituteFixture::TearDown();
    }
    SubjectQuadwords memory_;
    uint8_t savedAtomics_ = 0;
};

struct ExchangeCase {
    const char* name;
    bool atomic;  // the precise setting a second thread brings: the same forms either way
    uint32_t offset; // from a page start; 0xFFC crosses into the next page
    bool equal;
};

const ExchangeCase kExchangeCases[] = {
    {"one thread equal", false, 0x10, true},
    {"one thread unequal", false, 0x10, false},
    {"one thread across a page", false, 0xFFC, true},
    {"atomic aligned equal", true, 0x10, true},
    {"atomic aligned unequal", true, 0x10, false},
    {"atomic at 4 mod 8 equal", true, 0x14, true},
    {"atomic at 4 mod 8 unequal", true, 0x14, false},
    {"atomic at 3 mod 8 across a page", true, 0xFFB, true},
};

TEST_F(CompareExchange8BTest, ComparesExchangesAndSetsZf)
{
    const uint64_t held = 0x0123456789ABCDEFull, replacement = 0xFEDCBA9876543210ull;
    for (const ExchangeCase& c : kExchangeCases) {
        SCOPED_TRACE(c.name);
        const uint32_t address = kSubjectBase + 0x1000 + c.offset;
        SubjectQuadwords::write(address, held);
        translationSettings.preciseAtomics = c.atomic ? 1 : 0;
        const uint64_t expected = c.equal ? held : held ^ 0x100000000ull;
        set(REG_TEMP1, address);
        set(REG_EAX, uint32_t(expected));
        set(REG_EDX, uint32_t(expected >> 32));
        set(REG_EBX, uint32_t(replacement));
        set(REG_ECX, uint32_t(replacement >> 32));
        set(REG_ZF, c.equal ? 0 : 1);
        thread_.inTranslator = 0;
        ASSERT_TRUE(runSubstitute(subst_CMPXCHG8B));
        EXPECT_EQ(SubjectQuadwords::read(address), c.equal ? replacement : held);
        EXPECT_EQ(reloaded(REG_EAX), uint32_t(held)) << "EDX:EAX hold the old value either way";
        EXPECT_EQ(reloaded(REG_EDX), uint32_t(held >> 32));
        EXPECT_EQ(reloaded(REG_EBX), uint32_t(replacement));
        EXPECT_EQ(get(REG_ZF), c.equal ? 1u : 0u);
        EXPECT_EQ(thread_.inTranslator, 0u) << "no deferral";
        EXPECT_EQ(interpreterLock, 0u) << "the lock is released";
    }
}

// What a fault on the quadword's pages found: the mask, whether the interrupt signal was in it,
// the faulting address, and the quadword as it was then.
volatile sig_atomic_t faultsSeen = 0;
volatile sig_atomic_t interruptBlockedAtFault = 0;
void* protectedPage = nullptr;
uint64_t faultAddress = 0;
uint32_t watchedAddress = 0;
uint64_t quadwordAtFault = 0;

void recordMaskAndOpen(int, siginfo_t* info, void* raw)
{
    const ucontext_t* context = static_cast<const ucontext_t*>(raw);
    ++faultsSeen;
    interruptBlockedAtFault = sigismember(&context->uc_sigmask, INTERP_ONLY_SIGNAL) == 1;
    faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
    if (watchedAddress != 0)
        quadwordAtFault = SubjectQuadwords::read(watchedAddress);
    mprotect(protectedPage, 0x1000, PROT_READ | PROT_WRITE);
}

struct PageFaultCase {
    const char* name;
    uint32_t address;     // misaligned
    uint32_t closedPage;  // offset of the page closed from the subject base
    int protection;
    uint32_t named;       // the address the fault names
};

// A misaligned locked exchange whose operand lies on a closed page, or runs into a read-only
// next page: the fault comes before the asynchronous signals are blocked (the restart it
// brings has no mask to put back and no lock to give up) and before anything is written, and
// names what x86 names; once the page opens the exchange completes.
TEST_F(CompareExchange8BTest, AMisalignedLockedExchangeFaultsBeforeItBlocksOrWrites)
{
    const PageFaultCase cases[] = {
        {"closed page", kSubjectBase + 0x3014, 0x3000, PROT_NONE, kSubjectBase + 0x3014},
        {"read-only page", kSubjectBase + 0x3014, 0x3000, PROT_READ, kSubjectBase + 0x3014},
        {"read-only next page", kSubjectBase + 0x4FFB, 0x5000, PROT_READ, kSubjectBase + 0x5000},
        {"read-only next page, unequal", kSubjectBase + 0x6FFD, 0x7000, PROT_READ, kSubjectBase + 0x7000},
    };
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = recordMaskAndOpen;
    action.sa_flags = SA_SIGINFO;
    const uint8_t savedDirect = directSubjectAccess;
    // Through the page-range table, and with subject addresses used as they are (mode 3).
    for (bool direct : {false, true}) {
        for (const PageFaultCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (direct ? ", direct" : ", through the table"));
            directSubjectAccess = direct ? 1 : 0;
            const bool equal = strstr(c.name, "unequal") == nullptr;
            const uint64_t held = 0x00000000FFFFFFFFull;
            SubjectQuadwords::write(c.address, held);
            translationSettings.preciseAtomics = 1;
            set(REG_TEMP1, c.address);
            set(REG_EAX, uint32_t(held) ^ (equal ? 0 : 1));
            set(REG_EDX, uint32_t(held >> 32));
            set(REG_EBX, 0);
            set(REG_ECX, 1);
            thread_.inTranslator = 0;
            sigaction(SIGSEGV, &action, &saved);
            faultsSeen = 0;
            interruptBlockedAtFault = 0;
            watchedAddress = c.protection == PROT_NONE ? 0 : c.address;
            quadwordAtFault = held;
            protectedPage = reinterpret_cast<void*>(uint64_t(kSubjectBase + c.closedPage));
            mprotect(protectedPage, 0x1000, c.protection);
            const bool ran = runSubstitute(subst_CMPXCHG8B);
            sigaction(SIGSEGV, &saved, nullptr);
            ASSERT_TRUE(ran);
            EXPECT_EQ(faultsSeen, 1);
            EXPECT_EQ(interruptBlockedAtFault, 0) << "the fault came after the block";
            EXPECT_EQ(quadwordAtFault, held) << "the write began before the fault";
            const uint64_t named = c.protection == PROT_READ && c.named == c.address ? c.address & ~3u : c.named;
            EXPECT_EQ(faultAddress, named);
            EXPECT_EQ(SubjectQuadwords::read(c.address), equal ? 0x0000000100000000ull : held);
            EXPECT_EQ(get(REG_ZF), equal ? 1u : 0u);
            EXPECT_EQ(interpreterLock, 0u);
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            EXPECT_EQ(sigismember(&now, INTERP_ONLY_SIGNAL), 0) << "the thread's mask is put back";
        }
    }
    directSubjectAccess = savedDirect;
}

// One subject thread per host thread: its own context and register block, the shared block.
struct CountingThread {
    CountingThread() : context(false)
    {
        context.allocateRegisterBlock();
        context.inTranslator = 0;
        context.signalPending = 0;
        context.heldLockCount = 0;
        context.queuedHostSignals = nullptr;
        context.signalActions = nullptr;
    }
    ThreadContext context;
};

// The usual CMPXCHG8B loop: read, try old + 1, retry with what the failed attempt returned.
void countUp(SubstituteFixture::PlantedBlock code, CountingThread* t, uint32_t address, int times)
{
    t->context.tid = uint32_t(syscall(SYS_gettid));
    ThreadContext* c = &t->context;
    uint64_t seen = SubjectQuadwords::read(address);
    for (int i = 0; i < times; ++i) {
        for (;;) {
            const uint64_t next = seen + 1;
            X86DataManagement::setRegister(c, REG_TEMP1, address);
            X86DataManagement::setRegister(c, REG_EAX, uint32_t(seen));
            X86DataManagement::setRegister(c, REG_EDX, uint32_t(seen >> 32));
            X86DataManagement::setRegister(c, REG_EBX, uint32_t(next));
            X86DataManagement::setRegister(c, REG_ECX, uint32_t(next >> 32));
            CallHarnessResult result = {};
            code(c->registerBlock, c, &result);
            if (c->getRegister(REG_ZF) == 1) {
                seen = next;
                break;
            }
            seen = uint64_t(uint32_t(result.homes[REG_EDX])) << 32 | uint32_t(result.homes[REG_EAX]);
        }
    }
}

// Also with the setting of a process that has one thread: the runners then stand for
// single-threaded processes sharing the page.
TEST_F(CompareExchange8BTest, FourThreadsCountExactly)
{
    constexpr int kThreads = 4, kTimes = 100000;
    plant(subst_CMPXCHG8B);
    for (uint8_t setting : {1, 0})
    for (uint32_t offset : {0x100u, 0x204u}) {
        SCOPED_TRACE(offset);
        SCOPED_TRACE(int(setting));
        translationSettings.preciseAtomics = setting;
        const uint32_t address = kSubjectBase + offset;
        // Start just below a carry into the high half, so that the halves matter.
        const uint64_t start = 0xFFFFFFFFull - 1000;
        SubjectQuadwords::write(address, start);
        std::unique_ptr<CountingThread> threads[kThreads];
        std::thread runners[kThreads];
        for (int i = 0; i < kThreads; ++i) {
            threads[i].reset(new CountingThread);
            runners[i] = std::thread(countUp, planted(), threads[i].get(), address, kTimes);
        }
        for (std::thread& r : runners)
            r.join();
        EXPECT_EQ(SubjectQuadwords::read(address), start + uint64_t(kThreads) * kTimes);
    }
}

// Memory-consistency mode 3: another thread moves the page of a misaligned quadword between the
// shared window and a thread's window while the exchanges run (as a promotion does), so an
// access may find its page gone between taking the host address and using it, also under the
// interpreter lock. Each such fault is repaired where it happens by the known-fault-site
// prefilter and the access runs again: nothing reaches the crash path (here: a fault the
// prefilter does not repair aborts) and the count is exact.
std::atomic<int> repairedFaults{0};

void repairOrAbort(int, siginfo_t* info, void* raw)
{
    if (prefilterKnownFaultSite(info, static_cast<ExceptionState*>(raw), nullptr) != HANDLE_RETURN)
        abort();
    repairedFaults.fetch_add(1, std::memory_order_relaxed);
}

// Moves the page from `window` to `next`; the table follows, as a promotion updates it after the
// host's move.
void movePage(uint32_t page, uint32_t window, uint32_t next)
{
    using Mapper = MultiRangePosixMemoryMapper;
    const uint64_t size = Mapper::hostPageSize();
    const uint64_t from = Mapper::hostAddressIn(window, page);
    const uint64_t to = Mapper::hostAddressIn(next, page);
    if (syscall(SYS_mremap, from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, to) != long(to))
        abort();
    for (uint64_t offset = 0; offset < size; offset += Mapper::kSubjectPageSize)
        __atomic_store_n(&Mapper::getPageRangeTable()[(page + offset) >> Mapper::kSubjectPageShift],
                         uint8_t(next == 0 ? Mapper::kRangeZeroEntry : next), __ATOMIC_RELEASE);
}

void movePageBackAndForth(uint32_t page, std::atomic<bool>* stop)
{
    constexpr uint32_t kOtherWindow = 5;
    uint32_t window = 0;
    while (!stop->load(std::memory_order_acquire)) {
        const uint32_t next = window == 0 ? kOtherWindow : 0;
        movePage(page, window, next);
        window = next;
    }
    if (window != 0)
        movePage(page, window, 0);
}

TEST_F(CompareExchange8BTest, AMisalignedExchangeWhosePageKeepsMovingCountsExactly)
{
    using Mapper = MultiRangePosixMemoryMapper;
    ASSERT_TRUE(registerSubjectAccessSites());
    const uint32_t page = kSubjectBase + 0x10000;
    ASSERT_EQ(page & (Mapper::hostPageSize() - 1), 0u);
    const uint32_t address = page + 0x14;  // 4 mod 8: the locked path, not the reservation
    const uint64_t start = 0xFFFFFFFFull - 100;
    SubjectQuadwords::write(address, start);
    const uint8_t savedDirect = directSubjectAccess;
    directSubjectAccess = 0;
    translationSettings.preciseAtomics = 1;
    plant(subst_CMPXCHG8B);
    CountingThread counter;
    ThreadContext* c = &counter.context;
    c->tid = uint32_t(syscall(SYS_gettid));
    struct sigaction action, saved;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = repairOrAbort;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &saved);
    repairedFaults = 0;
    std::atomic<bool> stop{false};
    std::thread mover(movePageBackAndForth, page, &stop);
    // Until the moves have caught some accesses, within a bound.
    uint64_t seen = start;
    uint32_t exchanges = 0;
    for (; exchanges < 200000 && (exchanges < 2000 || repairedFaults.load() < 20); ++exchanges) {
        for (;;) {
            const uint64_t next = seen + 1;
            X86DataManagement::setRegister(c, REG_TEMP1, address);
            X86DataManagement::setRegister(c, REG_EAX, uint32_t(seen));
            X86DataManagement::setRegister(c, REG_EDX, uint32_t(seen >> 32));
            X86DataManagement::setRegister(c, REG_EBX, uint32_t(next));
            X86DataManagement::setRegister(c, REG_ECX, uint32_t(next >> 32));
            CallHarnessResult result = {};
            planted()(c->registerBlock, c, &result);
            if (c->getRegister(REG_ZF) == 1) {
                seen = next;
                break;
            }
            seen = uint64_t(uint32_t(result.homes[REG_EDX])) << 32 | uint32_t(result.homes[REG_EAX]);
        }
    }
    stop = true;
    mover.join();
    sigaction(SIGSEGV, &saved, nullptr);
    directSubjectAccess = savedDirect;
    EXPECT_GE(repairedFaults.load(), 20) << "the moves never caught an access";
    EXPECT_EQ(SubjectQuadwords::read(address), start + exchanges);
    EXPECT_EQ(interpreterLock, 0u);
}

} // namespace
