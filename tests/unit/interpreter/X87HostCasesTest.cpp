// Every x87 case against the build machine's x87: one instruction with ST(0), ST(1), a memory
// operand and the flags as the host had them, in double and in 80-bit precision, the four
// rounding modes and both byte orders of the register file. TOP, the valid registers, the
// stack fault, the condition codes the case defines, EFLAGS, the register values and the
// memory operand must agree. In double precision a NaN result need only be a NaN: host double
// arithmetic makes its own.
#include "InterpreterTestSupport.h"

#include "X87HostCases.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

#include <string.h>

#include <map>
#include <string>

namespace {

// One generated row: the state before the instruction, then the host's state after it. The rows
// are positional initialisers, so the order of the fields must match the order in which
// X87HostOracle prints them.
struct X87Row {
    const char* name;
    // flagsIn keeps CF, PF and ZF at their EFLAGS positions, bits 0, 2 and 6.
    unsigned extended, rc, flagsIn;
    floatx80 a, b;
    uint64_t memory[2];
    uint16_t status, tags, flags;
    // ST(0) to ST(2) after the instruction, in stack order and not by physical register.
    floatx80 stack[3];
    uint64_t memoryOut[2];
    // Mask of the status bits to compare for this case; 0 leaves the condition codes unchecked.
    uint16_t codes;
};

const X87Row kRows[] = {
#include "X87HostRows.inc"
};

constexpr uint32_t kCaseBase = kCodeBase + 0x4000;
constexpr uint32_t kOperand = kDataBase + 0x100;

// Subject memory is little-endian; the rows hold its bytes as two little-endian words.
void storeLittle(uint8_t* at, uint64_t value)
{
    // Shifting gives the same bytes on a host of either byte order, which copying the integer
    // would not.
    for (unsigned i = 0; i < 8; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint64_t loadLittle(const uint8_t* at)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i)
        value |= uint64_t(at[i]) << (8 * i);
    return value;
}

bool isNaN(double v)
{
    return v != v;
}

class X87HostCases : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        memcpy(data(kCaseBase), kX87CaseBytes, sizeof kX87CaseBytes);
        for (const X86Case& c : kX87Cases)
            offsets[c.name] = uint32_t(c.offset);
        // load() overwrites this global for each row, so TearDown needs the earlier value.
        savedType = X87_PRECISION_TYPE;
    }
    void TearDown() override
    {
        X87_PRECISION_TYPE = savedType;
        // The last row may have left another rounding mode set, which would change later
        // arithmetic.
        in->setFpuRM(0);
        InterpreterTest::TearDown();
    }
    void load(const X87Row& row)
    {
        X87_PRECISION_TYPE = row.extended;
        // Matches the host after FNINIT and two loads: TOP goes from 0 down to 6, and two valid
        // bits mark physical registers 6 and 7. The stack fault bit starts clear.
        in->tag = (6ull << 43) | (3ull << 30) | (row.extended ? 0x80 : 0);
        // Clears what the previous row left in the registers that start out empty.
        for (unsigned p = 0; p < 6; ++p)
            in->writeExtendedSlot(x87RegisterId(p), floatx80{0, 0});
        if (row.extended) {
            in->writeExtendedSlot(x87RegisterId(6), row.a);
            in->writeExtendedSlot(x87RegisterId(7), row.b);
        } else {
            // The oracle already rounded the operands of double rows to double, so this conversion
            // loses nothing.
            in->writeDoubleSlot(x87RegisterId(6), asDouble(row.a));
            in->writeDoubleSlot(x87RegisterId(7), asDouble(row.b));
        }
        // All 16 bytes are set even for cases without a memory operand, because compare() checks
        // all of them.
        storeLittle(data(kOperand), row.memory[0]);
        storeLittle(data(kOperand + 8), row.memory[1]);
        set(REG_EDX, kOperand);
        set(REG_FPCW, 0x37F | row.rc << 10);
        in->setFpuRM(row.rc);
        set(REG_CF, row.flagsIn & 1);
        set(REG_PF, (row.flagsIn >> 2) & 1);
        set(REG_ZF, (row.flagsIn >> 6) & 1);
        // FNINIT clears these on the host too, so codes that an instruction leaves alone still
        // agree.
        in->setX87ConditionCodes(0, 0, 0, 0);
        set(REG_FPIE, 0);
    }
    static double asDouble(floatx80 v)
    {
        // Rounds to nearest whatever the row's rc, which must affect only the instruction under
        // test.
        uint64_t bits = floatx80_to_float64(v, float_round_nearest_even);
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
    // What differs from the host, or an empty text.
    std::string compare(const X87Row& row)
    {
        std::string out;
        // TOP is bits 11 to 13 of the status word; 0x3000 gives 6.
        unsigned top = (row.status >> 11) & 7;
        if (in->x87Top() != top)
            out += " TOP " + std::to_string(in->x87Top()) + " host " + std::to_string(top);
        for (unsigned p = 0; p < 8; ++p)
            if (in->x87RegisterValid(p) != (((row.tags >> (2 * p)) & 3) != 3))
                out += " valid bit " + std::to_string(p);
        if (((in->tag >> 3) & 1) != ((row.status >> 6) & 1u))
            out += " stack fault";
        if ((in->x87StatusWord() & row.codes) != (row.status & row.codes))
            out += " condition codes " + std::to_string(in->x87StatusWord()) + " host " +
                   std::to_string(row.status);
        uint32_t flags = (get(REG_CF) & 1) | (get(REG_PF) & 1) << 2 | (get(REG_ZF) & 1) << 6;
        if (flags != row.flags)
            out += " eflags " + std::to_string(flags) + " host " + std::to_string(row.flags);
        for (unsigned k = 0; k < 3; ++k) {
            // Stack positions wrap around the eight registers: with TOP 7, ST(1) is register 0.
            unsigned p = (top + k) & 7;
            // An empty register has no value to compare; its emptiness was checked above.
            if (!in->x87RegisterValid(p))
                continue;
            RegisterID slot = x87RegisterId(p);
            if (row.extended) {
                floatx80 v = in->readExtendedSlot(slot);
                if (v.low != row.stack[k].low || v.high != row.stack[k].high)
                    out += " ST(" + std::to_string(k) + ") " + hex(v.high) + ":" + hex(v.low) +
                           " host " + hex(row.stack[k].high) + ":" + hex(row.stack[k].low);
                continue;
            }
            double v = in->readDoubleSlot(slot), host = asDouble(row.stack[k]);
            // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
            bool same = isNaN(host) ? isNaN(v) : memcmp(&v, &host, 8) == 0;
            if (!same)
                out += " ST(" + std::to_string(k) + ") " + std::to_string(v) + " host " +
                       std::to_string(host);
        }
        // Checking the full 16 bytes also catches a store wider than its operand, such as a 4-byte
        // store that touches byte 4.
        const uint64_t got[2] = {loadLittle(data(kOperand)), loadLittle(data(kOperand + 8))};
        if (got[0] != row.memoryOut[0] || got[1] != row.memoryOut[1]) {
            out += " memory " + hex(got[1]) + ":" + hex(got[0]) + " host " +
                   hex(row.memoryOut[1]) + ":" + hex(row.memoryOut[0]);
        }
        return out;
    }
    static std::string hex(uint64_t v)
    {
        char text[20];
        snprintf(text, sizeof text, "%llx", (unsigned long long)v);
        return text;
    }
    std::map<std::string, uint32_t> offsets;
    uint32_t savedType = 0;
};

