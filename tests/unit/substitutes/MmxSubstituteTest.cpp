// The forty packed-integer MMX substitutes against results the host's own MMX instructions
// gave for the same operands, in both byte orders of the register file; where a result lands
// in the slot pair; and that nothing beside the destination changes.
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86MmxSubstitutes.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct HostVector {
    const char* name;
    uint64_t a, b, result;
};

const HostVector kHostVectors[] = {
#include "MmxHostVectors.inc"
};

struct NamedSubstitute {
    const char* name;
    SubstituteRoutine substitute;
};

const NamedSubstitute kSubstitutes[] = {
    {"punpcklbw", subst_PUNPCKLBW}, {"punpcklwd", subst_PUNPCKLWD}, {"punpckldq", subst_PUNPCKLDQ},
    {"punpckhbw", subst_PUNPCKHBW}, {"punpckhwd", subst_PUNPCKHWD}, {"punpckhdq", subst_PUNPCKHDQ},
    {"packsswb", subst_PACKSSWB},   {"packssdw", subst_PACKSSDW},   {"packuswb", subst_PACKUSWB},
    {"pcmpgtb", subst_PCMPGTB},     {"pcmpgtw", subst_PCMPGTW},     {"pcmpgtd", subst_PCMPGTD},
    {"pcmpeqb", subst_PCMPEQB},     {"pcmpeqw", subst_PCMPEQW},     {"pcmpeqd", subst_PCMPEQD},
    {"paddb", subst_PADDB},         {"paddw", subst_PADDW},         {"paddd", subst_PADDD},
    {"paddsb", subst_PADDSB},       {"paddsw", subst_PADDSW},       {"paddusb", subst_PADDUSB},
    {"paddusw", subst_PADDUSW},     {"psubb", subst_PSUBB},         {"psubw", subst_PSUBW},
    {"psubd", subst_PSUBD},         {"psubsb", subst_PSUBSB},       {"psubsw", subst_PSUBSW},
    {"psubusb", subst_PSUBUSB},     {"psubusw", subst_PSUBUSW},     {"pmullw", subst_PMULLW},
    {"pmulhw", subst_PMULHW},       {"pmaddwd", subst_PMADDWD},     {"psrlw", subst_PSRLW},
    {"psrld", subst_PSRLD},         {"psrlq", subst_PSRLQ},         {"psraw", subst_PSRAW},
    {"psrad", subst_PSRAD},         {"psllw", subst_PSLLW},         {"pslld", subst_PSLLD},
    {"psllq", subst_PSLLQ},
};

SubstituteRoutine substituteNamed(const std::string& name)
{
    for (const NamedSubstitute& s : kSubstitutes)
        if (name == s.name)
            return s.substitute;
    return nullptr;
}

class MmxSubstitutes : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        swapMode = GetParam();
        thread_.allocateRegisterBlock();
        // A pattern in every slot, so that a stray write anywhere shows.
        for (uint32_t slot = 0; slot < LAST_VALUE_RegisterID; ++slot)
            thread_.registerBlock[slot] = 0xA5000000u | slot;
    }
    void TearDown() override { swapMode = SWAP_MODE_HOST_ORDER; }

    // As generated code leaves the operands before the call.
    void prepare(uint64_t a, uint64_t b, unsigned destination)
    {
        storeRegisterSlotPair(thread_.registerBlock, REG_MMXTEMP1, a);
        storeRegisterSlotPair(thread_.registerBlock, REG_MMXTEMP2, b);
        X86DataManagement::setRegister(&thread_, REG_TEMP5, mmxRegisterId(destination));
    }
    void callWith(SubstituteRoutine substitute, uint64_t a, uint64_t b, unsigned destination)
    {
        prepare(a, b, destination);
        substitute(&thread_, nullptr);
    }
    uint64_t mm(unsigned n) { return loadRegisterSlotPair(thread_.registerBlock, mmxRegisterId(n)); }

    ThreadContext thread_{false};
};

TEST_P(MmxSubstitutes, EveryInstructionGivesTheHostsResult)
{
    std::set<std::string> covered;
    unsigned k = 0;
    for (const HostVector& v : kHostVectors) {
        SubstituteRoutine substitute = substituteNamed(v.name);
        ASSERT_NE(substitute, nullptr) << v.name;
        covered.insert(v.name);
        const unsigned destination = k++ % 8;
        callWith(substitute, v.a, v.b, destination);
        EXPECT_EQ(mm(destination), v.result)
            << v.name << std::hex << " a=" << v.a << " b=" << v.b << " mm" << destination;
    }
    EXPECT_EQ(covered.size(), sizeof kSubstitutes / sizeof kSubstitutes[0]);
}

// The pair holds one 64-bit value in the register file's order: little-endian, low doubleword
// first, while generated code runs little-endian; big-endian otherwise. Generated code reads
// and writes the pair with one 64-bit access, so this is what it sees.
TEST_P(MmxSubstitutes, TheResultFillsTheSlotPairInTheFilesByteOrder)
{
    const uint64_t a = 0x0123456789ABCDEFull;
    callWith(subst_PADDD, a, 0, 5);
    uint8_t bytes[8];
    memcpy(bytes, &thread_.registerBlock[mmxRegisterId(5)], 8);
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned shift = GetParam() == SWAP_MODE_BYTE_REVERSED ? 8 * i : 56 - 8 * i;
        EXPECT_EQ(bytes[i], uint8_t(a >> shift)) << "byte " << i;
    }
}

TEST_P(MmxSubstitutes, OnlyTheDestinationPairChanges)
{
    prepare(0x8000800080008000ull, 0x0001000100010001ull, 3);
    std::vector<uint32_t> before(thread_.registerBlock, thread_.registerBlock + LAST_VALUE_RegisterID);
    subst_PSUBSW(&thread_, nullptr);
    for (uint32_t slot = 0; slot < LAST_VALUE_RegisterID; ++slot) {
        if (slot == mmxRegisterId(3) || slot == mmxRegisterId(3) + 1u)
            continue;
        EXPECT_EQ(thread_.registerBlock[slot], before[slot]) << "slot " << slot;
    }
}

// A value a substitute wrote reads back unchanged as the next substitute's operand.
TEST_P(MmxSubstitutes, AWrittenRegisterReadsBackThroughAnotherSubstitute)
{
    const uint64_t value = 0xFEDCBA9876543210ull;
    callWith(subst_PUNPCKLDQ, value, value >> 32, 3);
    const uint64_t written = mm(3);
    memcpy(&thread_.registerBlock[REG_MMXTEMP1], &thread_.registerBlock[mmxRegisterId(3)], 8);
    storeRegisterSlotPair(thread_.registerBlock, REG_MMXTEMP2, 0);
    X86DataManagement::setRegister(&thread_, REG_TEMP5, mmxRegisterId(6));
    subst_PSLLQ(&thread_, nullptr);
    EXPECT_EQ(mm(6), written);
}

INSTANTIATE_TEST_SUITE_P(SwapModes, MmxSubstitutes,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
