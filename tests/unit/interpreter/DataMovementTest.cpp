// Data movement, conversion, bit-scan, multiply, segment and system instructions, run one at a
// time from assembled code.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

namespace {

class DataMovement : public InterpreterTest {
protected:
    // Runs the one instruction at this offset in the snippet code. Registers, tag and memory carry
    // over to the next call, which several tests rely on, and the result is false when the
    // instruction raised a signal.
    bool run(uint32_t offset) { return runOne(kCodeBase + offset); }
};

// Inputs and expected outputs for one instruction. ECX is an input only and is not checked
// afterwards.
struct RegisterCase {
    const char* what;
    uint32_t snippet;
    uint32_t eax, ecx, edx;
    uint32_t expectedEax, expectedEdx;
};

TEST_F(DataMovement, RegisterResults)
{
    // Inputs are chosen so that a wrong width shows. CWD may replace only the low half of EDX, so
    // 0x1234 survives above it; CBW keeps the 0xAAAA above AX; MOVSX takes 0xFE out of 0x1FE and
    // ignores the bit above it. For BSF, 0x30000 has bits 16 and 17 set, and the lower one counts.
    const RegisterCase cases[] = {
        {"bsr 0x10000", kSnippet_bsrEaxEcx, 7, 0x00010000, 0, 16, 0},
        {"bsf 0x10000", kSnippet_bsfEaxEcx, 7, 0x00030000, 0, 16, 0},
        {"imul -1 * 0x80000000", kSnippet_imulMinusOne, 0, 0x80000000, 0, 0x80000000, 0},
        {"cwd 0x8000", kSnippet_cwd16, 0x8000, 0, 0x12340000, 0x8000, 0x1234FFFF},
        {"cwd 0x7fff", kSnippet_cwd16, 0x7FFF, 0, 0x1234FFFF, 0x7FFF, 0x12340000},
        {"cdq negative", kSnippet_cdq32, 0x80000000, 0, 5, 0x80000000, 0xFFFFFFFF},
        {"cbw", kSnippet_cbw16, 0xAAAA0080, 0, 0, 0xAAAAFF80, 0},
        {"cwde", kSnippet_cwde32, 0xAAAA8001, 0, 0, 0xFFFF8001, 0},
        {"movsx byte", kSnippet_movsxByte, 0, 0x1FE, 0, 0xFFFFFFFE, 0},
        {"mov ah, cl", kSnippet_movAhFromCl, 0x11223344, 0xAB, 0, 0x1122AB44, 0},
        {"mov ax, cx", kSnippet_movRegToRegWord, 0x11223344, 0xBEEF, 0, 0x1122BEEF, 0},
        {"imul two", kSnippet_imulTwo, 7, 6, 0, 42, 0},
        {"imul imm32", kSnippet_imulImm32, 0, 3, 0, 0x30000, 0},
    };
    for (const RegisterCase& c : cases) {
        set(REG_EAX, c.eax);
        set(REG_ECX, c.ecx);
        set(REG_EDX, c.edx);
        ASSERT_TRUE(run(c.snippet)) << c.what;
        EXPECT_EQ(in->status, 0u) << c.what;
        EXPECT_EQ(get(REG_EAX), c.expectedEax) << c.what;
        EXPECT_EQ(get(REG_EDX), c.expectedEdx) << c.what;
    }
}

// With a zero source there is no bit index to write, so ZF alone reports it and EAX keeps 0x5555.
// With source 2 the lowest set bit is bit 1.
TEST_F(DataMovement, BitScanOfZeroSetsZfAndKeepsTheDestination)
{
    set(REG_EAX, 0x5555);
    set(REG_ECX, 0);
    ASSERT_TRUE(run(kSnippet_bsfEaxEcx));
    EXPECT_EQ(get(REG_EAX), 0x5555u);
    EXPECT_EQ(get(REG_ZF), 1u);
    set(REG_ECX, 2);
    ASSERT_TRUE(run(kSnippet_bsfEaxEcx));
    EXPECT_EQ(get(REG_ZF), 0u);
    EXPECT_EQ(get(REG_EAX), 1u);
}

// -1 times 0x80000000 is +2^31, one more than a signed 32-bit result can hold, so OF and CF are
// both set. -1 times 5 fits, and both must be cleared again.
TEST_F(DataMovement, MultiplyOverflowFlags)
{
    set(REG_ECX, 0x80000000);
    ASSERT_TRUE(run(kSnippet_imulMinusOne));
    EXPECT_EQ(get(REG_OF), 1u);
    EXPECT_EQ(get(REG_CF), 1u);
    set(REG_ECX, 5);
    ASSERT_TRUE(run(kSnippet_imulMinusOne));
    EXPECT_EQ(get(REG_EAX), uint32_t(-5));
    EXPECT_EQ(get(REG_OF), 0u);
    EXPECT_EQ(get(REG_CF), 0u);
}

TEST_F(DataMovement, MemoryMovesAndStores)
{
    // Little-endian, these bytes are the word 0xFFFE and the dword 0x1234FFFE. The loads come
    // first because the stores below overwrite the same bytes.
    const uint8_t bytes[4] = {0xFE, 0xFF, 0x34, 0x12};
    memcpy(data(kDataBase + 0x10), bytes, 4);
    ASSERT_TRUE(run(kSnippet_movzxWord));
    EXPECT_EQ(get(REG_EAX), 0xFFFEu);
    ASSERT_TRUE(run(kSnippet_movMoffsEax));
    EXPECT_EQ(get(REG_EAX), 0x1234FFFEu);
    set(REG_EAX, 0xAAAAAAAA);
    ASSERT_TRUE(run(kSnippet_movMoffsAx));
    // A 16-bit load replaces AX and leaves the upper half of EAX alone.
    EXPECT_EQ(get(REG_EAX), 0xAAAAFFFEu);
    set(REG_ECX, 0x77);
    ASSERT_TRUE(run(kSnippet_movStoreByte));
    EXPECT_EQ(data(kDataBase + 0x10)[0], 0x77);
    // The byte next to the stored one must survive, which a wider store would not allow.
    EXPECT_EQ(data(kDataBase + 0x10)[1], 0xFF);
    set(REG_EAX, 0x99);
    ASSERT_TRUE(run(kSnippet_movStoreMoffsAl));
    EXPECT_EQ(data(kDataBase + 0x11)[0], 0x99);
}

TEST_F(DataMovement, SetccWritesOneByte)
{
    set(REG_EAX, 0x12345678);
    set(REG_ZF, 0);
    ASSERT_TRUE(run(kSnippet_setneAl));
    // Only AL receives the 0 or 1; the upper 24 bits, 0x123456, stay.
    EXPECT_EQ(get(REG_EAX), 0x12345601u);
    set(REG_ZF, 1);
    ASSERT_TRUE(run(kSnippet_setneAl));
    EXPECT_EQ(get(REG_EAX), 0x12345600u);
    data(kDataBase + 0x20)[1] = 0xEE;
    set(REG_SF, 1);
    set(REG_OF, 0);
    // The signed "less" condition is SF different from OF, here 1 and 0, so a 1 is stored. The
    // 0xEE after it guards against a wider store.
    ASSERT_TRUE(run(kSnippet_setlMemory));
    EXPECT_EQ(data(kDataBase + 0x20)[0], 1);
    EXPECT_EQ(data(kDataBase + 0x20)[1], 0xEE);
}

TEST_F(DataMovement, ByteSwap)
{
    set(REG_ECX, 0x11223344);
    ASSERT_TRUE(run(kSnippet_bswapEcx));
    EXPECT_EQ(get(REG_ECX), 0x44332211u);
}

TEST_F(DataMovement, LeaWithFsOverrideWritesTheBareOffset)
{
    set(REG_FS_BASE, 0x1000);
    set(REG_EBX, 0x200);
    ASSERT_TRUE(run(kSnippet_leaFs));
    // LEA yields the offset without the segment base: 0x200 + 0x10, not 0x1210.
    EXPECT_EQ(get(REG_EAX), 0x210u);
}

// LEA needs a memory operand, so the register form is an invalid opcode. The signal number carries
// x86 exception 6 in its high byte and SIGILL below; the address is that of the instruction, and
// EAX must be unchanged.
TEST_F(DataMovement, LeaOfARegisterIsIllegal)
{
    set(REG_EAX, 3);
    EXPECT_FALSE(run(kSnippet_leaRegister));
    EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL);
    EXPECT_EQ(raisedSignal.address, kCodeBase + kSnippet_leaRegister);
    EXPECT_EQ(get(REG_EAX), 3u);
}

