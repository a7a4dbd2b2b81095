// Decoding of byte sequences into instruction records: lengths, operands, prefixes, faults.
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86Decoder.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "X86DecoderTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Feeds short byte sequences to the decoder and checks the record it fills: length, id, operands,
// prefixes and faults. Most tests go through decodeBytes, which puts the bytes in an array reader
// at a base address, decodes one instruction there and returns the record. Hooks answer what the
// bytes alone cannot tell: the x87 stack top and whether decoding may go on after a segment
// override. Tests that need the reader's read count, or two decodes with one decoder, build these
// objects themselves. An illegal encoding and a decode fault are separate results: the illegal
// cases here expect X86F_NONE.
constexpr uint32_t kBase = 0x08048000;

// Hooks whose answers a test sets before decoding: a fixed x87 stack top, and whether to stop at a
// segment override. It also counts how often the decoder asks about an override.
class FixedTopHooks : public X86DecodeHooks {
public:
    unsigned top = 0;
    bool stopAtOverride = false;
    int overrides = 0;
    unsigned x87StackTop() override { return top; }
    // Returning false makes the decoder end the instruction at the prefix itself.
    bool acceptSegmentOverride(X86Instruction&) override
    {
        ++overrides;
        return !stopAtOverride;
    }
};

// Decodes the one instruction at base, with the array holding the code from that address on. The
// address matters for relative targets, and size16 makes 16-bit operands and addresses the
// default. Raw bytes are always kept here, so tests may look at rawBytes.
X86Instruction decodeBytes(std::vector<uint8_t> bytes, X86DecodeHooks* hooks = nullptr,
                           uint32_t base = kBase, bool size16 = false)
{
    ArrayCodeReader reader(base, std::move(bytes));
    X86DecodeHooks plain;
    // Both choices are lvalues of the same base type, so nothing is copied and a derived hooks
    // object keeps its overriding methods.
    X86Decoder decoder(reader, hooks ? *hooks : plain);
    X86Instruction in;
    decoder.decode(in, base, size16, true);
    return in;
}

struct LengthCase {
    std::vector<uint8_t> bytes;
    int length;
    uint8_t id;
};

