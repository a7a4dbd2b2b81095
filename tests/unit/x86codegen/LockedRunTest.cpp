// The locked read-modify-write sequences run on a little-endian image: every operation and
// size at every offset of a doubleword (misaligned operands through the call-out), the plain
// forms of a single thread, and the neighbouring bytes left as they were.
#include "EmitterRunSupport.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "utility/ThreadLockHooks.h"

#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum Kind { kCompareExchange, kExchange, kArith, kBitSet, kBitReset, kBitComplement };
const char* const kKindNames[] = {"cmpxchg", "xchg", "arith", "bts", "btr", "btc"};

thread_local int32_t heldLocks = 0;

// The translator locks' view of a test thread.
void fillLockHooks()
{
    threadLockHooks.threadId = [](const ThreadContext*) { return uint32_t(syscall(SYS_gettid)); };
    threadLockHooks.heldLockCount = [](ThreadContext*) { return &heldLocks; };
    threadLockHooks.hasQueuedHostSignals = [](const ThreadContext*) { return false; };
    threadLockHooks.handleSignals = nullptr;
}

// What x86 makes of the operand.
uint32_t x86Result(Kind kind, uint32_t op, uint32_t old, uint32_t value, uint32_t comparand, uint32_t mask)
{
    switch (kind) {
    case kCompareExchange: return (old == (comparand & mask) ? value : old) & mask;
    case kExchange: return value & mask;
    case kBitSet: return (old | value) & mask;
    case kBitReset: return old & ~value & mask;
    case kBitComplement: return (old ^ value) & mask;
    case kArith: break;
    }
    const uint32_t results[] = {~old, 0u - old, old + value, old - value, old & value, old | value, old ^ value};
    return results[op] & mask;
}

class LockedRunTest : public EmitterRunFixture {
protected:
    static constexpr uint32_t kArea = 0x100;

    void SetUp() override
    {
        EmitterRunFixture::SetUp();
        savedHooks_ = threadLockHooks;
        savedPreciseAtomics_ = ::translationSettings.preciseAtomics;
        fillLockHooks();
    }
    void TearDown() override
    {
        ::translationSettings.preciseAtomics = savedPreciseAtomics_;
        threadLockHooks = savedHooks_;
        EmitterRunFixture::TearDown();
    }

    // R in ECX's home, the address in EBX's, the value (or mask) in EAX's, the comparand in EDX's.
    void emit(Kind kind, uint32_t op, uint32_t sizeType)
    {
        const TRegID r = home(ECX), a = home(EBX), v = home(EAX), c = home(EDX);
        switch (kind) {
        case kCompareExchange: backEnd_.S_AtomicCmpxchgRRRR(r, a, v, c, sizeType); break;
        case kExchange: backEnd_.S_AtomicXchgRRR(r, a, v, sizeType); break;
        case kArith: backEnd_.plantAtomicArith(r, a, v, sizeType, BackEnd::PPCAtomicOperation(op)); break;
        case kBitSet:
            sizeType == 1 ? backEnd_.S_AtomicBitTestAndSet16(r, a, v) : backEnd_.S_AtomicBitTestAndSet(r, a, v);
            break;
        case kBitReset:
            sizeType == 1 ? backEnd_.S_AtomicBitTestAndReset16(r, a, v) : backEnd_.S_AtomicBitTestAndReset(r, a, v);
            break;
        case kBitComplement:
            sizeType == 1 ? backEnd_.S_AtomicBitTestAndComplement16(r, a, v)
                          : backEnd_.S_AtomicBitTestAndComplement(r, a, v);
            break;
        }
    }

    void check(Kind kind, uint32_t op, uint32_t sizeType, uint32_t offset, uint32_t value, uint32_t comparand)
    {
        const uint32_t bytes = 1u << sizeType, mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
        uint8_t* area = SubjectImage::bytes(kArea);
        for (uint32_t i = 0; i < 24; ++i)
            area[i] = uint8_t(0x91 + 37 * i);
        uint8_t expected[24];
        std::memcpy(expected, area, sizeof expected);
        const uint32_t old = readLittleEndian(area + 8 + offset, bytes);
        writeLittleEndian(expected + 8 + offset, x86Result(kind, op, old, value, comparand, mask), bytes);
        setRegisters({{ECX, 0xDEAD}, {EBX, SubjectImage::address(kArea + 8 + offset)}, {EAX, value}, {EDX, comparand}});
        runEmitted([&] { emit(kind, op, sizeType); });
        const std::string what = std::string(kKindNames[kind]) + " op " + std::to_string(op) + " size " +
                                 std::to_string(bytes) + " offset " + std::to_string(offset);
        EXPECT_EQ(old, reg(ECX)) << what;
        EXPECT_EQ(0, std::memcmp(expected, area, sizeof expected)) << what;
        EXPECT_EQ(SubjectImage::address(kArea + 8 + offset), reg(EBX)) << what << ": the address register kept";
        EXPECT_EQ(value, reg(EAX)) << what;
        EXPECT_EQ(comparand, reg(EDX)) << what;
    }

