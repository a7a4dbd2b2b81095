// XCHG, XADD, CMPXCHG, CMPXCHG8B and CMOVcc with memory: values, neighbours, which path
// (reservation or the locked fallback, told apart by the access they record) and faults.
#include "MemoryFormTestSupport.h"

#include "InterpreterFaultTestDelivery.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

#include <string.h>
#include <ucontext.h>

namespace {

// Runs short exchange snippets by name and compares registers, flags and memory with values worked
// out in the test. Tests that look at neighbouring bytes fill a small patterned area, keep a copy,
// run the snippet and compare what lies outside the operand. The interpreter's last recorded
// access address tells which path was taken, and the global interpreter lock must read zero
// afterwards. The last test points the same kinds of snippet at an unmapped page, where a host
// SIGSEGV handler passes the fault to the interpreter through a file-scope thread pointer.
constexpr uint32_t kArea = kDataBase + 0x200;
// Leaves neighbours on both sides of the operands tested: the furthest one, eight bytes at offset
// 12, ends at byte 19.
constexpr unsigned kAreaBytes = 32;
constexpr uint32_t kUnmapped = 0x5FFF0000;

// Goes byte by byte, so the address may have any alignment and the result does not depend on the
// host's byte order. The subject address is used directly as a host pointer and must be mapped;
// bytes may be at most 4, or the shift would exceed the word.
uint32_t little(uint32_t address, unsigned bytes)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void putLittle(uint32_t address, unsigned bytes, uint32_t v)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class ExchangeMemory : public MemoryForms {
protected:
    void fill()
    {
        // The step of 11 is odd, so no two of the 32 bytes are equal even after wrapping at 256
        // (0x30, 0x3B, 0x46 and so on), and a store that lands one byte off shows up.
        for (unsigned i = 0; i < kAreaBytes; ++i)
            data(kArea)[i] = uint8_t(0x30 + 11 * i);
        memcpy(before, data(kArea), kAreaBytes);
    }
    // Needs fill() before the instruction, since it compares with that snapshot. For offset 9 and
    // 4 bytes it skips 9 to 12 and checks 0 to 8 and 13 to 31.
    void expectOthersIntact(unsigned offset, unsigned bytes)
    {
        for (unsigned i = 0; i < kAreaBytes; ++i)
            if (i < offset || i >= offset + bytes) {
                EXPECT_EQ(data(kArea)[i], before[i]) << "byte " << i;
            }
    }
    uint8_t before[kAreaBytes] = {};
};

TEST_F(ExchangeMemory, RegisterExchanges)
{
    set(REG_EAX, 1);
    set(REG_EBX, 2);
    ASSERT_TRUE(run("xchg_regs"));
    EXPECT_EQ(get(REG_EAX), 2u);
    EXPECT_EQ(get(REG_EBX), 1u);
    // Exchanging a register with itself must keep its value, here the 2 left by the first
    // exchange.
    ASSERT_TRUE(run("xchg_same"));
    EXPECT_EQ(get(REG_EAX), 2u);
}

// The reservation records the aligned word, or off the word the doubleword that holds the
// operand (one reservation, indivisible for another process too); past the doubleword the
// fallback records the operand's own address.
TEST_F(ExchangeMemory, ExchangeWithMemoryAtEachWidthAndAlignment)
{
    // For a 32-bit operand, offset 9 covers bytes 9 to 12: it crosses a word boundary but stays
    // within 8 to 15, so area + 8 is recorded. Offset 13 reaches byte 16, beyond the doubleword,
    // so area + 13 itself is recorded.
    enum Recorded { kWord, kDoubleword, kOperand };
    struct Case {
        const char* name;
        unsigned bytes, offset;
        Recorded recorded;
    };
    const Case cases[] = {{"xchg_mem32", 4, 4, kWord},        {"xchg_mem32", 4, 9, kDoubleword},
                          {"xchg_mem32", 4, 13, kOperand},    {"xchg_mem16", 2, 9, kWord},
                          {"xchg_mem16", 2, 10, kWord},       {"xchg_mem16", 2, 11, kDoubleword},
                          {"xchg_mem16", 2, 15, kOperand},    {"xchg_mem8", 1, 11, kWord}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.offset);
        fill();
        set(REG_EAX, 0xCAFEF00D);
        set(REG_EBX, kArea + c.offset);
        const uint32_t old = little(kArea + c.offset, c.bytes);
        ASSERT_TRUE(run(c.name));
        // Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined.
        const uint32_t mask = c.bytes == 4 ? ~0u : (1u << (8 * c.bytes)) - 1;
        EXPECT_EQ(little(kArea + c.offset, c.bytes), 0xCAFEF00D & mask);
        // A narrow exchange keeps the upper part of EAX: with 16 bits at offset 9 the old value is
        // 0x9E93, so EAX becomes 0xCAFE9E93 and memory receives 0xF00D.
        EXPECT_EQ(get(REG_EAX), (0xCAFEF00D & ~mask) | old);
        expectOthersIntact(c.offset, c.bytes);
        const uint32_t at = kArea + c.offset;
        EXPECT_EQ(in->lastAccessAddress, c.recorded == kWord ? at & ~3u : c.recorded == kDoubleword ? at & ~7u : at);
        EXPECT_EQ(interpreterLock, 0u);
    }
}