TEST(X86Decoder, LengthsAndIdsOfCommonForms)
{
    // Each array holds exactly the bytes of its instruction, so reading one too many runs off the
    // end and gives a fault, and reading too few shows in the length. Several cases differ by one
    // prefix: 69 C0 takes a four-byte immediate, 2 + 4 = 6, and with 66 before it a two-byte one,
    // 1 + 2 + 2 = 5. F7 C0 has an immediate and F7 E1 has none, though both are the same opcode,
    // because the reg field decides.
    const LengthCase cases[] = {
        {{0x8B, 0x44, 0x24, 0x08}, 4, X86I_MOV},
        {{0x8B, 0x05, 1, 2, 3, 4}, 6, X86I_MOV},
        {{0x8B, 0x45, 0x08}, 3, X86I_MOV},
        {{0x8B, 0x84, 0x88, 1, 2, 3, 4}, 7, X86I_MOV},        // SIB with disp32
        {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7, X86I_MOV},        // SIB base 5, mod 0: disp32
        {{0x67, 0x8B, 0x46, 0x02}, 4, X86I_MOV},
        {{0x67, 0x8B, 0x06, 0x34, 0x12}, 5, X86I_MOV},
        {{0x67, 0x8B, 0x84, 0x34, 0x12}, 5, X86I_MOV},        // 16-bit: no SIB byte
        {{0xA1, 0x78, 0x56, 0x34, 0x12}, 5, X86I_MOV},
        {{0x67, 0xA1, 0x34, 0x12}, 4, X86I_MOV},
        {{0x69, 0xC0, 1, 2, 3, 4}, 6, X86I_IMUL_THREE},
        {{0x66, 0x69, 0xC0, 1, 2}, 5, X86I_IMUL_THREE},
        {{0x6B, 0x44, 0x24, 0x04, 0x05}, 5, X86I_IMUL_THREE},
        {{0xF7, 0xC0, 1, 2, 3, 4}, 6, X86I_FLAG_ONLY},        // TEST eAX, Id
        {{0x66, 0xF7, 0xC0, 1, 2}, 5, X86I_FLAG_ONLY},
        {{0xF6, 0x40, 0x10, 0x01}, 4, X86I_FLAG_ONLY},
        {{0xF7, 0xE1}, 2, X86I_MUL_ONE},
        {{0x81, 0x6C, 0x24, 0x04, 1, 2, 3, 4}, 8, X86I_ALU},  // SUB [esp+4], Id
        {{0x66, 0x81, 0xC1, 1, 2}, 5, X86I_ALU},
        {{0x83, 0xC4, 0x10}, 3, X86I_ALU},
        {{0xC1, 0xE8, 0x03}, 3, X86I_SHR},
        {{0xD3, 0xE0}, 2, X86I_SHL},
        {{0xD1, 0xF8}, 2, X86I_SAR},
        {{0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 10, X86I_MOV},
        {{0x66, 0xC7, 0x45, 0x08, 1, 2}, 6, X86I_MOV},
        {{0xC6, 0x00, 0x41}, 3, X86I_MOV},
        {{0x9A, 1, 2, 3, 4, 5, 6}, 7, X86I_FAR_CALL},
        {{0x66, 0x9A, 1, 2, 3, 4}, 6, X86I_FAR_CALL},
        {{0xC8, 0x10, 0x00, 0x01}, 4, X86I_ENTER},
        {{0xC2, 0x08, 0x00}, 3, X86I_RET_IW},
        {{0x0F, 0x1F, 0x44, 0x00, 0x00}, 5, X86I_FLAG_ONLY},
        {{0x0F, 0x1F, 0x80, 0, 0, 0, 0}, 7, X86I_FLAG_ONLY},
        {{0xF3, 0x0F, 0x1E, 0xFB}, 4, X86I_FLAG_ONLY},        // endbr32: a hint NOP
        {{0x0F, 0xA4, 0xC2, 0x05}, 4, X86I_SHLD},
        {{0x0F, 0xAD, 0xD0}, 3, X86I_SHRD},
        {{0x0F, 0xBA, 0x6D, 0x08, 0x03}, 5, X86I_BIT_TEST},
        {{0x0F, 0xB6, 0x45, 0xFF}, 4, X86I_MOV},
        {{0x0F, 0xC7, 0x0E}, 3, X86I_CMPXCHG8B},
        {{0x0F, 0x71, 0xD0, 0x04}, 4, 144},                   // PSRLW mm0, 4
        {{0x0F, 0x6F, 0x44, 0x24, 0x08}, 5, X86I_MOVQ},
        {{0x0F, 0x6E, 0xC0}, 3, X86I_MOVD},
        {{0xDD, 0x44, 0x24, 0x04}, 4, X86I_FLD},
        {{0xDF, 0x2D, 1, 2, 3, 4}, 6, X86I_FILD64},
        {{0xDA, 0xE9}, 2, X86I_X87_COMPARE},
        {{0xD9, 0xEE}, 2, X86I_X87_CONSTANT},
        {{0xDF, 0xE0}, 2, X86I_FNSTSW},
        {{0xF3, 0xA5}, 2, X86I_STRING},
        {{0xF2, 0xAE}, 2, X86I_STRING},
        {{0x2E, 0x8D, 0xB4, 0x26, 0, 0, 0, 0}, 8, X86I_LEA},
        {{0xE8, 1, 2, 3, 4}, 5, X86I_CALL},
        {{0xD4, 0x0A}, 2, X86I_AAM},
        {{0xD6}, 1, X86I_SALC},
        {{0xCD, 0x80}, 2, X86I_INT_N},
    };
    for (const LengthCase& c : cases) {
        X86Instruction in = decodeBytes(c.bytes);
        // The case D6 is a single byte, so the second one is printed only if it exists.
        SCOPED_TRACE(testing::Message() << "first bytes " << std::hex << int(c.bytes[0]) << " "
                                        << (c.bytes.size() > 1 ? int(c.bytes[1]) : 0));
        EXPECT_EQ(in.decodeFault, X86F_NONE);
        EXPECT_FALSE(in.illegal);
        EXPECT_EQ(in.length, c.length);
        EXPECT_EQ(in.instructionId, c.id);
    }
}

TEST(X86Decoder, EspBasedAddressReadsModRMAndSibOnce)
{
    // ModRM 44 has mod 1 and rm 4, so a SIB byte and then an 8-bit displacement follow. If either
    // byte were fetched twice, 08 would no longer land in the displacement.
    X86Instruction in = decodeBytes({0x8B, 0x44, 0x24, 0x08});
    EXPECT_EQ(in.operands[0].kind, X86O_REGISTER);
    EXPECT_EQ(in.operands[0].reg, REG_EAX);
    EXPECT_EQ(in.operands[1].kind, X86O_MEMORY);
    EXPECT_EQ(in.operands[1].size, 32);
    EXPECT_TRUE(in.sibFetched);
    // SIB 24 has 4 in both fields. As an index, 4 means that there is none; as a base it is ESP.
    // The record keeps the encoded numbers.
    EXPECT_EQ(in.index, 4);
    EXPECT_EQ(in.base, 4);
    EXPECT_EQ(in.displacement, 8u);
    EXPECT_EQ(in.rawBytes[2], 0x24);
}

TEST(X86Decoder, OperandSizePrefixTogglesOnce)
{
    // Were each 66 to toggle the size, the second would bring it back to 32 bits and the operand
    // would be EAX. Both prefixes still count in the length, 2 + 1 = 3.
    X86Instruction in = decodeBytes({0x66, 0x66, 0x40});
    EXPECT_EQ(in.operandSize, 16);
    EXPECT_EQ(in.operands[0].reg, REG_AX);
    EXPECT_EQ(in.operands[0].size, 16);
    EXPECT_EQ(in.subOperation, 5);
    EXPECT_EQ(in.length, 3);
}

TEST(X86Decoder, SixteenBitDefaultIsToggledBackByThePrefix)
{
    // Here 66 selects 32 bits, so B8 takes four immediate bytes, lowest first, and the length is 1
    // + 1 + 4 = 6.
    X86Instruction in = decodeBytes({0x66, 0xB8, 1, 2, 3, 4}, nullptr, kBase, true);
    EXPECT_EQ(in.operandSize, 32);
    EXPECT_EQ(in.length, 6);
    EXPECT_EQ(in.operands[1].value, 0x04030201u);
}

TEST(X86Decoder, RelativeTargetsWrap)
{
    X86Instruction jcc = decodeBytes({0x0F, 0x84, 0xF0, 0xFF, 0xFF, 0xFF}, nullptr, 0x10);
    EXPECT_EQ(jcc.length, 6);
    // A target counts from the end of the instruction: 0x10 + 6 = 0x16, less 0x10, gives 6.
    EXPECT_EQ(jcc.operands[0].value, 0x10u + 6 - 0x10);
    X86Instruction wrap = decodeBytes({0xE9, 0x00, 0x00, 0x00, 0x80}, nullptr, 0x80000000u);
    // 0x80000000 + 5 + 0x80000000 passes 32 bits and leaves 5.
    EXPECT_EQ(wrap.operands[0].value, 0x00000005u);
    X86Instruction jmp16 = decodeBytes({0x66, 0xE9, 0xFC, 0x7F}, nullptr, 0x0001FFF0);
    // 0x1FFF4 + 0x7FFC = 0x27FF0, cut to 0x7FF0.
    EXPECT_EQ(jmp16.operands[0].value, (0x1FFF0u + 4 + 0x7FFC) & 0xFFFF);
    X86Instruction self = decodeBytes({0xEB, 0xFE});
    // The displacement is -2 and the instruction is two bytes long, so it jumps to itself.
    EXPECT_EQ(self.operands[0].value, kBase);
    // With a 16-bit operand size a rel8 target is an IP too: cut to 16 bits.
    X86Instruction short16 = decodeBytes({0x66, 0xEB, 0x10}, nullptr, 0x0001FFF0);
    // 0x1FFF3 + 0x10 = 0x20003, cut to 3.
    EXPECT_EQ(short16.operands[0].value, (0x1FFF0u + 3 + 0x10) & 0xFFFF);
    X86Instruction loop16 = decodeBytes({0x66, 0xE2, 0xF0}, nullptr, 0x2000FFF0);
    // 0xFFF3 - 0x10 = 0xFFE3; the upper half of the instruction's own address, 0x2000, is dropped.
    EXPECT_EQ(loop16.operands[0].value, (0xFFF0u + 3 - 0x10) & 0xFFFF);
}

TEST(X86Decoder, DirectOffsetIsMemoryRestartingAtTheInstruction)
{
    // A3 has no ModRM byte: the four bytes after the opcode are the address itself, and it arrives
    // in the value of a memory operand. The store puts memory first and EAX second.
    X86Instruction in = decodeBytes({0xA3, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(in.operands[0].kind, X86O_MEMORY);
    EXPECT_EQ(in.operands[0].value, 0x12345678u);
    EXPECT_EQ(in.operands[1].reg, REG_EAX);
    EXPECT_TRUE(in.restartAtInstruction);
}

TEST(X86Decoder, X87RegisterFormsPickOperandOrderAndStackTop)
{
    FixedTopHooks hooks;
    // ST(i) becomes physical register (top + i) modulo 8. With top 3, ST(0) is physical 3 and
    // ST(1) is physical 4; the register ids lie four apart, hence the factor 4 below.
    hooks.top = 3;
    X86Instruction fdiv = decodeBytes({0xDC, 0xF9}, &hooks); // FDIV ST(1), ST(0)
    EXPECT_EQ(fdiv.subOperation, 3);
    EXPECT_EQ(fdiv.operands[0].reg, REG_FP0 + 4 * 4u);
    EXPECT_EQ(fdiv.operands[1].reg, REG_FP0 + 4 * 3u);
    EXPECT_EQ(fdiv.operands[0].size, X86S_DOUBLE);
    // The same ModRM byte F9 after D8 instead of DC swaps the operands and gives the reversed
    // division, so the order must come from the escape byte as well.
    X86Instruction fdivr = decodeBytes({0xD8, 0xF9}, &hooks); // FDIVR ST(0), ST(1)
    EXPECT_EQ(fdivr.subOperation, 0x43);
    EXPECT_EQ(fdivr.operands[0].reg, REG_FP0 + 4 * 3u);
    EXPECT_EQ(fdivr.operands[1].reg, REG_FP0 + 4 * 4u);
    // x87Index keeps the number relative to the stack top, 1, while reg already holds the physical
    // register 4.
    EXPECT_EQ(fdivr.x87Index[1], 1);
    hooks.top = 7;
    X86Instruction fld = decodeBytes({0xD9, 0xC2}, &hooks); // FLD ST(2): wraps to physical 1
    // 7 + 2 = 9, which wraps to 1.
    EXPECT_EQ(fld.operands[1].reg, REG_FP0 + 4 * 1u);
    // For this register form the whole ModRM byte is kept here, not just its reg field.
    EXPECT_EQ(fld.groupIndex, 0xC2);
}

TEST(X86Decoder, X87NonRangeFormsRunTheirAction)
{
    X86Instruction fnop = decodeBytes({0xD9, 0xD0});
    EXPECT_FALSE(fnop.illegal);
    // FNOP shares this id with the x87 memory forms that have no meaning in the tables, so the id
    // alone does not tell legal from illegal.
    EXPECT_EQ(fnop.instructionId, X86I_FLAG_ONLY);
    X86Instruction ftst = decodeBytes({0xD9, 0xE4});
    EXPECT_EQ(ftst.instructionId, X86I_X87_COMPARE);
    // FTST compares ST(0) with zero, so its second operand is a constant and not a stack register.
    EXPECT_EQ(ftst.operands[1].kind, X86O_IMMEDIATE);
    X86Instruction fcompp = decodeBytes({0xDE, 0xD9});
    // These decodes use the plain hooks, where the stack top is 0, so ST(1) is physical 1.
    EXPECT_EQ(fcompp.operands[1].reg, REG_FP0 + 4u);
    // ModRM 5C has mod 1, reg 3 and rm 4: a SIB byte and an 8-bit displacement follow. The memory
    // operand comes second although it is the one stored to, unlike in the A3 store above.
    X86Instruction fst = decodeBytes({0xD9, 0x5C, 0x24, 0x04});
    EXPECT_EQ(fst.operands[1].kind, X86O_MEMORY);
    EXPECT_EQ(fst.operands[1].size, X86S_SINGLE);
    EXPECT_EQ(fst.subOperation, 0x80);
    EXPECT_TRUE(fst.restartAtInstruction);
}

// Give every case at least two bytes: the trace below prints the second one without checking the
// size.
struct IllegalCase {
    std::vector<uint8_t> bytes;
    int length; // bytes that belong to it (decoding does not stop early)
};

TEST(X86Decoder, EncodingsX86RejectsAreIllegal)
{
    // The lengths show how far decoding goes before it rejects. 0F 10 has no valid record, so its
    // ModRM byte is not read and the length is 2; F2 0F D6 C1 gives 3 for the same reason. C0 F0
    // 01 is decoded through its immediate and gives 3. 66 0F 6F C1 counts all four bytes, because
    // only the prefix makes a valid MMX encoding illegal.
    const IllegalCase cases[] = {
        {{0xD9, 0xD1}, 2},                   // no register-form record
        {{0xC0, 0xF0, 0x01}, 3},             // SAL alias of group 2
        {{0xD0, 0xF0}, 2},
        {{0xF6, 0xC8, 0x01}, 2},             // TEST alias of group 3: no immediate decoded
        {{0x0F, 0x10, 0xC0}, 2},             // SSE
        {{0x0F, 0x0B}, 2},                   // UD2
        {{0x8E, 0xF0}, 2},                   // MOV to segment register 6
        {{0x8C, 0xF8}, 2},
        {{0xC4, 0xC0}, 2},                   // LES with a register
        {{0x0F, 0xB2, 0xC0}, 3},             // LSS with a register
        {{0x8D, 0xC0}, 2},                   // LEA with a register
        {{0x0F, 0xC7, 0xC8}, 3},             // CMPXCHG8B with a register
        {{0xFF, 0xD8}, 2},                   // far CALL with a register
        {{0xDB, 0x4C, 0x24, 0x04}, 4},       // FISTTP m32
        {{0xDD, 0x0D, 1, 2, 3, 4}, 6},       // FISTTP m64
        {{0xDF, 0x08}, 2},                   // FISTTP m16
        {{0xD9, 0x08}, 2},
        {{0x66, 0x0F, 0x6F, 0xC1}, 4},       // MOVDQA
        {{0xF3, 0x0F, 0x7E, 0xC1}, 4},       // MOVQ xmm
        {{0xF2, 0x0F, 0xD6, 0xC1}, 3},
        {{0x66, 0x0F, 0xEF, 0xC0}, 4},       // PXOR xmm
        {{0x66, 0x0F, 0x73, 0xD8, 0x04}, 5}, // PSRLDQ
        {{0xF3, 0xF0, 0x89, 0x03}, 4},       // REP LOCK MOV: the hint does not make it lockable
        {{0xF0, 0xF3, 0xA4}, 3},             // LOCK REP MOVSB
        {{0xF0, 0x89, 0x03}, 3},             // LOCK MOV
        {{0xF0, 0x01, 0xC3}, 3},             // LOCK ADD to a register
        {{0xF0, 0x39, 0x03}, 3},             // LOCK CMP
        {{0xF0, 0x0F, 0xA3, 0x03}, 4},       // LOCK BT
        {{0x0F, 0xAE, 0xF0}, 3},             // group 15: MFENCE and friends
    };
    for (const IllegalCase& c : cases) {
        X86Instruction in = decodeBytes(c.bytes);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]));
        // The bytes could all be read and stay within the length limit, so a rejected encoding is
        // no decode fault. It shows in the illegal flag and in the id, which replaces whatever the
        // record named.
        EXPECT_EQ(in.decodeFault, X86F_NONE);
        EXPECT_TRUE(in.illegal);
        EXPECT_EQ(in.instructionId, X86I_ILLEGAL);
        EXPECT_EQ(in.length, c.length);
    }
}

