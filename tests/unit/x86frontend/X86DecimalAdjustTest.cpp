// The ASCII and decimal adjusts against qemu-i386: every AL with AF and CF both ways (and
// several bases for AAM and AAD). The result and the defined flags pushed by PUSHF must match;
// the flags read through the flag manager rebuild the adjust on its lazy operands.
#include "X86BlockHarness.h"
#include "X86DecimalCases.h"

#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

struct AdjustRow {
    const char* name;
    uint32_t eax, flagsIn, eaxOut, flags, mask;
};

const AdjustRow kRows[] = {
#include "X86DecimalRows.inc"
};

constexpr uint32_t kStack = 0x10000;

TEST(X86DecimalAdjust, ResultsAndFlagsMatchQemuI386)
{
    size_t checked = 0;
    for (const AdjustRow& row : kRows) {
        X86BlockHarness h;
        ASSERT_TRUE(h.build(kDecimalCases, kDecimalCaseBytes, row.name));
        h.eval.registers[REG_EAX] = row.eax;
        h.eval.registers[REG_ESP] = kStack;
        h.eval.registers[REG_EDX] = 0x5000;
        h.eval.registers[REG_CF] = row.flagsIn & 1;
        h.eval.registers[REG_AF] = (row.flagsIn >> 4) & 1;
        EXPECT_EQ(h.reg(REG_EAX), row.eaxOut) << row.name << " eax=" << std::hex << row.eax << " flags=" << row.flagsIn;
        EXPECT_EQ(h.memory32(kStack - 4) & row.mask, row.flags)
            << row.name << " eax=" << std::hex << row.eax << " flags=" << row.flagsIn;
        ++checked;
    }
    EXPECT_GT(checked, 10000u);
}

} // namespace
