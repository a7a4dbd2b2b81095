// Shifts, rotates, double shifts, register bit tests, XADD, CMPXCHG, XCHG and CMOVcc against
// the build machine's x86 processor: each case is one instruction, run by the interpreter
// from the same registers and flags; results and the flags x86 defines must agree.
#include "InterpreterTestSupport.h"

#include "HostFlagCases.h"

#include <string.h>

#include <map>
#include <string>

namespace {

// Filled by position from the generated rows, so the field order must match the order the oracle
// prints: registers and flags before the instruction, then the host's results. The two masks pick
// the bits that are compared.
struct HostRow {
    const char* name;
    uint32_t eax, ebx, ecx, flagsIn;
    uint32_t outEax, outEbx, outEcx, flags, flagMask, eaxMask;
};

const HostRow kRows[] = {
#include "HostFlagRows.inc"
};

constexpr uint32_t kCaseBase = kCodeBase + 0x4000;

struct FlagBit {
    RegisterID slot;
    unsigned bit;
};
constexpr FlagBit kFlagBits[] = {{REG_CF, 0}, {REG_PF, 2}, {REG_AF, 4},
                                 {REG_ZF, 6}, {REG_SF, 7}, {REG_OF, 11}};

class HostFlagCases : public InterpreterTest {
protected:
    void SetUp() override
    {
        // The base SetUp fills the whole window with 0xF4, so copying the cases before it would
        // wipe them out.
        InterpreterTest::SetUp();
        memcpy(data(kCaseBase), kHostCaseBytes, sizeof kHostCaseBytes);
        for (const X86Case& c : kHostCases)
            offsets[c.name] = uint32_t(c.offset);
    }
    uint32_t flags()
    {
        uint32_t f = 0;
        // Each flag has its own slot and contributes its low bit at its EFLAGS position: CF and ZF
        // set give 0x41.
        for (const FlagBit& b : kFlagBits)
            f |= (get(b.slot) & 1) << b.bit;
        return f;
    }
    void setFlags(uint32_t f)
    {
        for (const FlagBit& b : kFlagBits)
            set(b.slot, (f >> b.bit) & 1);
    }
    std::map<std::string, uint32_t> offsets;
};

TEST_F(HostFlagCases, EveryRowAgreesWithTheHostProcessor)
{
    unsigned failures = 0;
    for (const HostRow& row : kRows) {
        // Without this check, offsets[] would add an unknown name with offset 0 and run whatever
        // sits at kCaseBase.
        ASSERT_TRUE(offsets.count(row.name)) << row.name;
        set(REG_EAX, row.eax);
        set(REG_EBX, row.ebx);
        set(REG_ECX, row.ecx);
        setFlags(row.flagsIn);
        ASSERT_TRUE(runOne(kCaseBase + offsets[row.name])) << row.name;
        ASSERT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE)) << row.name;
        // Undefined bits drop out on both sides. A shldw by 17 has flagMask 0 and eaxMask
        // 0xFFFF0000, so the upper half of EAX is compared along with all of EBX and ECX.
        const bool same = (get(REG_EAX) & row.eaxMask) == (row.outEax & row.eaxMask) &&
                          get(REG_EBX) == row.outEbx && get(REG_ECX) == row.outEcx &&
                          (flags() & row.flagMask) == (row.flags & row.flagMask);
        // Mismatches past the twentieth are still counted but not printed, which keeps a broad
        // failure readable.
        if (!same && ++failures <= 20) {
            ADD_FAILURE() << row.name << std::hex << " eax 0x" << row.eax << " ebx 0x" << row.ebx
                          << " ecx 0x" << row.ecx << " flags in 0x" << row.flagsIn
                          << ": eax 0x" << get(REG_EAX) << " (host 0x" << row.outEax
                          << ") ebx 0x" << get(REG_EBX) << " (0x" << row.outEbx << ") ecx 0x"
                          << get(REG_ECX) << " (0x" << row.outEcx << ") flags 0x" << flags()
                          << " (0x" << row.flags << ", mask 0x" << row.flagMask << ")";
        }
    }
    EXPECT_EQ(failures, 0u);
}

} // namespace