TEST(X86Decoder, LockIsKeptWhereX86AllowsIt)
{
    // Each of these changes a memory operand, which is what LOCK requires. F0 01 03 is accepted
    // and F0 01 C3 in the illegal cases is not: the ModRM byte turns the destination from memory
    // into a register.
    const std::vector<uint8_t> cases[] = {
        {0xF0, 0x01, 0x03},       // ADD [ebx], eax
        {0xF0, 0xFF, 0x00},       // INC [eax]
        {0xF0, 0x0F, 0xB1, 0x0B}, // CMPXCHG [ebx], ecx
        {0xF0, 0x0F, 0xC7, 0x0E}, // CMPXCHG8B [esi]
        {0xF0, 0x0F, 0xC1, 0x03}, // XADD
        {0xF0, 0x87, 0x03},       // XCHG
        {0xF0, 0x0F, 0xAB, 0x03}, // BTS
        {0xF0, 0xF7, 0x1B},       // NEG [ebx]
        {0xF0, 0x83, 0x28, 0x01}, // SUB [eax], 1
    };
    for (const auto& bytes : cases) {
        X86Instruction in = decodeBytes(bytes);
        EXPECT_FALSE(in.illegal) << std::hex << int(bytes[1]);
        EXPECT_TRUE(in.lockPrefix);
    }
}

