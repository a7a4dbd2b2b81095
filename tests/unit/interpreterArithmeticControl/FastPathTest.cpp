// The fast path: which instructions it carries out, which it declines, the segments of its
// addresses and its block counting, with the general decode as the reference.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/BasicBlock.h"

#include <vector>

namespace {

constexpr uint64_t kTagSsMarked = 1ull << 48;
constexpr uint64_t kTagDsMarked = 1ull << 49;
constexpr uint32_t kSsBase = 0x100, kDsBase = 0x200;

class FastPath : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        X86_INTERPRETER_TURBO = true;
    }
    void TearDown() override
    {
        X86_INTERPRETER_TURBO = false;
        InterpreterTest::TearDown();
    }

    bool run(uint32_t offset) { return runOne(kCodeBase + offset); }

    void putWord(uint32_t address, uint32_t value)
    {
        for (unsigned b = 0; b < 4; ++b)
            data(address)[b] = uint8_t(value >> (8 * b));
    }

    uint32_t word(uint32_t address)
    {
        const uint8_t* p = data(address);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

struct AddressCase {
    const char* what;
    uint32_t snippet, length;
    uint32_t offset; // the operand's offset, before a segment base
    bool stackSegment;
};

// With SS and DS both marked non-standard and given different bases, the loaded word tells
// which segment the address went through.
TEST_F(FastPath, LoadsAddThePrescribedSegmentBase)
{
    const AddressCase cases[] = {
        {"[ESP+8]", kSnippet_movEaxEsp8, 4, kDataBase + 0x08, true},
        {"[EBP-4]", kSnippet_movEaxEbpMinus4, 3, kDataBase + 0x10, true},
        {"[ESI]", kSnippet_movEaxEsi, 2, kDataBase + 0x20, false},
        {"[disp32]", kSnippet_movEaxAbsolute, 6, kDataBase + 0x10, false},
        {"SIB without index, base 5", kSnippet_movEaxSibNoIndex, 7, kDataBase + 0x10, false},
        {"[EBX+ECX*4+8]", kSnippet_movEaxSibScaled, 4, kDataBase + 0x10, false},
    };
    for (bool turbo : {true, false}) {
        X86_INTERPRETER_TURBO = turbo;
        for (const AddressCase& c : cases) {
            set(REG_ESP, kDataBase);
            set(REG_EBP, kDataBase + 0x14);
            set(REG_ESI, kDataBase + 0x20);
            set(REG_EBX, kDataBase);
            set(REG_ECX, 2);
            set(REG_SS_BASE, kSsBase);
            set(REG_DS_BASE, kDsBase);
            putWord(c.offset + kSsBase, 0x55000000 | c.offset);
            putWord(c.offset + kDsBase, 0xDD000000 | c.offset);
            in->tag = kTagSsMarked | kTagDsMarked;
            in->fastPathLength = 0;
            ASSERT_TRUE(run(c.snippet)) << c.what;
            EXPECT_EQ(get(REG_EAX), (c.stackSegment ? 0x55000000 : 0xDD000000) | c.offset)
                << c.what << (turbo ? " fast" : " decoded");
            EXPECT_EQ(in->pc, kCodeBase + c.snippet + c.length) << c.what;
            if (turbo) {
                EXPECT_EQ(in->fastPathLength, c.length) << c.what << ": the fast path took it";
            }
        }
    }
}

// Outside memory-consistency mode 0 subject addresses are not host addresses: the fast path is
// not tried, and the general decode gives the same result.
TEST_F(FastPath, NotUsedOutsideConsistencyModeZero)
{
    memoryConsistencyMode = 3;
    set(REG_ESI, kDataBase + 0x20);
    putWord(kDataBase + 0x20, 0x600DF00D);
    in->fastPathLength = 0;
    ASSERT_TRUE(run(kSnippet_movEaxEsi));
    EXPECT_EQ(get(REG_EAX), 0x600DF00Du);
    EXPECT_EQ(in->fastPathLength, 0u);
    memoryConsistencyMode = 0;
}

TEST_F(FastPath, PrefixesAndSixteenBitCodeGoThroughTheGeneralDecode)
{
    const struct {
        const char* what;
        uint32_t snippet;
        uint64_t tag;
        uint32_t expected;
    } cases[] = {
        {"89 in 32-bit code", kSnippet_movEcxToEaxRegister, 0, 0x33334444},
        {"66 89 in 32-bit code", kSnippet_movWordPrefixed, 0, 0x11114444},
        {"89 in 16-bit code", kSnippet_movEcxToEaxRegister, kTagCode16, 0x11114444},
    };
    for (const auto& c : cases) {
        set(REG_EAX, 0x11112222);
        set(REG_ECX, 0x33334444);
        in->tag = c.tag;
        ASSERT_TRUE(run(c.snippet)) << c.what;
        EXPECT_EQ(get(REG_EAX), c.expected) << c.what;
    }
}

TEST_F(FastPath, StoreAndTest)
{
    set(REG_ESI, kDataBase + 0x40);
    set(REG_ECX, 0xA1B2C3D4);
    ASSERT_TRUE(run(kSnippet_storeEcxToEsi));
    EXPECT_EQ(word(kDataBase + 0x40), 0xA1B2C3D4u);
    EXPECT_EQ(in->fastPathLength, 2u);

    set(REG_EAX, 0x80);
    for (RegisterID f : {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF})
        set(f, 1);
    ASSERT_TRUE(run(kSnippet_testEaxEax));
    for (RegisterID f : {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF})
        EXPECT_EQ(get(f), 0u) << "flag slot " << int(f);
}

// The state a case starts from: distinct registers, a stack in the data area, marked words.
struct MachineState {
    uint32_t registers[8];
    uint32_t flags[6];
    uint32_t words[64];
    uint32_t pc;
};

// SP with a stack segment whose base brings it back into the data area.
constexpr uint64_t kTag16BitStack = kTagStack16 | kTagSsMarked;

struct FastCase {
    const char* what;
    uint32_t snippet, length;
    uint64_t tag = 0;
    uint32_t next = 0;         // from the snippet's start; 0: right after the instruction
    uint32_t flagBits = 0x2A;  // OF, SF, ZF, AF, PF, CF from bit 0 up: SF, AF and CF set
    uint32_t eax = 0x1111111;
    uint32_t target = 0;       // an absolute next address (a return, an indirect transfer)
    uint32_t declinedAt = 0;   // the fast path declines, having looked this far
};

class FastPathComparison : public FastPath {
protected:
    // Runs the case fast and through the general decode from the same state and compares
    // registers, the data area, the flags and the next address.
    void compare(const FastCase& c)
    {
        const RegisterID flags[6] = {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF};
        const RegisterID regs[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                    REG_ESP, REG_EBP, REG_ESI, REG_EDI};
        MachineState after[2];
        for (bool turbo : {true, false}) {
            X86_INTERPRETER_TURBO = turbo;
            for (unsigned r = 0; r < 8; ++r)
                set(regs[r], 0x1111111u * (r + 1));
            set(REG_EAX, c.eax);
            set(REG_ESP, kDataBase + 0x40);
            set(REG_EBX, kDataBase + 0x20);
            set(REG_ECX, 3);
            set(REG_SS_BASE, kDataBase & 0xFFFF0000u);
            set(REG_FS_BASE, 4);
            set(REG_GS_BASE, 8);
            for (unsigned f = 0; f < 6; ++f)
                set(flags[f], (c.flagBits >> f) & 1);
            for (unsigned w = 0; w < 64; ++w)
                putWord(kDataBase + 4 * w, 0xA5000000u | w);
            in->tag = c.tag;
            in->fastPathLength = 0;
            ASSERT_TRUE(run(c.snippet)) << c.what;
            MachineState& state = after[turbo ? 0 : 1];
            for (unsigned r = 0; r < 8; ++r)
                state.registers[r] = get(regs[r]);
            for (unsigned w = 0; w < 64; ++w)
                state.words[w] = word(kDataBase + 4 * w);
            for (unsigned f = 0; f < 6; ++f)
                state.flags[f] = get(flags[f]);
            state.pc = in->pc;
            if (turbo) {
                EXPECT_EQ(in->fastPathLength, c.declinedAt != 0 ? c.declinedAt : c.length)
                    << c.what << (c.declinedAt != 0 ? ": declined" : ": the fast path took it");
            }
        }
        for (unsigned r = 0; r < 8; ++r)
            EXPECT_EQ(after[0].registers[r], after[1].registers[r]) << c.what << ", register " << r;
        for (unsigned w = 0; w < 64; ++w)
            EXPECT_EQ(after[0].words[w], after[1].words[w]) << c.what << ", word " << w;
        for (unsigned f = 0; f < 6; ++f)
            EXPECT_EQ(after[0].flags[f], after[1].flags[f]) << c.what << ", flag " << f;
        EXPECT_EQ(after[0].pc, after[1].pc) << c.what;
        const uint32_t expected =
            c.target != 0 ? c.target : kCodeBase + c.snippet + (c.next != 0 ? c.next : c.length);
        EXPECT_EQ(after[0].pc, expected) << c.what;
    }
};

// Each first byte the fast path carries out (with its stack, SIB and absolute forms, PUSH and
// POP of ESP, a 16-bit stack, both directions of the ALU forms, zero, carry and overflow) ends
// in the state the general decode reaches, flags included.
TEST_F(FastPathComparison, EveryFormEndsAsTheGeneralDecodeEnds)
{
    const FastCase cases[] = {
        {"push %ebx", kSnippet_pushEbx, 1},
        {"push %esp", kSnippet_pushEsp, 1},
        {"push %ebx, 16-bit stack", kSnippet_pushEbx, 1, kTag16BitStack},
        {"pop %esi", kSnippet_popEsi, 1},
        {"pop %esp", kSnippet_popEsp, 1},
        {"pop %esi, 16-bit stack", kSnippet_popEsi, 1, kTag16BitStack},
        {"pop %esp, 16-bit stack", kSnippet_popEsp, 1, kTag16BitStack},
        {"mov $imm, %edi", kSnippet_movEdiImmediate, 5},
        {"C7 /0 to %ecx", kSnippet_movEcxImmediateModrm, 6},
        {"movl $imm, 8(%ebx,%ecx,4)", kSnippet_movImmediateToSibDisp8, 8},
        {"movl $imm, absolute", kSnippet_movImmediateToAbsolute, 10},
        {"lea -16(%ebx,%ecx,4)", kSnippet_leaSibScaled, 4},
        {"lea 0x1000(%ebp)", kSnippet_leaEbpDisp32, 6},
        {"lea absolute", kSnippet_leaAbsolute, 6},
        {"add %eax, 4(%ebx)", kSnippet_addEaxToMemory, 3},
        {"add 8(%ebx), %edx", kSnippet_addMemoryToEdx, 3},
        {"or %esi, %edi", kSnippet_orEsiToEdi, 2},
        {"and (%ebx,%ecx,4), %eax", kSnippet_andScaledToEax, 3},
        {"sub %ecx, 4(%esp)", kSnippet_subEcxFromStack, 4},
        {"sub %edx, %edx", kSnippet_subEdxEdx, 2},
        {"xor %eax, %eax", kSnippet_xorEaxEax, 2},
        {"xor 12(%ebx), %esi", kSnippet_xorMemoryToEsi, 3},
        {"cmp %esi, %ebx", kSnippet_cmpEsiWithEbx, 2},
        {"cmp 16(%ebx), %eax", kSnippet_cmpMemoryWithEax, 3},
        {"add $-1, %ecx", kSnippet_addMinusOneToEcx, 3},
        {"sub $16, %esp", kSnippet_subSixteenFromEsp, 3},
        {"cmpl $5, 8(%ebx)", kSnippet_cmpFiveWithMemory, 4},
        {"and $-16, %esp", kSnippet_andEspAligned, 3},
        {"add $0x7FFFFFFF, %ecx", kSnippet_addLargeToEcx, 6},
        {"xorl $imm, 20(%ebx)", kSnippet_xorImmediateToMemory, 7},
        {"jmp rel8", kSnippet_jmpShort, 2, 0, 3},
        {"jmp rel32", kSnippet_jmpNear, 5, 0, 6},
        {"jne rel32, taken", kSnippet_jneNear, 6, 0, 7},
        {"je rel32, not taken", kSnippet_jeNear, 6, 0, 6},
    };
    for (const FastCase& c : cases)
        compare(c);
}

// The returns, pushes of immediates and memory, the indirect calls and jumps, INC and DEC, the
// byte ALU forms with AH to BH, the accumulator and group 1 immediates, ADC and SBB with either
// carry, TEST, the shifts at counts 0, 1, 31 and one above 32, MOVZX and MOVSX, CMOVcc, SETcc,
// the offset moves and segment prefixes (FS and GS bases, SS marked, LEA ignoring the prefix,
// a hint in front of Jcc).
TEST_F(FastPathComparison, LaterFormsEndAsTheGeneralDecodeEnds)
{
    constexpr uint32_t kNoFlags = 0, kZero = 0x04, kCarryOnly = 0x20, kAll = 0x3F;
    const FastCase cases[] = {
        {"ret", kSnippet_fastRet, 1, 0, 0, 0x2A, 0x1111111, 0xA5000010},
        {"ret, 16-bit stack", kSnippet_fastRet, 1, kTag16BitStack, 0, 0x2A, 0x1111111, 0xA5000010},
        {"push $-5", kSnippet_fastPushByte, 2},
        {"push $imm32", kSnippet_fastPushWord, 5},
        {"push $-5, 16-bit stack", kSnippet_fastPushByte, 2, kTag16BitStack},
        {"pushl 8(%ebx)", kSnippet_fastPushMemory, 3},
        {"pushl 4(%esp)", kSnippet_fastPushStackMemory, 4},
        {"call *%eax", kSnippet_fastCallRegister, 2, 0, 0, 0x2A, 0x30001234, 0x30001234},
        {"call *8(%ebx)", kSnippet_fastCallMemory, 3, 0, 0, 0x2A, 0x1111111, 0xA500000A},
        {"jmp *%esi", kSnippet_fastJumpRegister, 2, 0, 0, 0x2A, 0x1111111, 0x7777777},
        {"jmp *4(%ebx)", kSnippet_fastJumpMemory, 3, 0, 0, 0x2A, 0x1111111, 0xA5000009},
        {"incl 4(%ebx)", kSnippet_fastIncrementMemory, 3},
        {"FF /1 %edi", kSnippet_fastDecrementModrm, 2, 0, 0, kNoFlags},
        {"inc %eax to overflow, CF kept", kSnippet_fastIncrementEax, 1, 0, 0, kCarryOnly, 0x7FFFFFFF},
        {"inc %eax to zero", kSnippet_fastIncrementEax, 1, 0, 0, kNoFlags, 0xFFFFFFFF},
        {"dec %eax from zero", kSnippet_fastDecrementEax, 1, 0, 0, kNoFlags, 0},
        {"dec %eax from 0x80000000", kSnippet_fastDecrementEax, 1, 0, 0, kAll, 0x80000000},
        {"add %al, 1(%ebx)", kSnippet_fastAddByteToMemory, 3, 0, 0, 0x2A, 0x5B},
        {"cmp %dl, %ah", kSnippet_fastCompareBytes, 2, 0, 0, 0x2A, 0x3400},
        {"sub 2(%ebx), %ch", kSnippet_fastSubtractByteFromCh, 3},
        {"xor %bh, %bh", kSnippet_fastXorBh, 2},
        {"or %cl, %dh", kSnippet_fastOrClToDh, 2},
        {"and 3(%ebx), %al", kSnippet_fastAndByteToAl, 3, 0, 0, 0x2A, 0xFF},
        {"test %al, %ah", kSnippet_fastTestAlAh, 2, 0, 0, 0x2A, 0x8080},
        {"test %cl, 1(%ebx)", kSnippet_fastTestByteMemory, 3},
        {"mov %dh, 5(%ebx)", kSnippet_fastStoreDh, 3},
        {"mov 6(%ebx), %bh", kSnippet_fastLoadBh, 3},
        {"mov %ah, %cl", kSnippet_fastMoveAhToCl, 2, 0, 0, 0x2A, 0xBEEF},
        {"movb $0x80, 7(%ebx)", kSnippet_fastMoveByteImmediate, 4},
        {"C6 /0 to %ah", kSnippet_fastMoveByteImmediateToAh, 3},
        {"cmp $0x11, %al", kSnippet_fastCompareAlImmediate, 2},
        {"cmpb $0x7f, 2(%ebx)", kSnippet_fastCompareByteMemory, 4},
        {"add $0xf0, %dh", kSnippet_fastAddByteToDh, 3},
        {"sub $1, %ah from 0", kSnippet_fastSubtractOneFromAh, 3, 0, 0, 0x2A, 0x00FF},
        {"add $0x7fffffff, %eax", kSnippet_fastAddToEax, 5, 0, 0, 0x2A, 1},
        {"and $0xff00, %eax", kSnippet_fastAndEax, 5},
        {"cmp $0x1111111, %eax", kSnippet_fastCompareEax, 5},
        {"adc %ecx, %edx, CF set", kSnippet_fastAdcEcxToEdx, 2},
        {"adc %ecx, %edx, CF clear", kSnippet_fastAdcEcxToEdx, 2, 0, 0, kNoFlags},
        {"sbb %eax, %eax, CF set", kSnippet_fastSbbEaxEax, 2},
        {"sbb %eax, %eax, CF clear", kSnippet_fastSbbEaxEax, 2, 0, 0, kZero},
        {"sbb 4(%ebx), %esi", kSnippet_fastSbbMemoryFromEsi, 3},
        {"adc $0, %edi at the wrap", kSnippet_fastAdcZeroToEdi, 3},
        {"sbbl $-1, 8(%ebx)", kSnippet_fastSbbMinusOneFromMemory, 4},
        {"sbbl $-1, 8(%ebx), CF clear", kSnippet_fastSbbMinusOneFromMemory, 4, 0, 0, kNoFlags},
        {"test $0x80, %al", kSnippet_fastTestAlImmediate, 2, 0, 0, 0x2A, 0x80},
        {"test $0x1000000, %eax", kSnippet_fastTestEaxImmediate, 5},
        {"testb $1, 1(%ebx)", kSnippet_fastTestByteImmediateMemory, 4},
        {"testl $0xa5000000, 8(%ebx)", kSnippet_fastTestWordImmediateMemory, 7},
        {"test $imm, %edx", kSnippet_fastTestEdxImmediate, 6},
        {"shl $4, %eax", kSnippet_fastShiftLeftFour, 3, 0, 0, 0x2A, 0x18000001},
        {"shr %edx", kSnippet_fastShiftRightOne, 2},
        {"sar %cl, %esi", kSnippet_fastShiftArithmeticCl, 2},
        {"sar %eax, AF set", kSnippet_fastShiftArithmeticOne, 2, 0, 0, kAll, 0x80000001},
        {"shll $0, 4(%ebx)", kSnippet_fastShiftMemoryZero, 4, 0, 0, kAll},
        {"shrl $31, 8(%ebx)", kSnippet_fastShiftMemoryRight31, 4},
        {"shl %ecx", kSnippet_fastShiftLeftOne, 2},
        {"sar $33, %edi", kSnippet_fastShiftArithmetic33, 3},
        {"movzbl %ah, %ecx", kSnippet_fastZeroExtendAh, 3, 0, 0, 0x2A, 0x9A00},
        {"movzwl 2(%ebx), %eax", kSnippet_fastZeroExtendWordMemory, 4},
        {"movsbl 3(%ebx), %edx", kSnippet_fastSignExtendByteMemory, 4},
        {"movswl %dx, %esi", kSnippet_fastSignExtendDx, 3},
        {"cmove, ZF set", kSnippet_fastCmoveEcx, 3, 0, 0, kZero},
        {"cmove, ZF clear", kSnippet_fastCmoveEcx, 3},
        {"cmovl %esi, %edi", kSnippet_fastCmovlEsi, 3},
        {"setne %al", kSnippet_fastSetneAl, 3},
        {"setb 5(%ebx)", kSnippet_fastSetbMemory, 4},
        {"setg %bh, taken", kSnippet_fastSetgBh, 3, 0, 0, kNoFlags},
        {"setg %bh, not taken", kSnippet_fastSetgBh, 3},
        {"nop", kSnippet_fastNop, 1},
        {"mov offset, %eax", kSnippet_fastLoadEaxOffset, 5},
        {"mov offset, %al", kSnippet_fastLoadAlOffset, 5},
        {"mov %al, offset", kSnippet_fastStoreAlOffset, 5},
        {"mov %eax, offset", kSnippet_fastStoreEaxOffset, 5},
        {"mov %gs:(%ebx), %eax", kSnippet_fastLoadGsMemory, 3},
        {"mov %gs:offset, %eax", kSnippet_fastLoadGsOffset, 6},
        {"mov %eax, %gs:offset", kSnippet_fastStoreGsOffset, 6},
        {"add %fs:4(%ebx), %ecx", kSnippet_fastAddFsMemory, 4},
        {"call *%gs:8(%ebx)", kSnippet_fastCallGsMemory, 4, 0, 0, 0x2A, 0x1111111, 0xA500000C},
        {"pushl %fs:4(%ebx)", kSnippet_fastPushFsMemory, 4},
        {"lea %gs:4(%ebx), %eax", kSnippet_fastLoadAddressGs, 4},
        {"mov %ss:disp(%ebx), %eax, SS marked", kSnippet_fastLoadSsMemory, 7, kTagSsMarked},
        {"movzbl %gs:1(%ebx), %eax", kSnippet_fastZeroExtendGsByte, 5},
        {"ds jne, taken", kSnippet_fastHintedJne, 3, 0, 4},
        {"ds jne, not taken", kSnippet_fastHintedJne, 3, 0, 0, kZero},
        // Declined: the general decode runs them.
        {"adc $1, %al", kSnippet_fastAdcAlImmediate, 2, 0, 0, 0x2A, 0x1111111, 0, 1},
        {"imul %ecx, %eax", kSnippet_fastImulEcx, 3, 0, 0, 0x2A, 0x1111111, 0, 1},
        {"cmove 4(%ebx), %eax", kSnippet_fastCmoveMemory, 4, 0, 0, kZero, 0x1111111, 0, 1},
        {"negl %gs:4(%ebx)", kSnippet_fastNegGsMemory, 4, 0, 0, 0x2A, 0x1111111, 0, 2},
        {"push $-5 in 16-bit code", kSnippet_fastPushByte, 2, kTagCode16, 0, 0x2A, 0x1111111,
         0, 1},
    };
    for (const FastCase& c : cases)
        compare(c);
}

// Forms the fast path leaves to the general decode: LEA of a register (#UD there), C7 with
// another ModRM register field and 16-bit code.
TEST_F(FastPath, UndefinedAndSixteenBitFormsAreDeclined)
{
    in->fastPathLength = 0;
    in->tag = kTagCode16;
    set(REG_ESP, kDataBase + 0x40);
    ASSERT_TRUE(run(kSnippet_pushEbx));
    EXPECT_EQ(in->fastPathLength, 1u) << "declined before reading past the opcode";
    EXPECT_EQ(get(REG_ESP), kDataBase + 0x3E) << "a 16-bit push";
    in->tag = 0;
    for (uint8_t modrm : {uint8_t(0xC0), uint8_t(0xC8)}) {
        data(kCodeBase + kSnippet_scratchOpcode)[0] = modrm == 0xC0 ? 0x8D : 0xC7;
        data(kCodeBase + kSnippet_scratchOpcode)[1] = modrm;
        in->fastPathLength = 0;
        run(kSnippet_scratchOpcode);
        EXPECT_EQ(in->fastPathLength, 1u) << "modrm " << int(modrm);
    }
}

TEST_F(FastPath, LoopBackJumpStopsForTranslationAtTheLoopStart)
{
    for (bool turbo : {true, false}) {
        X86_INTERPRETER_TURBO = turbo;
        GenericSubjectInterpreter::resetExecutionCounts();
        set(REG_ECX, 100);
        uint64_t tag = 0;
        BasicBlock* stop = nullptr;
        ASSERT_TRUE(interpret(kCodeBase + kSnippet_loopDownEcx, &tag, &stop));
        EXPECT_EQ(in->status, uint32_t(INTERPRETER_THRESHOLD_REACHED));
        EXPECT_EQ(subjectAddressOf(stop), kCodeBase + kSnippet_loopDownEcx);
        // Entry makes the count 0, ten jumps raise it to the threshold, the eleventh stops.
        EXPECT_EQ(get(REG_ECX), 100u - 11u) << (turbo ? "fast" : "decoded");
    }
}

TEST_F(FastPath, NotTakenJumpCountsTheNextInstruction)
{
    set(REG_ZF, 1);
    for (int entry = 0; entry < 2; ++entry) {
        ASSERT_TRUE(run(kSnippet_jneNotTaken));
        EXPECT_EQ(in->pc, kCodeBase + kSnippet_afterJne);
        EXPECT_EQ(in->fastPathLength, 2u);
    }
    EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(kCodeBase + kSnippet_afterJne), 1u);
}

