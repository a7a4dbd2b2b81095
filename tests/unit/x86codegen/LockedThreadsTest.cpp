// Four host threads run generated locked code on shared words at the same time: additions at
// every byte offset and at both halves of a word, a misaligned doubleword and a straddling
// operand, a compare-exchange retry loop, an exchange spin lock and bit set/reset pairs. The
// totals must be exact and the bytes nobody targets untouched.
#include "EmitterRunSupport.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "utility/ThreadLockHooks.h"

#include <cstring>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

thread_local int32_t heldLocks = 0;

constexpr uint32_t kThreads = 4, kRounds = 100000;

// Offsets in the shared area: each target with the size it is added at.
struct Target {
    uint32_t offset, sizeType;
};
const Target kAddTargets[] = {
    {0x00, 2}, {0x10, 1}, {0x16, 1}, {0x20, 0}, {0x21, 0}, {0x22, 0}, {0x23, 0},
    {0x2A, 2}, // within one doubleword, off its word: the doubleword reservation
    {0x3E, 2}, // across two doublewords: the interpreter lock
};
constexpr uint32_t kCompareExchangeWord = 0x50, kLockWord = 0x60, kGuardedCounter = 0x64;
constexpr uint32_t kBitWord32 = 0x70, kBitWord16Low = 0x80, kBitWord16High = 0x86;

typedef void (*Block)(SubjectRegisterBlock*);

class LockedThreadsTest : public EmitterRunFixture {
protected:
    void SetUp() override
    {
        EmitterRunFixture::SetUp();
        savedHooks_ = threadLockHooks;
        threadLockHooks.threadId = [](const ThreadContext*) { return uint32_t(syscall(SYS_gettid)); };
        threadLockHooks.heldLockCount = [](ThreadContext*) { return &heldLocks; };
        threadLockHooks.hasQueuedHostSignals = [](const ThreadContext*) { return false; };
        threadLockHooks.handleSignals = nullptr;
        savedPreciseAtomics_ = ::translationSettings.preciseAtomics;
        ::translationSettings.preciseAtomics = 1; // what a second subject thread asks for
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
    }
    void TearDown() override
    {
        ::translationSettings.preciseAtomics = savedPreciseAtomics_;
        threadLockHooks = savedHooks_;
        EmitterRunFixture::TearDown();
    }

    // One callable block: EAX..EDI from the register block, `body`, stored back.
    Block build(const std::function<void()>& body)
    {
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        body();
        plantEpilogue(false);
        backEnd_.S_link();
        EXPECT_TRUE(buffer_.ok());
        backEnd_.flushTargetCode(entry, backEnd_.getCurrentAddress() - entry);
        descriptors_[built_] = ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry));
        return callableFrom<Block>(&descriptors_[built_++]);
    }

    void loadAddress(uint32_t offset) { backEnd_.plantLoadImmediate(home(EBX), SubjectImage::address(offset)); }

    ThreadLockHooks savedHooks_;
    uint8_t savedPreciseAtomics_ = 0;
    FunctionDescriptor descriptors_[8];
    uint32_t built_ = 0;
};