// REPNE and REP go with LOCK in either order (XACQUIRE, XRELEASE); of several REP and REPNE
// prefixes the last one counts.
TEST(X86Decoder, RepeatPrefixesGoWithLockAndTheLastOneCounts)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool lock;
        uint32_t repeat; // 1 REP, 3 REPNE
    } cases[] = {
        {{0xF2, 0xF0, 0x01, 0x03}, true, 3},       // XACQUIRE LOCK ADD
        {{0xF0, 0xF3, 0x01, 0x03}, true, 1},       // LOCK XRELEASE ADD
        {{0xF3, 0xF0, 0x0F, 0xB1, 0x0B}, true, 1}, // XRELEASE LOCK CMPXCHG
        {{0xF3, 0xF3, 0xA4}, false, 1},            // REP REP MOVSB
        {{0xF2, 0xF3, 0xA6}, false, 1},            // REPNE REP CMPSB: REPE
        {{0xF3, 0xF2, 0xAE}, false, 3},            // REP REPNE SCASB: REPNE
    };
    for (const Case& c : cases) {
        X86Instruction in = decodeBytes(c.bytes);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]));
        EXPECT_FALSE(in.illegal);
        // lockPrefix is compared with zero because it is not a bool and a case says only whether
        // the prefix is there.
        EXPECT_EQ(in.lockPrefix != 0, c.lock);
        EXPECT_TRUE(in.repeatPrefix);
        // F2 F3 A6 ends with F3 and gives 1, F3 F2 AE ends with F2 and gives 3. The value is
        // recorded for ADD and CMPXCHG too, although they do not repeat.
        EXPECT_EQ(in.prefixOperand, c.repeat);
        EXPECT_EQ(in.length, int(c.bytes.size()));
    }
}