TEST_F(FastPath, CallPushesTheNextAddress)
{
    set(REG_ESP, kDataBase + 0x100);
    ASSERT_TRUE(run(kSnippet_callRel32));
    EXPECT_EQ(in->fastPathLength, 5u);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_callRel32 + 6);
    EXPECT_EQ(get(REG_ESP), kDataBase + 0xFC);
    EXPECT_EQ(word(kDataBase + 0xFC), kCodeBase + kSnippet_callRel32 + 5);

    // 16-bit code: a 16-bit displacement and a 16-bit push; the fast path does not decline.
    set(REG_ESP, kDataBase + 0x100);
    putWord(kDataBase + 0xFC, 0xEEEEEEEE);
    in->tag = kTagCode16;
    ASSERT_TRUE(run(kSnippet_callRel16));
    EXPECT_EQ(in->fastPathLength, 3u);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_callRel16 + 3 + 4);
    EXPECT_EQ(get(REG_ESP), kDataBase + 0xFE);
    EXPECT_EQ(word(kDataBase + 0xFC), 0xEEEEu | ((kCodeBase + kSnippet_callRel16 + 3) & 0xFFFF) << 16);
}

} // namespace

namespace {

TEST(FastPathTable, HoldsTheCommonestFirstBytes)
{
    std::vector<unsigned> filled;
    for (unsigned b = 0; b < 256; ++b)
        if (X86Interpreter::fastPathTable[b] != nullptr)
            filled.push_back(b);
    std::vector<unsigned> expected;
    const unsigned ranges[][2] = {
        {0x00, 0x05}, {0x08, 0x0D}, {0x0F, 0x15}, {0x18, 0x1D}, {0x20, 0x26}, {0x28, 0x2E},
        {0x30, 0x36}, {0x38, 0x3E}, {0x40, 0x5F}, {0x64, 0x65}, {0x68, 0x68}, {0x6A, 0x6A},
        {0x70, 0x81}, {0x83, 0x85}, {0x88, 0x8B}, {0x8D, 0x8D}, {0x90, 0x90}, {0xA0, 0xA3},
        {0xA8, 0xA9}, {0xB8, 0xBF}, {0xC1, 0xC1}, {0xC3, 0xC3}, {0xC6, 0xC7}, {0xD1, 0xD1},
        {0xD3, 0xD3}, {0xE8, 0xE9}, {0xEB, 0xEB}, {0xF6, 0xF7}, {0xFF, 0xFF}};
    for (const auto& range : ranges)
        for (unsigned b = range[0]; b <= range[1]; ++b)
            expected.push_back(b);
    EXPECT_EQ(filled, expected);
}

} // namespace
