// Four host threads, each with its own thread context and interpreter, run the same x86 loops
// on one shared subject window: an XCHG spin lock around a plain increment, LOCK CMPXCHG
// retry loops (aligned and at 6 mod 8), CMPXCHG8B (at 0 and 4 mod 8), LOCK BTS/BTR of each
// thread's own bit in one shared word, and the locked additions (aligned, at 2 mod 4, and one
// byte-wide per lane of one word). Totals must be exact and the bytes around each operand
// untouched.
#include "MemoryFormTestSupport.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <pthread.h>
#include <string.h>

namespace {

constexpr unsigned kThreads = 4;
constexpr unsigned kRounds = 100000;
constexpr uint32_t kShared = kDataBase + 0x800;
constexpr unsigned kSharedBytes = 0xA0;
constexpr uint8_t kGuard = 0xA5;

// Operands in the shared block, by offset.
constexpr uint32_t kSpinLock = 0x00, kCritical = 0x10, kCasAligned = 0x20, kCasSixModEight = 0x2E,
                   kCas8Aligned = 0x40, kCas8FourModEight = 0x54, kAddAligned = 0x60,
                   kAddTwoModFour = 0x6A, kByteLanes = 0x70, kBitWord = 0x80;
constexpr uint32_t kHighHalf = 0x5A5A5A5A;

struct Operand {
    uint32_t offset, bytes, initial;
};
constexpr Operand kOperands[] = {
    {kSpinLock, 4, 0},     {kCritical, 4, 0},      {kCasAligned, 4, 0},
    {kCasSixModEight, 4, 0}, {kCas8Aligned, 4, 0},  {kCas8Aligned + 4, 4, kHighHalf},
    {kCas8FourModEight, 4, 0}, {kCas8FourModEight + 4, 4, kHighHalf},
    {kAddAligned, 4, 0},   {kAddTwoModFour, 4, 0}, {kByteLanes, 4, 0}, {kBitWord, 4, 0}};

uint32_t little(uint32_t address)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLittle(uint32_t address, uint32_t v)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
    for (unsigned i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

struct Worker {
    unsigned index = 0;
    unsigned stops = 0;      // interpretation that did not reach the end of a loop
    unsigned bitErrors = 0;  // BTS found the own bit set, or BTR found it clear
};

class ThreadRegisters {
public:
    explicit ThreadRegisters(ThreadContext* t) : t_(t) {}
    void set(RegisterID r, uint32_t v) { X86DataManagement::setRegister(t_, r, v); }
    uint32_t get(RegisterID r)
    {
        uint64_t none = 0;
        return X86DataManagement::getRegisterFromFlagsWord(t_, &none, false, r, 0);
    }

private:
    ThreadContext* t_;
};

// Runs a case until its last instruction leaves ZF set (a retry loop).
void untilZero(X86Interpreter* in, ThreadRegisters& r, const char* name, Worker* w,
               void (*prepare)(ThreadRegisters&))
{
    const uint32_t start = memoryCaseStart(name), end = memoryCaseEnd(name);
    do {
        prepare(r);
        if (!runRange(in, start, end)) {
            ++w->stops;
            return;
        }
    } while ((r.get(REG_ZF) & 1) == 0);
}

// LOCK ADD at an aligned and a 2-mod-4 address and LOCK INC of each byte of one word: the x86
// instructions where the interpreter carries out the locked arithmetic, else the primitive
// that those handlers use.
void lockedAdditions(X86Interpreter* in, ThreadRegisters& r, Worker* w)
{
    if (x86InterpreterExecutes(X86I_ALU)) {
        for (uint32_t offset : {kAddAligned, kAddTwoModFour}) {
            r.set(REG_EBX, kShared + offset);
            w->stops += !runRange(in, memoryCaseStart("lock_add"), memoryCaseEnd("lock_add"));
        }
        r.set(REG_EBX, kShared + kByteLanes);
        w->stops += !runRange(in, memoryCaseStart("lock_inc_lanes"),
                              memoryCaseEnd("lock_inc_lanes"));
        return;
    }
    uint32_t old;
    in->operands[0].size = 32;
    in->performAtomicOperation(X86_ATOMIC_ADD, kShared + kAddAligned, &old, 3);
    in->performAtomicOperation(X86_ATOMIC_ADD, kShared + kAddTwoModFour, &old, 3);
    in->operands[0].size = 8;
    for (uint32_t lane = 0; lane < 4; ++lane)
        in->performAtomicOperation(X86_ATOMIC_ADD, kShared + kByteLanes + lane, &old, 1);
}

void* workerMain(void* argument)
{
    Worker* w = static_cast<Worker*>(argument);
    ThreadContext* t = threadManager->getCurrentContext(true);
    X86Interpreter* in = new X86Interpreter(t);
    ThreadRegisters r(t);
    const uint32_t spinStart = memoryCaseStart("spin_exchange");
    const uint32_t spinEnd = memoryCaseEnd("spin_exchange");
    const uint32_t criticalStart = memoryCaseStart("critical_increment");
    const uint32_t criticalEnd = memoryCaseEnd("critical_increment");
    const uint32_t bitsStart = memoryCaseStart("bit_set_clear");
    const uint32_t bitsEnd = memoryCaseEnd("bit_set_clear");
    for (unsigned round = 0; round < kRounds && w->stops == 0; ++round) {
        // XCHG spin lock around a plain read-increment-write.
        r.set(REG_ESI, kShared + kSpinLock);
        do {
            r.set(REG_EAX, 1);
            w->stops += !runRange(in, spinStart, spinEnd);
        } while (r.get(REG_EAX) != 0 && w->stops == 0);
        r.set(REG_EDI, kShared + kCritical);
        w->stops += !runRange(in, criticalStart, criticalEnd);
        r.set(REG_EAX, 0);
        w->stops += !runRange(in, spinStart, spinEnd);

        untilZero(in, r, "cas_increment", w,
                  [](ThreadRegisters& x) { x.set(REG_EBX, kShared + kCasAligned); });
        untilZero(in, r, "cas_increment", w,
                  [](ThreadRegisters& x) { x.set(REG_EBX, kShared + kCasSixModEight); });
        untilZero(in, r, "cas8b_increment", w,
                  [](ThreadRegisters& x) { x.set(REG_ESI, kShared + kCas8Aligned); });
        untilZero(in, r, "cas8b_increment", w,
                  [](ThreadRegisters& x) { x.set(REG_ESI, kShared + kCas8FourModEight); });

        r.set(REG_EDI, kShared + kBitWord);
        r.set(REG_ECX, 8 * w->index + 3 + (w->index & 1) * 2);
        w->stops += !runRange(in, bitsStart, bitsEnd);
        const uint32_t setcResults = r.get(REG_EAX) & 0xFFFF; // AL after BTS, AH after BTR
        w->bitErrors += setcResults != 0x0100;

        lockedAdditions(in, r, w);
    }
    delete in;
    return nullptr;
}

class Atomicity : public MemoryForms {};

TEST_F(Atomicity, FourThreadsOnOneWindowKeepExactTotalsAndIntactNeighbours)
{
    memset(data(kShared), kGuard, kSharedBytes);
    for (const Operand& o : kOperands)
        putLittle(kShared + o.offset, o.initial);
    uint8_t before[kSharedBytes];
    memcpy(before, data(kShared), kSharedBytes);

    Worker workers[kThreads];
    pthread_t threads[kThreads];
    for (unsigned i = 0; i < kThreads; ++i) {
        workers[i].index = i;
        ASSERT_EQ(pthread_create(&threads[i], nullptr, workerMain, &workers[i]), 0);
    }
    for (unsigned i = 0; i < kThreads; ++i)
        pthread_join(threads[i], nullptr);

    for (const Worker& w : workers) {
        EXPECT_EQ(w.stops, 0u) << "thread " << w.index;
        EXPECT_EQ(w.bitErrors, 0u) << "thread " << w.index;
    }
    const uint32_t total = kThreads * kRounds;
    EXPECT_EQ(little(kShared + kSpinLock), 0u);
    EXPECT_EQ(little(kShared + kCritical), total);
    EXPECT_EQ(little(kShared + kCasAligned), total);
    EXPECT_EQ(little(kShared + kCasSixModEight), total);
    EXPECT_EQ(little(kShared + kCas8Aligned), total);
    EXPECT_EQ(little(kShared + kCas8Aligned + 4), kHighHalf);
    EXPECT_EQ(little(kShared + kCas8FourModEight), total);
    EXPECT_EQ(little(kShared + kCas8FourModEight + 4), kHighHalf);
    EXPECT_EQ(little(kShared + kAddAligned), 3 * total);
    EXPECT_EQ(little(kShared + kAddTwoModFour), 3 * total);
    for (uint32_t lane = 0; lane < 4; ++lane)
        EXPECT_EQ(data(kShared + kByteLanes)[lane], uint8_t(total)) << "lane " << lane;
    EXPECT_EQ(little(kShared + kBitWord), 0u);
    for (unsigned i = 0; i < kSharedBytes; ++i) {
        bool inOperand = false;
        for (const Operand& o : kOperands)
            inOperand = inOperand || (i >= o.offset && i < o.offset + o.bytes);
        if (!inOperand) {
            EXPECT_EQ(data(kShared)[i], before[i]) << "neighbouring byte " << i;
        }
    }
    EXPECT_EQ(interpreterLock, 0u);
}

} // namespace