TEST_F(DataMovement, RefusedLockIsIllegalBeforeAnyWrite)
{
    const uint32_t cases[] = {kSnippet_lockMov, kSnippet_lockXor};
    set(REG_EBX, kDataBase + 0x30);
    for (uint32_t offset : cases) {
        // Cleared for each pass, so that a signal from the first case cannot satisfy the checks of
        // the second.
        raisedSignal = RaisedSignal();
        set(REG_EAX, 0x55);
        EXPECT_FALSE(run(offset));
        EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL) << offset;
        EXPECT_EQ(raisedSignal.address, kCodeBase + offset);
        EXPECT_EQ(data(kDataBase + 0x30)[0], 0xF4) << "memory untouched";
        EXPECT_EQ(get(REG_EAX), 0x55u);
    }
}

TEST_F(DataMovement, MovEbpEspMarksTheFramePointerInModesThreeAndFour)
{
    const uint32_t modes[] = {0, 3, 4};
    for (uint32_t mode : modes) {
        memoryConsistencyMode = mode;
        // Cleared before each run, so that a mark left by mode 3 cannot make mode 4 pass.
        in->ebpIsFramePointer = 0;
        set(REG_ESP, 0x1000);
        ASSERT_TRUE(run(kSnippet_movEbpEsp));
        EXPECT_EQ(get(REG_EBP), 0x1000u);
        EXPECT_EQ(in->ebpIsFramePointer, mode == 0 ? 0 : 1) << mode;
    }
    // The mode is a global; it goes back to 0 for the other tests.
    memoryConsistencyMode = 0;
}

