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

// A GS override adds GS's base to every form, EBP's and the absolute one included.
TEST_F(FastPath, GsLoadsAddTheGsBase)
{
    const struct {
        const char* what;
        uint32_t snippet, length;
        RegisterID destination;
        uint32_t offset, gsBase;
    } cases[] = {
        {"mov %gs:0x10, %eax", kSnippet_gsAbsoluteToEax, 6, REG_EAX, 0x10, kDataBase},
        {"mov %gs:4(%ebx), %ecx", kSnippet_gsBasedToEcx, 4, REG_ECX, kDataBase + 4, 0x100},
        {"mov %gs:8(%ebp), %edx", kSnippet_gsStackBasedToEdx, 4, REG_EDX, kDataBase + 0x18, 0x100},
    };
    for (bool turbo : {true, false}) {
        X86_INTERPRETER_TURBO = turbo;
        for (const auto& c : cases) {
            set(REG_EBX, kDataBase);
            set(REG_EBP, kDataBase + 0x10);
            set(REG_GS_BASE, c.gsBase);
            if (c.offset >= kDataBase)
                putWord(c.offset, 0xDD000000u); // read if the base were left out
            putWord(c.offset + c.gsBase, 0x65000000u | (c.offset & 0xFFFF));
            in->tag = 0;
            in->fastPathLength = 0;
            ASSERT_TRUE(run(c.snippet)) << c.what;
            EXPECT_EQ(get(c.destination), 0x65000000u | (c.offset & 0xFFFF))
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
    uint64_t tag;
    uint32_t next = 0; // from the snippet's start; 0: right after the instruction
    bool indirect = false; // the target comes from a register or memory
    bool carryClear = false; // CF starts clear (set otherwise)
    uint32_t esp = kDataBase + 0x40;
    uint32_t ssBase = kDataBase & 0xFFFF0000u;
};

// An SS base that puts SP 0xFFFC at the 64th data word: a push at SP 0 that wraps lands there,
// one that does not wrap lands below the subject window.
constexpr uint32_t kSsBaseBelowData = kDataBase + 0x100 - 0x10000;

// Each first byte the fast path carries out (with its stack, SIB and absolute forms, PUSH and
// POP of ESP, a 16-bit stack whose SP wraps or not, byte and word sources of MOVZX, both
// directions of the ALU forms, zero, carry and overflow) ends in the state the general decode
// reaches, flags included.
TEST_F(FastPath, EveryFormEndsAsTheGeneralDecodeEnds)
{
    const FastCase cases[] = {
        {"push %ebx", kSnippet_pushEbx, 1, 0},
        {"push %esp", kSnippet_pushEsp, 1, 0},
        {"push %ebx, 16-bit stack", kSnippet_pushEbx, 1, kTag16BitStack},
        {"pop %esi", kSnippet_popEsi, 1, 0},
        {"pop %esp", kSnippet_popEsp, 1, 0},
        {"pop %esi, 16-bit stack", kSnippet_popEsi, 1, kTag16BitStack},
        {"pop %esp, 16-bit stack", kSnippet_popEsp, 1, kTag16BitStack},
        {"push %ebx, 16-bit stack, SP 0", kSnippet_pushEbx, 1, kTag16BitStack, 0, false, false, 0xABCD0000u,
         kSsBaseBelowData},
        {"pop %esi, 16-bit stack, SP 0xFFFC", kSnippet_popEsi, 1, kTag16BitStack, 0, false, false, 0xABCDFFFCu,
         kSsBaseBelowData},
        {"call rel32, 16-bit stack, SP 0", kSnippet_callRel32, 5, kTag16BitStack, 6, false, false, 0x12340000u,
         kSsBaseBelowData},
        {"push $-3", kSnippet_pushByte, 2, 0},
        {"movzbl %bh, %edx", kSnippet_movzxHighByte, 3, 0},
        {"movzbl 5(%ebx), %esi", kSnippet_movzxByteMemory, 4, 0},
        {"movzwl %di, %eax", kSnippet_movzxWordRegister, 3, 0},
        {"movzwl (%ebx,%ecx,4), %edi", kSnippet_movzxWordScaled, 4, 0},
        {"mov $imm, %edi", kSnippet_movEdiImmediate, 5, 0},
        {"C7 /0 to %ecx", kSnippet_movEcxImmediateModrm, 6, 0},
        {"movl $imm, 8(%ebx,%ecx,4)", kSnippet_movImmediateToSibDisp8, 8, 0},
        {"movl $imm, absolute", kSnippet_movImmediateToAbsolute, 10, 0},
        {"lea -16(%ebx,%ecx,4)", kSnippet_leaSibScaled, 4, 0},
        {"lea 0x1000(%ebp)", kSnippet_leaEbpDisp32, 6, 0},
        {"lea absolute", kSnippet_leaAbsolute, 6, 0},
        {"add %eax, 4(%ebx)", kSnippet_addEaxToMemory, 3, 0},
        {"add 8(%ebx), %edx", kSnippet_addMemoryToEdx, 3, 0},
        {"or %esi, %edi", kSnippet_orEsiToEdi, 2, 0},
        {"and (%ebx,%ecx,4), %eax", kSnippet_andScaledToEax, 3, 0},
        {"sub %ecx, 4(%esp)", kSnippet_subEcxFromStack, 4, 0},
        {"sub %edx, %edx", kSnippet_subEdxEdx, 2, 0},
        {"xor %eax, %eax", kSnippet_xorEaxEax, 2, 0},
        {"xor 12(%ebx), %esi", kSnippet_xorMemoryToEsi, 3, 0},
        {"cmp %esi, %ebx", kSnippet_cmpEsiWithEbx, 2, 0},
        {"cmp 16(%ebx), %eax", kSnippet_cmpMemoryWithEax, 3, 0},
        {"add $-1, %ecx", kSnippet_addMinusOneToEcx, 3, 0},
        {"sub $16, %esp", kSnippet_subSixteenFromEsp, 3, 0},
        {"cmpl $5, 8(%ebx)", kSnippet_cmpFiveWithMemory, 4, 0},
        {"and $-16, %esp", kSnippet_andEspAligned, 3, 0},
        {"add $0x7FFFFFFF, %ecx", kSnippet_addLargeToEcx, 6, 0},
        {"xorl $imm, 20(%ebx)", kSnippet_xorImmediateToMemory, 7, 0},
        {"jmp rel8", kSnippet_jmpShort, 2, 0, 3},
        {"jmp rel32", kSnippet_jmpNear, 5, 0, 6},
        {"jne rel32, taken", kSnippet_jneNear, 6, 0, 7},
        {"je rel32, not taken", kSnippet_jeNear, 6, 0, 6},
        // Bytes (AH to BH among them), accumulators, group 1 of a byte and TEST forms.
        {"addb %dl, 3(%ebx)", kSnippet_addbToMemory, 3, 0},
        {"orb 5(%ebx), %dh", kSnippet_orbMemoryToDh, 3, 0},
        {"cmpb %ah, %cl", kSnippet_cmpbAhWithCl, 2, 0},
        {"subb 4(%ebx), %bh", kSnippet_subbMemoryFromBh, 3, 0},
        {"xorb %cl, %cl", kSnippet_xorbClCl, 2, 0},
        {"andb $0x0F, %al", kSnippet_andbAl, 2, 0},
        {"cmpl $0x80000000, %eax", kSnippet_cmplEax, 5, 0},
        {"addl $0x7FFFFFFF, %eax", kSnippet_addlEax, 5, 0},
        {"andb $0xF0, 7(%ebx)", kSnippet_andbMemoryImmediate, 4, 0},
        {"cmpb $0x7F, %dl", kSnippet_cmpbDlImmediate, 3, 0},
        {"subb $0x40, %ah", kSnippet_subbAhImmediate, 3, 0},
        {"testb %cl, 2(%ebx)", kSnippet_testbClMemory, 3, 0},
        {"testb $0x10, %ah", kSnippet_testbAhImmediate, 3, 0},
        {"testl $0x100, 8(%ebx)", kSnippet_testlMemoryImmediate, 7, 0},
        {"testb $1, %al", kSnippet_testbAl, 2, 0},
        {"testl $-1, %eax", kSnippet_testlEax, 5, 0},
        {"movb %dh, 9(%ebx)", kSnippet_movbDhToMemory, 3, 0},
        {"movb 6(%ebx), %ch", kSnippet_movbMemoryToCh, 3, 0},
        {"movb %bl, %ah", kSnippet_movbBlToAh, 2, 0},
        {"movb $0x5A, 1(%ebx,%ecx,4)", kSnippet_movbImmediateScaled, 5, 0},
        // Shifts and rotates: counts 0, 1, 31 and 33 (masked to 1), register and memory.
        {"shll $5, %eax", kSnippet_shllFiveEax, 3, 0},
        {"shrl 4(%ebx)", kSnippet_shrlMemory, 3, 0},
        {"sarl 12(%ebx)", kSnippet_sarlMemory, 3, 0},
        {"sarl $31, %edx", kSnippet_sarlEdx, 3, 0},
        {"roll $8, %esi", kSnippet_rollEsi, 3, 0},
        {"rorl %edi", kSnippet_rorlEdi, 2, 0},
        {"shll $0, %ecx", kSnippet_shllZeroEcx, 3, 0},
        {"shll $33, %eax", kSnippet_shllWrappedEax, 3, 0},
        // INC and DEC (CF kept), PUSH, CALL and JMP through a register or memory.
        {"incl %eax", kSnippet_inclEax, 1, 0},
        {"decl %esi", kSnippet_declEsi, 1, 0},
        {"incl 4(%ebx)", kSnippet_inclMemory, 3, 0},
        {"decl 16(%ebx)", kSnippet_declMemory, 3, 0},
        {"pushl 8(%ebx)", kSnippet_pushlMemory, 3, 0},
        {"pushl 4(%esp)", kSnippet_pushlStack, 4, 0},
        {"call *%esi", kSnippet_callEsi, 2, 0, 0, true},
        {"call *8(%ebx)", kSnippet_callMemory, 3, 0, 0, true},
        {"jmp *12(%ebx)", kSnippet_jmpMemory, 3, 0, 0, true},
        // Two-byte forms: a condition that holds and one that does not.
        {"cmovne %ecx, %eax", kSnippet_cmovneEcxToEax, 3, 0},
        {"cmove 4(%ebx), %edx", kSnippet_cmoveMemoryToEdx, 4, 0},
        {"setne %bh", kSnippet_setneBh, 3, 0},
        {"setb 3(%ebx)", kSnippet_setbMemory, 4, 0},
        {"seto %al", kSnippet_setoAl, 3, 0},
        {"movsbl %ah, %ecx", kSnippet_movsblAhToEcx, 3, 0},
        {"movswl 6(%ebx), %edx", kSnippet_movswlMemoryToEdx, 4, 0},
        {"movsbl 7(%ebx), %esi", kSnippet_movsblMemoryToEsi, 4, 0},
        // ADC and SBB of words with CF set and clear, NOP, PUSH of a word, XCHG.
        {"adcl %ecx, 4(%ebx)", kSnippet_adclEcxToMemory, 3, 0},
        {"adcl %ecx, 4(%ebx), CF clear", kSnippet_adclEcxToMemory, 3, 0, 0, false, true},
        {"sbbl 8(%ebx), %edx", kSnippet_sbblMemoryFromEdx, 3, 0},
        {"sbbl %esi, %esi", kSnippet_sbblEsiEsi, 2, 0},
        {"sbbl %esi, %esi, CF clear", kSnippet_sbblEsiEsi, 2, 0, 0, false, true},
        {"adcl $-1, %eax", kSnippet_adclMinusOneEax, 3, 0},
        {"sbbl $0x12345678, 12(%ebx)", kSnippet_sbblImmediateMemory, 7, 0},
        {"adcl $0x7FFFFFFF, %eax, CF clear", kSnippet_adclImmediateEax, 5, 0, 0, false, true},
        {"nop", kSnippet_nopAlone, 1, 0},
        {"pushl $0x12345678", kSnippet_pushlImmediate, 5, 0},
        {"xchgl %ecx, %edx", kSnippet_xchgEcxEdx, 2, 0},
        {"xchgl %eax, %esi", kSnippet_xchgEaxEsi, 1, 0},
    };
    const RegisterID flags[6] = {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF};
    const RegisterID regs[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                REG_ESP, REG_EBP, REG_ESI, REG_EDI};
    for (const FastCase& c : cases) {
        MachineState after[2];
        for (bool turbo : {true, false}) {
            X86_INTERPRETER_TURBO = turbo;
            for (unsigned r = 0; r < 8; ++r)
                set(regs[r], 0x1111111u * (r + 1));
            set(REG_ESP, c.esp);
            set(REG_EBX, kDataBase + 0x20);
            set(REG_ECX, 3);
            set(REG_SS_BASE, c.ssBase);
            for (unsigned f = 0; f < 6; ++f)
                set(flags[f], f & 1);
            if (c.carryClear)
                set(REG_CF, 0);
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
                EXPECT_EQ(in->fastPathLength, c.length) << c.what << ": the fast path took it";
            }
        }
        for (unsigned r = 0; r < 8; ++r)
            EXPECT_EQ(after[0].registers[r], after[1].registers[r]) << c.what << ", register " << r;
        for (unsigned w = 0; w < 64; ++w)
            EXPECT_EQ(after[0].words[w], after[1].words[w]) << c.what << ", word " << w;
        for (unsigned f = 0; f < 6; ++f)
            EXPECT_EQ(after[0].flags[f], after[1].flags[f]) << c.what << ", flag " << f;
        EXPECT_EQ(after[0].pc, after[1].pc) << c.what;
        if (!c.indirect) {
            EXPECT_EQ(after[0].pc, kCodeBase + c.snippet + (c.next != 0 ? c.next : c.length))
                << c.what;
        }
    }
}

// Forms the fast path leaves to the general decode: LEA of a register (#UD there), C7 with
// another ModRM register field, ADC and SBB of bytes, two-byte opcodes it does not carry out,
// and 16-bit code.
TEST_F(FastPath, UndefinedAndSixteenBitFormsAreDeclined)
{
    in->fastPathLength = 0;
    in->tag = kTagCode16;
    set(REG_ESP, kDataBase + 0x40);
    ASSERT_TRUE(run(kSnippet_pushEbx));
    EXPECT_EQ(in->fastPathLength, 1u) << "declined before reading past the opcode";
    EXPECT_EQ(get(REG_ESP), kDataBase + 0x3E) << "a 16-bit push";
    in->tag = 0;
    set(REG_EAX, 9);
    set(REG_ECX, 0x1234);
    in->fastPathLength = 0;
    ASSERT_TRUE(run(kSnippet_imulEcxToEax));
    EXPECT_EQ(in->fastPathLength, 1u) << "0F AF";
    EXPECT_EQ(get(REG_EAX), 9u * 0x1234u);
    // ADC of a byte, RCL, NEG, a far indirect call, SAL's alias (/6) and XCHG with memory
    // (locked whatever its prefixes).
    set(REG_EBX, kDataBase + 0x20);
    for (uint32_t snippet : {kSnippet_adcbMemoryImmediate, kSnippet_rcllEax, kSnippet_neglEax,
                             kSnippet_farCallMemory, kSnippet_salAliasEax,
                             kSnippet_xchgEaxMemory}) {
        in->fastPathLength = 0;
        run(snippet);
        EXPECT_EQ(in->fastPathLength, 1u) << "snippet at " << snippet;
    }
    // PUSH and CALL through memory on a 16-bit stack (SP wraps).
    set(REG_SS_BASE, kDataBase & 0xFFFF0000u);
    for (uint32_t snippet : {kSnippet_pushlMemory, kSnippet_callMemory}) {
        set(REG_ESP, (kDataBase + 0x40) & 0xFFFF);
        in->tag = kTag16BitStack;
        in->fastPathLength = 0;
        run(snippet);
        EXPECT_EQ(in->fastPathLength, 1u) << "16-bit stack, snippet at " << snippet;
    }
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
    for (unsigned op = 0; op < 8; ++op) {
        // ADC and SBB of bytes decline.
        for (unsigned b = op << 3; b <= (op << 3 | 5); ++b)
            if (!((op == 2 || op == 3) && (b & 1) == 0))
                expected.push_back(b);
        if (op == 1)
            expected.push_back(0x0F);
    }
    for (unsigned b = 0x40; b <= 0x5F; ++b)
        expected.push_back(b);
    for (unsigned b : {0x65u, 0x68u, 0x6Au})
        expected.push_back(b);
    for (unsigned b = 0x70; b <= 0x7F; ++b)
        expected.push_back(b);
    for (unsigned b : {0x80u, 0x81u, 0x83u, 0x84u, 0x85u, 0x87u, 0x88u, 0x89u, 0x8Au, 0x8Bu,
                       0x8Du})
        expected.push_back(b);
    for (unsigned b = 0x90; b <= 0x97; ++b)
        expected.push_back(b);
    for (unsigned b : {0xA8u, 0xA9u})
        expected.push_back(b);
    for (unsigned b = 0xB8; b <= 0xBF; ++b)
        expected.push_back(b);
    for (unsigned b : {0xC1u, 0xC3u, 0xC6u, 0xC7u, 0xD1u, 0xE8u, 0xE9u, 0xEBu, 0xF6u, 0xF7u,
                       0xFFu})
        expected.push_back(b);
    EXPECT_EQ(filled, expected);
}

} // namespace