TEST_F(ExchangeMemory, ExchangeAddLeavesTheOldValueInTheRegister)
{
    putLittle(kArea, 4, 5);
    set(REG_EBX, kArea);
    set(REG_ECX, 0xFFFFFFFF);
    ASSERT_TRUE(run("xadd_mem"));
    // 5 + 0xFFFFFFFF wraps to 4, which sets the carry but not the zero flag.
    EXPECT_EQ(little(kArea, 4), 4u);
    EXPECT_EQ(get(REG_ECX), 5u);
    EXPECT_EQ(get(REG_CF), 1u);
    EXPECT_EQ(get(REG_ZF), 0u);
}

// Also where translated code could run it: a block run from a precise point (after a fault in
// mode 3) must get past it, or its thread would go round for ever.
TEST_F(ExchangeMemory, LockedExchangeAddIsCarriedOutWhetherOrNotInterpretingOnly)
{
    for (bool only : {true, false}) {
        SCOPED_TRACE(only);
        putLittle(kArea, 4, 0xFFFFFFF0);
        set(REG_EBX, kArea);
        set(REG_ECX, 0x10);
        INTERPRET_ONLY = only;
        const bool ran = run("lock_xadd");
        // Reset before the assertion, because a failing ASSERT_TRUE returns from the test at once
        // and would leave the global switch set for later tests.
        INTERPRET_ONLY = false;
        ASSERT_TRUE(ran);
        EXPECT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE));
        // 0xFFFFFFF0 + 0x10 wraps to exactly zero, so carry and zero are both set.
        EXPECT_EQ(little(kArea, 4), 0u);
        EXPECT_EQ(get(REG_ECX), 0xFFFFFFF0u);
        EXPECT_EQ(get(REG_CF), 1u);
        EXPECT_EQ(get(REG_ZF), 1u);
        EXPECT_EQ(interpreterLock, 0u);
    }
}

TEST_F(ExchangeMemory, CompareExchangeWithoutLock)
{
    putLittle(kArea, 4, 77);
    set(REG_EBX, kArea);
    set(REG_EAX, 77);
    set(REG_ECX, 99);
    ASSERT_TRUE(run("cmpxchg_mem"));
    EXPECT_EQ(little(kArea, 4), 99u);
    EXPECT_EQ(get(REG_ZF), 1u);
    EXPECT_EQ(get(REG_CF), 0u);
    // The flags are those of EAX minus memory: 77 - 77 gives 0, whose low byte has even parity.
    EXPECT_EQ(get(REG_PF), 1u);
    set(REG_EAX, 100); // 100 - 99: no borrow
    ASSERT_TRUE(run("cmpxchg_mem"));
    EXPECT_EQ(little(kArea, 4), 99u);
    EXPECT_EQ(get(REG_EAX), 99u);
    EXPECT_EQ(get(REG_ZF), 0u);
    EXPECT_EQ(get(REG_CF), 0u);
    EXPECT_EQ(in->lastAccessAddress, kArea) << "the destination is written back";
}