TEST_F(DataMovement, DirectionFlagLivesInTheTag)
{
    // run carries out one instruction, so only STD takes effect here; the CLD that clears bit 4
    // again comes from its own snippet.
    ASSERT_TRUE(run(kSnippet_stdThenCld));
    EXPECT_NE(in->tag & (1ull << 4), 0u);
    ASSERT_TRUE(run(kSnippet_cldOnly));
    EXPECT_EQ(in->tag & (1ull << 4), 0u);
}

TEST_F(DataMovement, CpuidAnswers)
{
    set(REG_EAX, 0);
    ASSERT_TRUE(run(kSnippet_cpuidInstruction));
    EXPECT_EQ(get(REG_EAX), 1u);
    char vendor[13] = {};
    // CPUID spreads the vendor string over EBX, EDX and ECX in that order, with the first
    // character in the low byte of each register.
    const uint32_t words[3] = {get(REG_EBX), get(REG_EDX), get(REG_ECX)};
    for (int i = 0; i < 12; ++i)
        vendor[i] = char(words[i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(memcmp(vendor, "heliart\0\0\0\0\0", 12), 0);
    // Leaves above 1, the extended one included, get the same answer as leaf 1. EBX starts at 9 to
    // show that it is really written.
    const uint32_t leaves[] = {1, 2, 0x80000000};
    for (uint32_t leaf : leaves) {
        set(REG_EAX, leaf);
        set(REG_EBX, 9);
        ASSERT_TRUE(run(kSnippet_cpuidInstruction));
        EXPECT_EQ(get(REG_EAX), 0x601u);
        EXPECT_EQ(get(REG_EBX), 0u);
        EXPECT_EQ(get(REG_ECX), 0u);
        EXPECT_EQ(get(REG_EDX), 0x83F1FFu);
        EXPECT_EQ(get(REG_EDX) & (1u << 25), 0u) << "no SSE";
    }
}

TEST_F(DataMovement, TimeStampMovesForward)
{
    ASSERT_TRUE(run(kSnippet_rdtscInstruction));
    // RDTSC returns the high half in EDX and the low half in EAX.
    uint64_t first = (uint64_t(get(REG_EDX)) << 32) | get(REG_EAX);
    ASSERT_TRUE(run(kSnippet_rdtscInstruction));
    uint64_t second = (uint64_t(get(REG_EDX)) << 32) | get(REG_EAX);
    // Equality is allowed, since two reads can fall on the same tick.
    EXPECT_GE(second, first);
    EXPECT_NE(first, 0u);
}

TEST_F(DataMovement, SegmentLoads)
{
    // Selector 0x2B is index 5 with privilege level 3, since 5 * 8 + 3 = 43.
    describeGdt(5, 0, 0xFFFFF, 1 | 16);
    // A thread-local slot: entry 12 is the kernel's code segment, which user mode cannot load.
    describeGdt(7, 0x5000, 0xFFF, 1);
    set(REG_EAX, 0x2B);
    ASSERT_TRUE(run(kSnippet_movDsFromEax));
    EXPECT_EQ(get(REG_DS), 0x2Bu);
    EXPECT_NE(in->tag & (1ull << 49), 0u) << "DS keeps its mark after a MOV";
    // Sets both bits by hand so that their clearing by the load of SS can be seen.
    in->tag |= (1ull << 48) | 1u;
    ASSERT_TRUE(run(kSnippet_movSsFromEax));
    EXPECT_EQ(in->tag & ((1ull << 48) | 1u), 0u);
    set(REG_EAX, 7 << 3 | 3);
    // 7 * 8 + 3 is 0x3B. Loading FS must also bring in the base from the descriptor, 0x5000.
    ASSERT_TRUE(run(kSnippet_movFsFromEax));
    EXPECT_EQ(get(REG_FS), 0x3Bu);
    EXPECT_EQ(get(REG_FS_BASE), 0x5000u);
}

TEST_F(DataMovement, MovToCsIsIllegalBeforeAnyWrite)
{
    set(REG_EAX, 0x2B);
    set(REG_CS, 0x23);
    // The tag is saved because a refused instruction has to leave the whole state as it was, not
    // just CS.
    uint64_t tagBefore = in->tag;
    EXPECT_FALSE(run(kSnippet_movToCs));
    EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL);
    EXPECT_EQ(raisedSignal.code, ILL_ILLOPN);
    EXPECT_EQ(raisedSignal.address, kCodeBase + kSnippet_movToCs);
    EXPECT_EQ(get(REG_CS), 0x23u);
    EXPECT_EQ(in->tag, tagBefore);
}

// Index 40 with privilege level 3 is selector 0x143. The signal gives no fault address, so the
// faulting instruction is found only through the saved state. The selector, the base with its
// marker 0x77 and the tag must all be unchanged.
TEST_F(DataMovement, SelectorPastTheGdtIsAGeneralProtectionFault)
{
    set(REG_EAX, (40 << 3) | 3);
    set(REG_DS, 0x2B);
    set(REG_DS_BASE, 0x77);
    uint64_t tagBefore = in->tag;
    EXPECT_FALSE(run(kSnippet_movDsFromEax));
    EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV);
    EXPECT_EQ(raisedSignal.code, 128);
    EXPECT_EQ(raisedSignal.address, 0u);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_movDsFromEax);
    EXPECT_EQ(get(REG_DS), 0x2Bu);
    EXPECT_EQ(get(REG_DS_BASE), 0x77u);
    EXPECT_EQ(in->tag, tagBefore);
}