TEST(X86Decoder, MmxWithoutPrefixIsMmx)
{
    // ModRM C1 has reg 0 and rm 1, giving MM0 and MM1; the MMX register ids lie two apart, so MM1
    // is REG_MM0 + 2. With 66 in front, opcode 0F EF is among the illegal cases.
    X86Instruction in = decodeBytes({0x0F, 0xEF, 0xC1});
    EXPECT_FALSE(in.illegal);
    EXPECT_EQ(in.instructionId, 158);
    EXPECT_EQ(in.operands[0].reg, REG_MM0);
    EXPECT_EQ(in.operands[1].reg, REG_MM0 + 2u);
}

// 0F 71, 72 and 73 shift a register by an immediate; a memory operand is undefined.
TEST(X86Decoder, MmxImmediateShiftsOfMemoryAreIllegal)
{
    for (uint8_t group : {0x71, 0x72, 0x73}) {
        // ModRM 11 and D1 both have reg 2 and rm 1 and differ only in mod, so both pick the same
        // shift and only the kind of operand decides the result.
        X86Instruction in = decodeBytes({0x0F, group, 0x11, 0x08});
        EXPECT_TRUE(in.illegal) << std::hex << int(group);
        EXPECT_EQ(in.instructionId, X86I_ILLEGAL);
        EXPECT_EQ(in.length, 4u) << "ModRM and immediate are part of it";
        X86Instruction registerForm = decodeBytes({0x0F, group, 0xD1, 0x08});
        EXPECT_FALSE(registerForm.illegal) << std::hex << int(group);
        // The reg field selects the operation in these groups, so the register to shift comes from
        // rm.
        EXPECT_EQ(registerForm.operands[0].reg, REG_MM1);
        EXPECT_EQ(registerForm.operands[1].value, 8u);
    }
}