TEST_F(ExchangeMemory, LockedCompareExchangeAtEachWidthAndOffset)
{
    struct Case {
        const char* name;
        unsigned bytes, offset;
        // Unlike XCHG, the 8- and 16-bit forms record the doubleword even when the operand fits in
        // one aligned word: 16 bits at offset 14 record 8, not 12. A 32-bit operand records its
        // own word when aligned (12), the doubleword when it is misaligned inside it (10 gives 8),
        // and its own address when it crosses out of it (14).
        uint32_t recorded; // the access the path records, relative to the area
    };
    const Case cases[] = {
        {"lock_cmpxchg", 4, 8, 8},     {"lock_cmpxchg", 4, 10, 8}, {"lock_cmpxchg", 4, 12, 12},
        {"lock_cmpxchg", 4, 14, 14},   {"lock_cmpxchg16", 2, 14, 8},
        {"lock_cmpxchg16", 2, 15, 15}, {"lock_cmpxchg8", 1, 15, 8},
    };
    for (const Case& c : cases)
        for (bool equal : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << c.offset
                                              << (equal ? " equal" : " unequal"));
            fill();
            const uint32_t mask = c.bytes == 4 ? ~0u : (1u << (8 * c.bytes)) - 1;
            const uint32_t current = little(kArea + c.offset, c.bytes);
            // One above the current value makes the comparison fail without a borrow, which is why
            // CF is expected to be 0 in both rounds. This relies on the fill pattern never giving
            // an operand of all ones, where the addition would wrap to 0.
            const uint32_t accumulator = equal ? current : (current + 1) & mask;
            set(REG_EAX, accumulator);
            set(REG_ECX, 0x89ABCDEF & mask);
            set(REG_EBX, kArea + c.offset);
            ASSERT_TRUE(run(c.name));
            EXPECT_EQ(little(kArea + c.offset, c.bytes), equal ? 0x89ABCDEF & mask : current);
            // Holds either way: on a match EAX already had this value, on a mismatch it is loaded
            // from memory.
            EXPECT_EQ(get(REG_EAX), current);
            EXPECT_EQ(get(REG_ZF), equal ? 1u : 0u);
            EXPECT_EQ(get(REG_CF), 0u) << "the accumulator was one above or equal";
            expectOthersIntact(c.offset, c.bytes);
            EXPECT_EQ(in->lastAccessAddress, kArea + c.recorded);
            EXPECT_EQ(interpreterLock, 0u);
        }
}

TEST_F(ExchangeMemory, CompareExchange8BytesAlignedAndAtFourModEight)
{
    // Offset 12 makes the operand span bytes 12 to 19, across a doubleword boundary, yet the
    // operand's own address is expected in both rounds.
    for (unsigned offset : {8u, 12u}) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        fill();
        const uint32_t low = little(kArea + offset, 4), high = little(kArea + offset + 4, 4);
        set(REG_ESI, kArea + offset);
        set(REG_EAX, low + 1);
        set(REG_EDX, high);
        set(REG_EBX, 0x11112222);
        set(REG_ECX, 0x33334444);
        ASSERT_TRUE(run("cmpxchg8b"));
        EXPECT_EQ(get(REG_ZF), 0u);
        EXPECT_EQ(get(REG_EAX), low);
        EXPECT_EQ(get(REG_EDX), high);
        EXPECT_EQ(little(kArea + offset, 4), low);
        // No registers are set again: the failed first run loaded EDX:EAX with the memory value,
        // so the same instruction now matches and stores ECX:EBX.
        ASSERT_TRUE(run("cmpxchg8b"));
        EXPECT_EQ(get(REG_ZF), 1u);
        EXPECT_EQ(little(kArea + offset, 4), 0x11112222u);
        EXPECT_EQ(little(kArea + offset + 4, 4), 0x33334444u);
        expectOthersIntact(offset, 8);
        EXPECT_EQ(in->lastAccessAddress, kArea + offset);
        EXPECT_EQ(in->lastAccessSize, 8u);
        EXPECT_EQ(interpreterLock, 0u);
    }
}