TEST_F(DataMovement, AccessRightsAndVerification)
{
    // In the thread-area slots: contents 2 (code, bit 2), readable; a read-only data segment;
    // an execute-only code one. Linux sets the accessed bit (0x100) of each.
    describeGdt(6, 0, 0xFFFFF, 1 | 4 | 16);
    describeGdt(8, 0, 0xFFFFF, 1 | 8 | 16 | 64);
    describeGdt(7, 0, 0xFFFFF, 4 | 8);
    struct Case {
        uint32_t selector;
        uint32_t rights32;
        bool readable, writable;
    } cases[] = {
        // Code, readable, 32-bit, page granular: type bits 0xA00, P, DPL 3, S, D/B, G.
        {6 << 3, 0xC0FB00, true, false},
        // Read-only data, 32-bit, pages, AVL: no type bits, P, DPL 3, S, D/B, G, AVL.
        {8 << 3, 0xD0F100, true, false},
        // Execute-only code, 16-bit, byte granular.
        {7 << 3, 0x00F900, false, false},
    };
    for (const Case& c : cases) {
        set(REG_ECX, c.selector);
        set(REG_EAX, 0);
        // LAR, VERR and VERW report through ZF. Code is never writable, and execute-only code is
        // not readable either, so the third segment fails both checks and still has access rights
        // to return.
        ASSERT_TRUE(run(kSnippet_larEaxEcx));
        EXPECT_EQ(get(REG_ZF), 1u);
        EXPECT_EQ(get(REG_EAX), c.rights32) << std::hex << c.selector;
        ASSERT_TRUE(run(kSnippet_verrCx));
        EXPECT_EQ(get(REG_ZF), c.readable ? 1u : 0u) << c.selector;
        ASSERT_TRUE(run(kSnippet_verwCx));
        EXPECT_EQ(get(REG_ZF), c.writable ? 1u : 0u) << c.selector;
    }
    set(REG_ECX, 40 << 3);
    set(REG_EAX, 0x1234);
    set(REG_ZF, 1);
    // A selector past the table makes LAR clear ZF without a fault and leave EAX alone. ZF is set
    // to 1 beforehand so that the clearing shows.
    ASSERT_TRUE(run(kSnippet_larEaxEcx));
    EXPECT_EQ(get(REG_ZF), 0u);
    EXPECT_EQ(get(REG_EAX), 0x1234u);
}