TEST(X86Decoder, MoreThanFifteenBytesIsAGeneralProtectionFault)
{
    // The limit is 15 bytes with prefixes included: 14 prefixes and an opcode just fit, while
    // after 15 prefixes the opcode would be the sixteenth. The length then stays at 15, as the
    // refused byte is not counted.
    std::vector<uint8_t> fourteen(14, 0x66), fifteen(15, 0x66);
    fourteen.push_back(0x90);
    fifteen.push_back(0x90);
    X86Instruction ok = decodeBytes(fourteen);
    EXPECT_EQ(ok.decodeFault, X86F_NONE);
    EXPECT_EQ(ok.length, 15);
    X86Instruction tooLong = decodeBytes(fifteen);
    EXPECT_EQ(tooLong.decodeFault, X86F_TOO_LONG);
    EXPECT_EQ(tooLong.length, 15);
    // A long immediate form crossing the limit.
    std::vector<uint8_t> prefixed(9, 0x2E);
    // Nine prefixes, opcode, ModRM and displacement make 9 + 2 + 4 = 15, so the first byte of the
    // immediate is the one that crosses the limit.
    for (uint8_t b : {0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8})
        prefixed.push_back(b);
    EXPECT_EQ(decodeBytes(prefixed).decodeFault, X86F_TOO_LONG);
}