// RET pops its target and counts the block there as the general decode does; a 16-bit stack
// (SP wraps) is declined before any access.
TEST_F(FastPath, ReturnPopsTheTargetAndCountsItsBlock)
{
    const uint32_t target = kCodeBase + kSnippet_callRel32;
    for (bool turbo : {true, false}) {
        X86_INTERPRETER_TURBO = turbo;
        GenericSubjectInterpreter::resetExecutionCounts();
        for (int entry = 0; entry < 2; ++entry) {
            set(REG_ESP, kDataBase + 0x100);
            putWord(kDataBase + 0x100, target);
            in->tag = 0;
            in->codeWordCount = 0;
            ASSERT_TRUE(run(kSnippet_returnNear));
            EXPECT_EQ(in->pc, target) << (turbo ? "fast" : "decoded");
            EXPECT_EQ(get(REG_ESP), kDataBase + 0x104);
            // The general decode reads the code as words; the fast path does not.
            EXPECT_EQ(in->codeWordCount, turbo ? 0u : 1u);
        }
        EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(target), 1u);
    }
    X86_INTERPRETER_TURBO = true;
    set(REG_SS_BASE, kDataBase & 0xFFFF0000u);
    set(REG_ESP, 0xABCD0000u | ((kDataBase + 0x100) & 0xFFFF));
    putWord(kDataBase + 0x100, target & 0xFFFF);
    in->tag = kTag16BitStack;
    in->codeWordCount = 0;
    ASSERT_TRUE(run(kSnippet_returnNear));
    EXPECT_EQ(in->codeWordCount, 1u) << "declined";
    EXPECT_EQ(in->pc, target & 0xFFFF) << "a 32-bit pop from SP";
    EXPECT_EQ(get(REG_ESP), 0xABCD0000u | ((kDataBase + 0x104) & 0xFFFF));
}

namespace {

class BlockCounts : public InterpreterTest {};

// Five blocks of one set, each entered twice: one pair is pushed into the victims and every
// block still has its count; the evicted one is found there only if the eviction marked the
// victims as holding a pair.
TEST_F(BlockCounts, ABlockPushedOutOfItsSetKeepsItsCount)
{
    GenericSubjectInterpreter::resetExecutionCounts();
    constexpr uint32_t kSetStride = ExecutionCountCache::kSets << 2;
    const uint32_t first = kCodeBase + kSnippet_callRel32;
    for (uint32_t i = 0; i < 5; ++i) {
        for (int entry = 0; entry < 2; ++entry) {
            in->pc = first + i * kSetStride;
            in->countBlockEntry();
        }
    }
    int evicted = 0;
    for (const ExecutionCountPair& victim : executionCountCache.victims)
        evicted += victim.address != ExecutionCountCache::kEmptyAddress ? 1 : 0;
    EXPECT_EQ(evicted, 1);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(GenericSubjectInterpreter::lookupExecutionCount(first + i * kSetStride), 1u)
            << "block " << i;
}

} // namespace