// SGDT stores x86 Linux's stand-in for its table: limit 0, base 0xFFFE0000, little-endian.
TEST_F(DataMovement, StoreGdtWritesTheUserVisibleLimitAndBase)
{
    // SGDT stores six bytes, two of limit and four of base, so the last two must still be 0xAA.
    memset(data(kDataBase + 0x40), 0xAA, 8);
    set(REG_EAX, kDataBase + 0x40);
    ASSERT_TRUE(run(kSnippet_sgdtInstruction));
    const uint8_t expected[8] = {0, 0, 0, 0, 0xFE, 0xFF, 0xAA, 0xAA};
    EXPECT_EQ(memcmp(data(kDataBase + 0x40), expected, 8), 0);
}

// POP ES loads the selector and then raises the stack pointer, and settles whether ES's
// accesses are checked (a flat ES goes back to unchecked, the null selector is checked); a
// refused selector is #GP with the stack pointer and ES as they were.
TEST_F(DataMovement, PopSegmentLoadsTheSelectorOrFaultsBeforeTheStackMoves)
{
    describeGdt(5, 0, 0xFFFFF, 1 | 16);
    // Three stack slots of 4 bytes: the flat selector 0x2B, the null selector, and 0x143, whose
    // index is past the table.
    const uint8_t stack[12] = {0x2B, 0, 0, 0, 0, 0, 0, 0, 0x43, 0x01, 0, 0}; // (40 << 3) | 3
    memcpy(data(kDataBase + 0x80), stack, sizeof stack);
    set(REG_ESP, kDataBase + 0x80);
    set(REG_ES, 0);
    // The mark is set by hand so that the first POP ES has something to clear.
    in->tag |= kTagCheckedEs;
    ASSERT_TRUE(run(kSnippet_popEs));
    EXPECT_EQ(get(REG_ES), 0x2Bu);
    EXPECT_EQ(get(REG_ESP), kDataBase + 0x84);
    EXPECT_EQ(in->tag & kTagCheckedEs, 0u) << "flat again";
    ASSERT_TRUE(run(kSnippet_popEs));
    EXPECT_EQ(get(REG_ES), 0u);
    EXPECT_EQ(get(REG_ESP), kDataBase + 0x88);
    EXPECT_NE(in->tag & kTagCheckedEs, 0u) << "the null selector";
    EXPECT_FALSE(run(kSnippet_popEs));
    EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV);
    EXPECT_EQ(get(REG_ES), 0u);
    // The third pop faults, so ESP still points at the refused selector.
    EXPECT_EQ(get(REG_ESP), kDataBase + 0x88);
}

} // namespace