TEST(X86Decoder, UnreadableBytesStopTheFetchAtTheFirstOne)
{
    // ModRM 44 asks for a SIB byte at kBase + 2, the first address the reader refuses. The reader
    // is built here because its count of reads is checked: two that succeed and the refused one.
    ArrayCodeReader reader(kBase, {0x8B, 0x44}); // MOV whose SIB lies beyond readable memory
    X86DecodeHooks hooks;
    X86Decoder decoder(reader, hooks);
    X86Instruction in;
    decoder.decode(in, kBase, false, true);
    EXPECT_EQ(in.decodeFault, X86F_UNREADABLE);
    EXPECT_EQ(in.faultAddress, kBase + 2);
    // Only bytes that were really read count.
    EXPECT_EQ(in.length, 2);
    EXPECT_EQ(reader.reads, 3); // nothing is read after the refused byte
}

// SGDT stores to memory; its register form is undefined.
TEST(X86Decoder, SgdtTakesAMemoryOperandOnly)
{
    X86Instruction in = decodeBytes({0x0F, 0x01, 0x05, 1, 2, 3, 4});
    EXPECT_EQ(in.decodeFault, X86F_NONE);
    EXPECT_EQ(in.instructionId, X86I_SGDT);
    // ModRM 05 has mod 0 and rm 5, an address with a 32-bit displacement and no SIB byte: 3 + 4 =
    // 7.
    EXPECT_EQ(in.length, 7);
    EXPECT_TRUE(in.operandIsMemory(0));
    // The register form is looked up in the invalid field here, not in the illegal field that the
    // cases further up check.
    EXPECT_TRUE(decodeBytes({0x0F, 0x01, 0xC1}).invalid);
}

