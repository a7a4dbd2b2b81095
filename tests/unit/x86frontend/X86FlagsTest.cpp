// The lazy flags against the build machine's x86 processor: each flag case's block pushes the
// flags its instructions leave (PUSHF reads them through the flag manager), and each
// conditional jump after it is decided from the lazy record.
#include "X86BlockHarness.h"
#include "X86FlagCases.h"
#include "RectifierTestSupport.h"

#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

struct FlagRow {
    const char* name;
    uint32_t a, b, carryIn, result, flags, mask;
};

const FlagRow kRows[] = {
#include "X86FlagRows.inc"
};

constexpr uint32_t kStack = 0x10000;
constexpr uint32_t CF = 1u << 0, PF = 1u << 2, ZF = 1u << 6, SF = 1u << 7, OF = 1u << 11;

void setInputs(X86BlockHarness& h, const FlagRow& row)
{
    h.eval.registers[REG_EAX] = row.a;
    h.eval.registers[REG_EBX] = row.b;
    h.eval.registers[REG_ESP] = kStack;
    h.eval.registers[REG_EDX] = 0x5000;
    h.eval.registers[REG_CF] = row.carryIn;
}

// The x86 conditions of Jcc, from an EFLAGS image.
bool conditionHolds(unsigned cc, uint32_t f)
{
    bool of = f & OF, sf = f & SF, zf = f & ZF, cf = f & CF, pf = f & PF;
    bool even;
    switch (cc & 14) {
    case 0: even = of; break;
    case 2: even = cf; break;
    case 4: even = zf; break;
    case 6: even = cf || zf; break;
    case 8: even = sf; break;
    case 10: even = pf; break;
    case 12: even = sf != of; break;
    default: even = (sf != of) || zf; break;
    }
    return (cc & 1) ? !even : even;
}

const char* const kConditions[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                     "s", "ns", "p", "np", "l", "ge", "le", "g"};

bool hasCase(const std::string& name)
{
    for (const X86Case& c : kFlagCases)
        if (name == c.name)
            return true;
    return false;
}