    // Every kind at every offset within the doubleword (past it for the wide sizes).
    void checkEverything()
    {
        for (uint32_t sizeType : {0u, 1u, 2u})
            for (uint32_t offset = 0; offset < 8; ++offset) {
                const uint32_t bytes = 1u << sizeType;
                const uint32_t here = readLittleEndianAt(offset, bytes);
                check(kCompareExchange, 0, sizeType, offset, 0x5A6B7C8D, here);
                check(kCompareExchange, 0, sizeType, offset, 0x5A6B7C8D, here ^ 1);
                check(kExchange, 0, sizeType, offset, 0xC3D2E1F0, 0);
                for (uint32_t op = 0; op <= 6; ++op)
                    check(kArith, op, sizeType, offset, 0x89ABCDEF, 0);
                if (sizeType != 0)
                    for (Kind bit : {kBitSet, kBitReset, kBitComplement})
                        for (uint32_t n : {0u, 5u, 8u * bytes - 1})
                            check(bit, 0, sizeType, offset, 1u << n, 0);
            }
    }

    // The operand that check() will find at the offset (the area's fill pattern).
    static uint32_t readLittleEndianAt(uint32_t offset, uint32_t bytes)
    {
        uint8_t area[24];
        for (uint32_t i = 0; i < 24; ++i)
            area[i] = uint8_t(0x91 + 37 * i);
        return readLittleEndian(area + 8 + offset, bytes);
    }

    // Fills every free integer register with a temporary of a known value, plants the form,
    // then takes each temporary back (from its register or its spill home) and stores it into
    // the image: a spill planted on one of the form's paths only is missing on the other.
    void checkHeldValues(Kind kind, uint32_t op, uint32_t sizeType, uint32_t offset)
    {
        const uint32_t bytes = 1u << sizeType;
        const std::string what = std::string(kKindNames[kind]) + " op " + std::to_string(op) + " size " +
                                 std::to_string(bytes) + " offset " + std::to_string(offset);
        uint8_t* area = SubjectImage::bytes(kArea);
        std::memset(area, 0, 24);
        uint32_t* kept = reinterpret_cast<uint32_t*>(SubjectImage::bytes(kKeptArea));
        std::memset(kept, 0, 4 * kMaxHeld);
        setRegisters({{ECX, 0}, {EBX, SubjectImage::address(kArea + 8 + offset)}, {EAX, 1}, {EDX, 0}});
        // No spill home keeps a value from an earlier run.
        for (uint32_t id = kFirstTemporary; id < kAbstractRegisterTableSize; ++id)
            block_.setSlot(id, 0xA5A5A5A5);
        uint32_t heldCount = 0;
        runEmitted([&] {
            ARegID held[kMaxHeld];
            while (m().freeIntegerCount() > 0 && heldCount < kMaxHeld) {
                const TRegID t = m().allocateAbstractRegister(kFrontEndInteger32);
                backEnd_.plantLoadImmediate(t, heldValue(heldCount));
                held[heldCount] = m().getAbstractRegister(t);
                m().touchDefinedRegister(held[heldCount++]);
            }
            m().clearPinned();
            emit(kind, op, sizeType);
            m().clearPinned();
            backEnd_.plantLoadImmediate(11, SubjectImage::address(kKeptArea));
            for (uint32_t i = 0; i < heldCount; ++i) {
                const TRegID t = m().allocateTargetRegisterHeavy(held[i], true, false, kNoRegister, true, kNoRegister);
                backEnd_.emit(P::stw(Gpr(t), int32_t(4 * i), Gpr(11)));
                m().releaseAbstractRegister(held[i]);
            }
        });
        ASSERT_GT(heldCount, 4u) << what;
        for (uint32_t i = 0; i < heldCount; ++i)
            EXPECT_EQ(heldValue(i), kept[i]) << what << ": held value " << i;
    }

    static uint32_t heldValue(uint32_t i) { return 0x3C000000u + 0x10101u * (i + 1); }

    static constexpr uint32_t kKeptArea = 0x200, kMaxHeld = 32;

    ThreadLockHooks savedHooks_;
    uint8_t savedPreciseAtomics_ = 0;
};

TEST_F(LockedRunTest, ReservationFormsGiveTheX86ResultAtEveryOffset)
{
    ::translationSettings.preciseAtomics = 1;
    checkEverything();
}

TEST_F(LockedRunTest, AOneThreadProcessGetsTheSameResults)
{
    ::translationSettings.preciseAtomics = 0;
    for (uint32_t sizeType : {0u, 1u, 2u})
        for (uint32_t offset : {0u, 1u, 2u, 3u}) {
            const uint32_t here = readLittleEndianAt(offset, 1u << sizeType);
            check(kCompareExchange, 0, sizeType, offset, 0x12345678, here);
            check(kCompareExchange, 0, sizeType, offset, 0x12345678, here + 1);
            check(kExchange, 0, sizeType, offset, 0x0BADF00D, 0);
            for (uint32_t op = 0; op <= 6; ++op)
                check(kArith, op, sizeType, offset, 0x7FFF80FF, 0);
        }
}

// A form that must spill to find its scratch registers spills on the reservation path and on
// the call-out path alike.
TEST_F(LockedRunTest, ValuesHeldAcrossAFormSurviveOnBothPaths)
{
    ::translationSettings.preciseAtomics = 1;
    for (uint32_t sizeType : {1u, 2u})
        for (uint32_t offset : {0u, 1u, 3u, 6u}) {
            checkHeldValues(kCompareExchange, 0, sizeType, offset);
            checkHeldValues(kExchange, 0, sizeType, offset);
            for (uint32_t op = 0; op <= 6; ++op)
                checkHeldValues(kArith, op, sizeType, offset);
            for (Kind bit : {kBitSet, kBitReset, kBitComplement})
                checkHeldValues(bit, 0, sizeType, offset);
        }
}

} // namespace