TEST_F(LockedThreadsTest, TotalsAreExactAndNeighboursIntact)
{
    uint8_t* area = SubjectImage::bytes();
    std::memset(area, 0xC5, 0x100);
    for (const Target& t : kAddTargets)
        std::memset(area + t.offset, 0, 1u << t.sizeType);
    writeLittleEndian(area + kCompareExchangeWord, 0, 4);
    writeLittleEndian(area + kLockWord, 0, 4);
    writeLittleEndian(area + kGuardedCounter, 0, 4);
    writeLittleEndian(area + kBitWord32, 0, 4);
    writeLittleEndian(area + kBitWord16Low, 0, 2);
    writeLittleEndian(area + kBitWord16High, 0, 2);
    uint8_t expected[0x100];
    std::memcpy(expected, area, sizeof expected);

    // LOCK ADD 1 on every target; EAX holds 1.
    const Block add = build([&] {
        for (const Target& t : kAddTargets) {
            loadAddress(t.offset);
            backEnd_.plantAtomicArith(home(ECX), home(EBX), home(EAX), t.sizeType, BackEnd::kAtomicAdd);
        }
    });
    // ECX := old of LOCK CMPXCHG (EBX, new EAX, comparand EDX).
    const Block compareExchange = build([&] {
        loadAddress(kCompareExchangeWord);
        backEnd_.S_AtomicCmpxchgRRRR(home(ECX), home(EBX), home(EAX), home(EDX), 2);
    });
    // ECX := old of XCHG (EBX, EAX).
    const Block exchange = build([&] {
        loadAddress(kLockWord);
        backEnd_.S_AtomicXchgRRR(home(ECX), home(EBX), home(EAX), 2);
    });
    // BTS then BTR of the thread's own bit (mask in EAX): ECX, EDX, ESI, EDI, EBP, ESP the olds.
    const Block bits = build([&] {
        loadAddress(kBitWord32);
        backEnd_.S_AtomicBitTestAndSet(home(ECX), home(EBX), home(EAX));
        backEnd_.S_AtomicBitTestAndReset(home(EDX), home(EBX), home(EAX));
        loadAddress(kBitWord16Low);
        backEnd_.S_AtomicBitTestAndSet16(home(ESI), home(EBX), home(EAX));
        backEnd_.S_AtomicBitTestAndReset16(home(EDI), home(EBX), home(EAX));
        loadAddress(kBitWord16High);
        backEnd_.S_AtomicBitTestAndSet16(home(EBP), home(EBX), home(EAX));
        backEnd_.S_AtomicBitTestAndReset16(home(ESP), home(EBX), home(EAX));
    });

    uint32_t bitFaults[kThreads] = {};
    auto worker = [&](uint32_t index) {
        SubjectRegisterBlock* regs = new SubjectRegisterBlock;
        std::memset(regs, 0, sizeof *regs);
        const uint32_t mask = 1u << (3 * index + 1);
        for (uint32_t round = 0; round < kRounds; ++round) {
            regs->setSlot(0, 1);
            add(regs);
            // Compare-exchange retry loop: old + 1 until the word was what we read.
            uint32_t seen = 0;
            do {
                regs->setSlot(2, seen);
                regs->setSlot(0, seen + 1);
                compareExchange(regs);
                const uint32_t old = regs->slot(1);
                if (old == seen)
                    break;
                seen = old;
            } while (true);
            // Exchange spin lock around a plain increment.
            do {
                regs->setSlot(0, 1);
                exchange(regs);
            } while (regs->slot(1) != 0);
            uint8_t* counter = SubjectImage::bytes(kGuardedCounter);
            writeLittleEndian(counter, readLittleEndian(counter, 4) + 1, 4);
            regs->setSlot(0, 0);
            exchange(regs);
            regs->setSlot(0, mask);
            bits(regs);
            const uint32_t olds[6] = {regs->slot(1), regs->slot(2), regs->slot(6), regs->slot(7),
                                      regs->slot(5), regs->slot(4)};
            for (uint32_t k = 0; k < 6; k += 2)
                if ((olds[k] & mask) != 0 || (olds[k + 1] & mask) == 0)
                    ++bitFaults[index];
        }
        delete regs;
    };
    std::thread threads[kThreads];
    for (uint32_t i = 0; i < kThreads; ++i)
        threads[i] = std::thread(worker, i);
    for (std::thread& t : threads)
        t.join();

    const uint32_t total = kThreads * kRounds;
    for (const Target& t : kAddTargets) {
        const uint32_t bytes = 1u << t.sizeType, mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
        EXPECT_EQ(total & mask, readLittleEndian(area + t.offset, bytes)) << "offset " << t.offset;
        writeLittleEndian(expected + t.offset, total & mask, bytes);
    }
    EXPECT_EQ(total, readLittleEndian(area + kCompareExchangeWord, 4));
    EXPECT_EQ(total, readLittleEndian(area + kGuardedCounter, 4));
    writeLittleEndian(expected + kCompareExchangeWord, total, 4);
    writeLittleEndian(expected + kGuardedCounter, total, 4);
    for (uint32_t i = 0; i < kThreads; ++i)
        EXPECT_EQ(0u, bitFaults[i]) << "thread " << i;
    EXPECT_EQ(0, std::memcmp(expected, area, sizeof expected)) << "bytes nobody targets are untouched";
}

} // namespace
