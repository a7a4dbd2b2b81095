// Faults, traps, SIDT, CPUID and RDTSC over assembled x86 cases: which substitute ends the
// block, with which argument, and at which address the subject sees it.
#include "X86OperationRows.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/IRNodeClasses.h"

namespace {

using Substitute = void (*)(ThreadContext*, BasicBlock*);

struct TrapRow {
    const char* name;
    const char* behaviour;
    Substitute substitute;
    uint32_t temp1;      // 0xFFFFFFFF: the instruction's own address
    uint32_t eipOffset;  // where the subject sees the fault or trap
    uint32_t instructions;
};

constexpr uint32_t kOwnAddress = 0xFFFFFFFFu;

TEST(X86SystemOperations, FaultsAndTrapsEndTheBlockWithTheirSubstitute)
{
    const TrapRow rows[] = {
        {"ud2", "UD2 raises #UD at itself", subst_IllegalInst, kOwnAddress, 0, 1},
        {"lock_nop", "LOCK NOP raises #UD at itself", subst_IllegalInst, kOwnAddress, 0, 1},
        {"add_then_hlt", "HLT raises #GP at itself after the ADD", subst_CPLViolation, kCaseStart + 2, 2, 2},
        {"cli", "CLI raises #GP", subst_CPLViolation, kOwnAddress, 0, 1},
        {"overlong", "an instruction of more than 15 bytes raises #GP", subst_CPLViolation, kOwnAddress, 0, 1},
        {"int3_after_add", "INT3 traps after itself", subst_BreakpointTrap, 3, 3, 2},
        {"int1", "INT1 traps after itself", subst_BreakpointTrap, 1, 1, 1},
        {"cpuid", "CPUID goes on after itself", subst_CPUID, kOwnAddress, 2, 1},
    };
    for (const TrapRow& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        h.eval.registers[REG_EAX] = 1;
        h.eval.registers[REG_EBX] = 2;
        EXPECT_EQ(h.ir->pendingBlockHelper, row.substitute) << row.behaviour;
        EXPECT_EQ(h.constructor->instructionCount, row.instructions) << row.behaviour;
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart + row.eipOffset) << row.behaviour;
        if (row.substitute != subst_CPUID) {
            EXPECT_EQ(h.reg(REG_TEMP1), row.temp1 == kOwnAddress ? kCaseStart : row.temp1) << row.behaviour;
        }
        // What ran before the instruction stays done.
        if (row.instructions == 2) {
            EXPECT_EQ(h.reg(REG_EAX), 3u) << row.behaviour;
        }
    }
}

TEST(X86SystemOperations, IntoPassesTheOverflowFlag)
{
    const struct {
        uint32_t eax, ebx, of;
    } rows[] = {{0x7FFFFFFF, 1, 1}, {1, 2, 0}};
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, "into_after_add"));
        h.eval.registers[REG_EAX] = row.eax;
        h.eval.registers[REG_EBX] = row.ebx;
        EXPECT_EQ(h.ir->pendingBlockHelper, &subst_INTO);
        EXPECT_EQ(h.reg(REG_TEMP1), row.of);
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart + 3);
    }
}

// With limit checking, a second segment override is decoded as an instruction of its own: #GP
// at it, and the override it would have applied is dropped.
TEST(X86SystemOperations, AStrayPrefixRaisesGeneralProtection)
{
    X86BlockHarness h;
    FE_ENABLE_SEGMENT_LIMIT_CHECKING = true; // the harness restores the switches
    ASSERT_TRUE(buildCase(h, "two_overrides"));
    EXPECT_EQ(h.ir->pendingBlockHelper, &subst_CPLViolation);
    EXPECT_EQ(h.context->lazyFlagsWord & (1ull << 2), 0u);
    EXPECT_EQ(h.reg(REG_EIP), h.reg(REG_TEMP1));
}

// SMSW and STR store x86 Linux's answers: the whole register, the low word to memory (the
// bytes after it untouched); SLDT, whose answer depends on the LDT, goes to the interpreter at
// the instruction, after what comes before it in the block.
TEST(X86SystemOperations, SmswStrAndSldt)
{
    X86BlockHarness smsw;
    ASSERT_TRUE(buildCase(smsw, "smsw_register"));
    smsw.eval.registers[REG_EAX] = 0xAAAAAAAA;
    smsw.run();
    EXPECT_EQ(smsw.reg(REG_EAX), 0x80050033u);
    X86BlockHarness memory;
    ASSERT_TRUE(buildCase(memory, "smsw_memory"));
    memory.eval.registers[REG_ECX] = kData;
    memory.eval.writeMemory(kData, 0xAAAAAAAA, 4);
    memory.run();
    EXPECT_EQ(memory.eval.readMemory(kData, 4), 0xAAAA0033u);
    X86BlockHarness str;
    ASSERT_TRUE(buildCase(str, "str_register"));
    str.eval.registers[REG_EAX] = 0xAAAAAAAA;
    str.run();
    EXPECT_EQ(str.reg(REG_EAX), 0xAAAA0040u);
    EXPECT_EQ(str.ir->pendingBlockHelper, nullptr);
    X86BlockHarness sldt;
    ASSERT_TRUE(buildCase(sldt, "sldt_register"));
    EXPECT_EQ(sldt.ir->pendingBlockHelper, &subst_InterpretInstruction);
    EXPECT_EQ(sldt.reg(REG_EIP), kCaseStart + 1);
}

TEST(X86SystemOperations, SidtAndSgdtStoreFixedRegisters)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "sidt"));
    h.eval.registers[REG_ECX] = kData;
    h.eval.writeMemory(kData + 6, 0x77, 1);
    h.run();
    // What x86 Linux shows user mode: limit 0 and its stand-in base for the IDT.
    EXPECT_EQ(h.eval.readMemory(kData, 2), 0u);
    EXPECT_EQ(h.eval.readMemory(kData + 2, 4), 0xFFFF0000u);
    EXPECT_EQ(h.eval.readMemory(kData + 6, 1), 0x77u);
    EXPECT_EQ(h.ir->pendingBlockHelper, nullptr);
    EXPECT_EQ(h.constructor->instructionCount, 2u);
    // What x86 Linux shows user mode: limit 0 and its fixed map's base.
    X86BlockHarness g;
    ASSERT_TRUE(buildCase(g, "sgdt"));
    g.eval.registers[REG_ECX] = kData;
    g.eval.writeMemory(kData + 6, 0x77, 1);
    g.run();
    EXPECT_EQ(g.eval.readMemory(kData, 2), 0u);
    EXPECT_EQ(g.eval.readMemory(kData + 2, 4), 0xFFFE0000u);
    EXPECT_EQ(g.eval.readMemory(kData + 6, 1), 0x77u);
    EXPECT_EQ(g.ir->pendingBlockHelper, nullptr);
}

TEST(X86SystemOperations, RdtscFillsEdxAndEaxAndTheBlockGoesOn)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "rdtsc"));
    h.eval.timeBase = 0x0123456789ABCDEFull;
    EXPECT_EQ(h.countNodes(ExpressionType::X86TimeStamp), 1u);
    EXPECT_EQ(h.reg(REG_EDX), 0x01234567u);
    EXPECT_EQ(h.reg(REG_EAX), 0x89ABCDEFu);
    EXPECT_EQ(h.constructor->instructionCount, 2u);
    EXPECT_EQ(h.ir->pendingBlockHelper, nullptr);
}

} // namespace