TEST_F(ExchangeMemory, ConditionalMoves)
{
    set(REG_ZF, 0);
    set(REG_EAX, 5);
    set(REG_EBX, kArea);
    ASSERT_TRUE(run("cmove_mem"));
    EXPECT_EQ(get(REG_EAX), 5u) << "a false condition moves nothing";
    memoryConsistencyMode = 3; // where the frame-pointer mark is kept
    set(REG_ESP, 0x7FFF0000);
    // ZF is still 0 from the start of the test, so this condition holds and EBP takes the value of
    // ESP, which must also mark EBP as a frame pointer.
    ASSERT_TRUE(run("cmovne_ebp_esp"));
    EXPECT_EQ(get(REG_EBP), 0x7FFF0000u);
    EXPECT_EQ(in->ebpIsFramePointer, 1u);
}

// A signal handler takes no argument of the test's choosing, so the thread is passed here; it must
// be set before the handler is installed.
ThreadContext* faultingThread;

void hostFaultHandler(int, siginfo_t* info, void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    // The host instruction address at the fault identifies the access that failed. Control comes
    // back from this call only when the fault is not the interpreter's.
    deliverInterpreterFault(faultingThread, info, uc->uc_mcontext.gp_regs[PT_NIP]);
    signal(SIGSEGV, SIG_DFL); // not an interpreter site: let it crash
}

// A locked read-modify-write of an unmapped page (and a CMOVcc's read of its source, whatever
// the condition) is the subject's page fault at the instruction, raised from a known fault
// site, and never leaves the interpreter lock held.
TEST_F(ExchangeMemory, LockedAccessToAnUnmappedPageFaultsAtTheInstruction)
{
    // Were the page mapped, the accesses below would succeed and no fault would be raised.
    ASSERT_FALSE(isHostWordReadable(reinterpret_cast<void*>(uintptr_t(kUnmapped))));
    struct Case {
        const char* name;
        // The fault address follows the access made, not the operand: CMPXCHG at 2 reserves the
        // doubleword and faults at 0, while at 6 it crosses the doubleword and faults at 6.
        uint32_t offset, faultOffset;
    };
    // CMOVE with ZF clear reads its source all the same, as x86 does.
    const Case cases[] = {{"lock_bts", 0, 0},       {"xchg_mem32", 8, 8},
                          {"lock_cmpxchg", 2, 0},   {"lock_cmpxchg", 6, 6},
                          {"lock_cmpxchg8", 3, 0},  {"cmpxchg8b", 8, 8},
                          {"cmove_mem", 0, 0}};
    faultingThread = thread;
    thread->interpreter = in;
    struct sigaction action = {};
    struct sigaction old;
    action.sa_sigaction = hostFaultHandler;
    // SA_NODEFER keeps SIGSEGV unblocked while the handler runs. A delivered fault leaves the
    // handler without returning, and the next case has to be able to fault again.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, &old);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at +" << c.offset);
        // Clears the previous case's signal, so a case that raises nothing cannot pass on old
        // values. Both EBX and ESI are then pointed at the page, as CMPXCHG8B addresses through
        // ESI.
        raisedSignal = RaisedSignal();
        set(REG_EBX, kUnmapped + c.offset);
        set(REG_ESI, kUnmapped + c.offset);
        set(REG_ECX, 3);
        set(REG_ZF, 0);
        EXPECT_FALSE(run(c.name));
        // The top byte carries the x86 vector, 14 for a page fault, above the signal number.
        EXPECT_EQ(raisedSignal.signo, (14 << 24) | SIGSEGV);
        EXPECT_EQ(raisedSignal.address, kUnmapped + c.faultOffset);
        EXPECT_EQ(raisedSignal.stateAddress, memoryCaseStart(c.name));
        EXPECT_EQ(in->lastAccessAddress, kUnmapped + c.faultOffset);
        EXPECT_EQ(interpreterLock, 0u);
    }
    // Later tests must not reach this handler, whose thread pointer belongs to this fixture.
    sigaction(SIGSEGV, &old, nullptr);
    thread->interpreter = nullptr;
}

} // namespace