// LOOP, LOOPE and LOOPNE count ECX down without touching the flags, and jump back while it is
// not zero and their condition holds.
TEST_F(DataMovement, LoopsCountDownAndJumpWhileTheirConditionHolds)
{
    // The count is lowered before it is tested: 1 becomes 0 and falls through, while 0 wraps to
    // 0xFFFFFFFF and jumps. LOOPE also needs ZF set and LOOPNE needs it clear, but ECX goes down
    // even when that condition fails.
    struct Case {
        const char* what;
        uint32_t snippet;
        uint32_t ecx;
        uint32_t zf;
        uint32_t expectedEcx;
        bool jumps;
    } cases[] = {
        {"loop 3", kSnippet_loopBack, 3, 0, 2, true},
        {"loop 1", kSnippet_loopBack, 1, 1, 0, false},
        {"loop 0 wraps", kSnippet_loopBack, 0, 0, 0xFFFFFFFFu, true},
        {"loope, ZF set", kSnippet_loopeBack, 5, 1, 4, true},
        {"loope, ZF clear", kSnippet_loopeBack, 5, 0, 4, false},
        {"loopne, ZF clear", kSnippet_loopneBack, 5, 0, 4, true},
        {"loopne, ZF set", kSnippet_loopneBack, 5, 1, 4, false},
    };
    for (const Case& c : cases) {
        set(REG_ECX, c.ecx);
        set(REG_ZF, c.zf);
        ASSERT_TRUE(run(c.snippet)) << c.what;
        EXPECT_EQ(get(REG_ECX), c.expectedEcx) << c.what;
        EXPECT_EQ(get(REG_ZF), c.zf) << c.what << ": flags untouched";
        // The branch target is the snippet's own address, so pc is back there exactly when the
        // jump was taken.
        EXPECT_EQ(in->pc == kCodeBase + c.snippet, c.jumps) << c.what;
    }
}

TEST_F(DataMovement, TableLookupReadsTheByteAtEbxPlusAl)
{
    // The table runs downwards, so entry 5 holds 250 = 0xFA. Only AL is used as the index and only
    // AL is replaced; the 0x112233 above it takes part in neither.
    for (uint32_t i = 0; i < 256; ++i)
        data(kDataBase + 0x100)[i] = uint8_t(255 - i);
    set(REG_EBX, kDataBase + 0x100);
    set(REG_EAX, 0x11223305);
    ASSERT_TRUE(run(kSnippet_tableLookup));
    EXPECT_EQ(get(REG_EAX), 0x112233FAu);
    EXPECT_EQ(get(REG_EBX), kDataBase + 0x100);
}