// SIDT like SGDT stores to memory only; SMSW, STR and SLDT store a word Linux answers, to a
// register or memory; LLDT and LTR are privileged.
TEST(X86Decoder, SystemRegisterStoresAndLoads)
{
    struct Case {
        std::vector<uint8_t> bytes;
        unsigned id;
        unsigned sub;
        bool memory;
    };
    // The reg field of the ModRM byte picks the instruction and mod picks register or memory: E0
    // and 20 both have reg 4 and so give the same id and sub-operation, one with a register and
    // one with memory. D0 and D8, with reg 2 and 3 after 0F 00, end in the same privileged id.
    const Case cases[] = {
        {{0x0F, 0x01, 0x0D, 1, 2, 3, 4}, X86I_SIDT, kTableRegisterInterrupt, true},
        {{0x0F, 0x01, 0x05, 1, 2, 3, 4}, X86I_SGDT, kTableRegisterGlobal, true},
        {{0x0F, 0x01, 0xE0}, X86I_STORE_SYSTEM_WORD, kSystemWordMachineStatus, false},
        {{0x0F, 0x01, 0x20}, X86I_STORE_SYSTEM_WORD, kSystemWordMachineStatus, true},
        {{0x0F, 0x00, 0xC8}, X86I_STORE_SYSTEM_WORD, kSystemWordTaskRegister, false},
        {{0x0F, 0x00, 0x00}, X86I_STORE_SYSTEM_WORD, kSystemWordLocalTable, true},
        {{0x0F, 0x00, 0xD0}, X86I_PRIVILEGED, 0, false},
        {{0x0F, 0x00, 0xD8}, X86I_PRIVILEGED, 0, false},
    };
    for (const Case& c : cases) {
        X86Instruction in = decodeBytes(c.bytes);
        // The ModRM byte labels a failure, since the two bytes before it are shared by several
        // cases.
        EXPECT_EQ(in.decodeFault, X86F_NONE) << int(c.bytes[2]);
        EXPECT_EQ(in.instructionId, c.id) << int(c.bytes[2]);
        EXPECT_EQ(in.subOperation, c.sub) << int(c.bytes[2]);
        EXPECT_EQ(in.operandIsMemory(0), c.memory) << int(c.bytes[2]);
    }
    // C9 has reg 1 like the SIDT case above, but mod 3 makes the operand a register.
    EXPECT_TRUE(decodeBytes({0x0F, 0x01, 0xC9}).invalid);
}

TEST(X86Decoder, SegmentOverrideIsRecordedOrStopsAtThePrefix)
{
    FixedTopHooks hooks;
    X86Instruction in = decodeBytes({0x64, 0x8B, 0x00}, &hooks);
    // The hook is asked once for the one prefix. As it agrees, decoding goes on and the length
    // covers prefix, opcode and ModRM.
    EXPECT_EQ(hooks.overrides, 1);
    EXPECT_TRUE(in.segmentOverride);
    EXPECT_EQ(in.overrideSegment, REG_FS);
    EXPECT_EQ(in.length, 3);
    hooks.stopAtOverride = true;
    X86Instruction stopped = decodeBytes({0x65, 0x8B, 0x00}, &hooks);
    // Decoding ends right after the prefix: 8B 00 is not looked at, and the special id replaces
    // that of the MOV.
    EXPECT_EQ(stopped.length, 1);
    EXPECT_EQ(stopped.instructionId, X86I_SEGMENT_PREFIX_FAULT);
}

TEST(X86Decoder, RawBytesAreKeptOnlyWhenAsked)
{
    ArrayCodeReader reader(kBase, {0xB8, 1, 2, 3, 4});
    X86DecodeHooks hooks;
    X86Decoder decoder(reader, hooks);
    X86Instruction in;
    // The decode without raw bytes runs first, on a record that no earlier decode has filled, so a
    // 4 left by another run cannot get into the check.
    decoder.decode(in, kBase, false, false);
    EXPECT_EQ(in.length, 5);
    EXPECT_EQ(in.rawBytes[4], 0);
    // The same decoder and reader can start again at kBase, because the start address is passed to
    // each decode.
    decoder.decode(in, kBase, false, true);
    EXPECT_EQ(in.rawBytes[4], 4);
}

} // namespace