TEST(X86LazyFlags, PushedFlagsMatchTheProcessor)
{
    size_t checked = 0;
    for (const FlagRow& row : kRows) {
        X86BlockHarness h;
        ASSERT_TRUE(h.build(kFlagCases, kFlagCaseBytes, row.name));
        setInputs(h, row);
        uint32_t pushed = h.memory32(kStack - 4);
        EXPECT_EQ(pushed & row.mask, row.flags)
            << row.name << " a=" << std::hex << row.a << " b=" << row.b << " cf=" << row.carryIn;
        EXPECT_EQ(h.reg(REG_EAX), row.result) << row.name << " a=" << std::hex << row.a << " b=" << row.b;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

TEST(X86LazyFlags, ConditionalJumpsDecideAsTheProcessor)
{
    size_t checked = 0;
    for (const FlagRow& row : kRows) {
        for (unsigned cc = 0; cc < 16; ++cc) {
            std::string name = std::string(row.name) + "_j" + kConditions[cc];
            if (!hasCase(name))
                break;
            X86BlockHarness h;
            FE_EXTENDED_BLOCK = false;
            ASSERT_TRUE(h.build(kFlagCases, kFlagCaseBytes, name));
            setInputs(h, row);
            ASSERT_EQ(h.context->endKind, uint32_t(X86E_CONDITIONAL)) << name;
            EXPECT_EQ(h.exitValue() != 0, conditionHolds(cc, row.flags))
                << name << " a=" << std::hex << row.a << " b=" << row.b << " cf=" << row.carryIn;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000u);
}

} // namespace

namespace {

// What a block leaves for the next one (the lazy-flags word at its exit and the slots), made
// exact by the run-time rectifier, is what the processor computed.
TEST(X86LazyFlags, ExitStateRectifiesToTheProcessorFlags)
{
    static const uint32_t kCarried[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI,
                                        REG_EDI, REG_OF,  REG_SF,  REG_ZF,  REG_AF,  REG_PF,  REG_CF,
                                        REG_LAZY0, REG_LAZY1, REG_LAZY2, REG_LAZYINC};
    size_t lazy = 0;
    for (const FlagRow& row : kRows) {
        X86BlockHarness h;
        ASSERT_TRUE(h.build(kFlagCases, kFlagCaseBytes, row.name));
        setInputs(h, row);
        uint64_t word = h.context->lazyFlagsWord;
        if ((word >> 36) & 0x7F)
            ++lazy;
        RectifierThread thread(swapMode);
        for (uint32_t reg : kCarried)
            thread.set(RegisterID(reg), h.reg(reg));
        thread.rectify(&word);
        EXPECT_EQ(thread.flags() & row.mask, row.flags)
            << row.name << " a=" << std::hex << row.a << " b=" << row.b << " cf=" << row.carryIn;
        EXPECT_EQ((word >> 36) & 0x7F, 0u);
    }
    // Most cases leave their flags lazy in the word.
    EXPECT_GT(lazy, 1000u);
}

} // namespace

namespace {

// A multiply's flags travel to the next block in the word; a 16-bit ADC's, which the word
// cannot name, are rectified into the slots at the block's end.
TEST(X86LazyFlags, MultiplyFlagsStayLazyAcrossTheBlockEnd)
{
    const struct {
        const char* name;
        bool lazy;
    } rows[] = {{"imul32_two", true}, {"mul32", true}, {"adc16", false}};
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(h.build(kFlagCases, kFlagCaseBytes, row.name));
        uint64_t encoding = (h.context->lazyFlagsWord >> 38) & 31;
        EXPECT_EQ(encoding != 0, row.lazy) << row.name;
        EXPECT_EQ(h.ir->getPendingDefinitionValue(REG_CF) == nullptr, row.lazy) << row.name;
    }
}

// SHL by a constant count (its low five bits not all 0) materialises nothing: OF and AF, which
// x86 leaves undefined, read what their slots held.
TEST(X86LazyFlags, ShiftByAConstantLeavesUndefinedFlagsInTheirSlots)
{
    for (uint32_t held : {0u, 1u}) {
        X86BlockHarness h;
        ASSERT_TRUE(h.build(kFlagCases, kFlagCaseBytes, "shl32_by4"));
        h.eval.registers[REG_EAX] = 0x10000001;
        h.eval.registers[REG_ESP] = kStack;
        h.eval.registers[REG_OF] = held;
        h.eval.registers[REG_AF] = held;
        uint32_t pushed = h.memory32(kStack - 4);
        EXPECT_EQ((pushed >> 11) & 1, held);
        EXPECT_EQ((pushed >> 4) & 1, held);
        EXPECT_EQ(pushed & CF, 1u); // bit 28 went out last
    }
}

} // namespace

namespace {

// The flag manager rebuilds a shift or rotate on the lazy operands (slots lazy0-lazy2) with
// flags from their slots: the result must be the processor's. The record holds the operand as
// the operation read it: sign-extended for SAR, zero-extended for the others but SHL.
TEST(X86LazyFlags, ShiftsRebuiltOnLazyOperandsGiveTheProcessorResult)
{
    const struct {
        const char* name;
        uint8_t id;
        uint8_t size;
    } ops[] = {
        {"shl8", X86I_SHL, 8},   {"shl16", X86I_SHL, 16}, {"shl32", X86I_SHL, 32}, {"shr8", X86I_SHR, 8},
        {"shr32", X86I_SHR, 32}, {"sar8", X86I_SAR, 8},   {"sar16", X86I_SAR, 16}, {"sar32", X86I_SAR, 32},
        {"rol8", X86I_ROL, 8},   {"rol32", X86I_ROL, 32}, {"ror16", X86I_ROR, 16}, {"ror32", X86I_ROR, 32},
        {"rcl8", X86I_RCL, 8},   {"rcl16", X86I_RCL, 16}, {"rcl32", X86I_RCL, 32}, {"rcr8", X86I_RCR, 8},
        {"rcr32", X86I_RCR, 32}, {"shld32", X86I_SHLD, 32}, {"shrd32", X86I_SHRD, 32},
        {"shld16", X86I_SHLD, 16}, {"shrd16", X86I_SHRD, 16},
    };
    const uint32_t kSource = 0x9abcdef1; // what the double-shift cases shift in
    size_t checked = 0;
    for (const auto& op : ops) {
        for (const FlagRow& row : kRows) {
            if (std::string(row.name) != op.name)
                continue;
            X86BlockHarness h;
            h.buildBytes({0xFF, 0xE2}); // jmp *%edx
            X86IRConstructor& c = *h.constructor;
            c.lazyState.word = (c.lazyState.word & ~(kWordFirstLazyMask | kWordSecondLazyMask)) |
                               (4ull << kWordFirstLazyShift) | (7ull << kWordSecondLazyShift);
            X86Instruction synthetic = {};
            synthetic.instructionId = op.id;
            synthetic.operandSize = op.size;
            for (X86Operand& operand : synthetic.operands)
                operand = X86Operand{X86O_LAZY, 0, op.size, 0};
            X86OperandValues saved = c.operandValues;
            c.operandValues.reset();
            c.operandValues.lazyResult = nullptr;
            NullFlagManagement fromSlots(&c.lazyState);
            h.host.slots[op.id](c, synthetic, &fromSlots);
            Expression* result = c.operandValues.lazyResult;
            c.operandValues = saved;
            ASSERT_NE(result, nullptr) << op.name;
            uint32_t shift = 32 - op.size;
            uint32_t a = op.id == X86I_SHL ? row.a
                         : op.id == X86I_SAR ? uint32_t(int32_t(row.a << shift) >> shift)
                                             : (row.a << shift) >> shift;
            h.eval.registers[REG_LAZY0] = a;
            h.eval.registers[REG_LAZY1] = row.b;
            uint32_t mask = op.size == 32 ? 0xFFFFFFFF : (1u << op.size) - 1;
            h.eval.registers[REG_LAZY2] = kSource & mask;
            h.eval.registers[REG_CF] = row.carryIn;
            EXPECT_EQ(uint32_t(h.eval.evaluate(result)) & mask, row.result & mask)
                << op.name << " a=" << std::hex << row.a << " b=" << row.b << " cf=" << row.carryIn;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000u);
}

} // namespace