class X87HostCasesInSwapMode : public X87HostCases,
                               public ::testing::WithParamInterface<uint32_t> {};

TEST_P(X87HostCasesInSwapMode, EveryRowAgreesWithTheHostX87)
{
    // Must come before load(), which fills the register file in the byte order chosen here.
    swapMode = GetParam();
    unsigned failures = 0;
    for (const X87Row& row : kRows) {
        // Without this check, operator[] would insert offset 0 for an unknown name and run the
        // wrong case.
        ASSERT_TRUE(offsets.count(row.name)) << row.name;
        load(row);
        ASSERT_TRUE(runOne(kCaseBase + offsets[row.name])) << row.name;
        ASSERT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE)) << row.name;
        std::string difference = compare(row);
        // Every differing row is counted, but only the first 40 are printed; the final check
        // reports the total.
        if (!difference.empty() && ++failures <= 40)
            ADD_FAILURE() << row.name << (row.extended ? " 80-bit" : " double") << " rc "
                          << row.rc << " a " << hex(row.a.high) << ":" << hex(row.a.low) << " b "
                          << hex(row.b.high) << ":" << hex(row.b.low) << " memory "
                          << hex(row.memory[0]) << ":" << difference;
    }
    EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(SwapModes, X87HostCasesInSwapMode,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                           uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