// PUSHA stores the eight registers with the stack pointer as it was; POPA loads them back but
// the stack pointer, which ends eight slots up.
TEST_F(DataMovement, PushAllAndPopAllKeepTheOrderOfTheRegisters)
{
    const uint32_t top = kDataBase + 0x400;
    // In the order PUSHA stores them: EAX ends in the highest slot, at top - 4, and EDI in the
    // lowest, at top - 32.
    const RegisterID regs[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                REG_ESP, REG_EBP, REG_ESI, REG_EDI};
    // Each register gets its own pattern, from 0x11111111 for EAX to 0x88888888 for EDI, so that
    // swapped slots show. The pattern in ESP is replaced by top just after.
    for (int i = 0; i < 8; ++i)
        set(regs[i], 0x11111111u * uint32_t(i + 1));
    set(REG_ESP, top);
    ASSERT_TRUE(run(kSnippet_pushAll));
    EXPECT_EQ(get(REG_ESP), top - 32);
    for (int i = 0; i < 8; ++i) {
        uint32_t stored;
        // memcpy reads the slot in host order, so the swap below gives the subject's value on a
        // big-endian host.
        memcpy(&stored, data(top - 4 * uint32_t(i + 1)), 4);
        stored = __builtin_bswap32(stored); // the subject's memory is little-endian
        EXPECT_EQ(stored, i == 4 ? top : 0x11111111u * uint32_t(i + 1)) << "slot " << i;
    }
    // Zeroed so that the values found after POPA must have come from the stack. ESP is left out,
    // since it still has to point at the saved registers.
    for (int i = 0; i < 8; ++i)
        if (i != 4)
            set(regs[i], 0);
    ASSERT_TRUE(run(kSnippet_popAll));
    EXPECT_EQ(get(REG_ESP), top);
    for (int i = 0; i < 8; ++i) {
        if (i != 4) {
            EXPECT_EQ(get(regs[i]), 0x11111111u * uint32_t(i + 1)) << "register " << i;
        }
    }

    // The 16-bit forms move the low halves and leave the high ones alone.
    set(REG_ESP, top);
    set(REG_EAX, 0xAAAA1234);
    set(REG_EDI, 0xBBBB5678);
    ASSERT_TRUE(run(kSnippet_pushAll16));
    // Eight words of 2 bytes each.
    EXPECT_EQ(get(REG_ESP), top - 16);
    set(REG_EAX, 0xCCCC0000);
    set(REG_EDI, 0xDDDD0000);
    ASSERT_TRUE(run(kSnippet_popAll16));
    EXPECT_EQ(get(REG_ESP), top);
    // The high half is the one set between the two instructions and the low half is the one that
    // was pushed, so neither comes from a 32-bit pop.
    EXPECT_EQ(get(REG_EAX), 0xCCCC1234u);
    EXPECT_EQ(get(REG_EDI), 0xDDDD5678u);
}

// ENTER: the old frame pointer pushed, the frame pointer set to where it lies, the locals below;
// a nesting level copies the outer frame pointers and pushes the new frame's own.
TEST_F(DataMovement, EnterBuildsTheFrameOfItsLevel)
{
    const uint32_t top = kDataBase + 0x800;
    const uint32_t outerFrame = kDataBase + 0x900;
    set(REG_ESP, top);
    set(REG_EBP, outerFrame);
    ASSERT_TRUE(run(kSnippet_enterFlat));
    // The saved EBP lies at top - 4, where the new EBP points, with 8 bytes of locals below it.
    EXPECT_EQ(get(REG_EBP), top - 4);
    EXPECT_EQ(get(REG_ESP), top - 4 - 8);

    // The outer frame holds two frame pointers below its own slot.
    set(REG_ESP, top);
    set(REG_EBP, outerFrame);
    set(REG_EAX, 0);
    ASSERT_TRUE(run(kSnippet_enterNested));
    EXPECT_EQ(get(REG_EBP), top - 4);
    // 32 bytes in all: 4 for the old EBP, 8 for the copies read from below the outer frame's slot,
    // 4 for the new frame pointer and 16 for the locals.
    EXPECT_EQ(get(REG_ESP), top - 4 - 8 - 4 - 16) << "old EBP, two copies, the new frame, locals";
    // LEAVE undoes it.
    ASSERT_TRUE(run(kSnippet_leaveOnly));
    // LEAVE takes ESP from EBP, top - 4, and pops the old EBP there, so the copies and locals need
    // no separate clean-up. It relies on the frame that the nested ENTER has just built.
    EXPECT_EQ(get(REG_ESP), top);
    EXPECT_EQ(get(REG_EBP), outerFrame);
}
