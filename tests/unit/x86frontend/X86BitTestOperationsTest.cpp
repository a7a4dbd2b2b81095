// Bit tests on memory (the operand moves to the unit that holds the bit), their locked forms
// as one atomic node on the halfword of the bit, and CLD/STD in the lazy-flags word.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

using E = ExpressionType;

struct BitRow {
    const char* name;
    uint32_t offset;   // EAX (AX for the word forms)
    uint32_t address;  // the unit that holds the bit
    uint32_t bit;      // within that unit
    unsigned bytes;
    uint32_t before, after;
};

// kData is 4-aligned: offset 35 is bit 3 of the doubleword 4 bytes up, -1 bit 31 of the one
// 4 bytes down, 200 bit 8 of the one 24 bytes up.
const BitRow kBitRows[] = {
    {"bt_memory", 35, kData + 4, 3, 4, 0x00000008, 0x00000008},
    {"bt_memory", 0xFFFFFFFF, kData - 4, 31, 4, 0x80000000, 0x80000000},
    {"bt_memory", 200, kData + 24, 8, 4, 0xFFFFFEFF, 0xFFFFFEFF},
    {"bts_memory", 35, kData + 4, 3, 4, 0x11110000, 0x11110008},
    {"bts_memory", 0xFFFFFFFF, kData - 4, 31, 4, 0x80000001, 0x80000001},
    {"btr_word_memory", 0xFFF1, kData - 2, 1, 2, 0xFFFF, 0xFFFD},
    {"lock_bts_memory", 35, kData + 4, 3, 4, 0x00000000, 0x00000008},
    {"lock_bts_memory", 200, kData + 24, 8, 4, 0x00000100, 0x00000100},
    {"lock_btr_memory", 0xFFFFFFFF, kData - 4, 31, 4, 0xFFFFFFFF, 0x7FFFFFFF},
    {"lock_btc_memory", 200, kData + 24, 8, 4, 0x0000FFFF, 0x0000FEFF},
    {"lock_bts_word_memory", 35, kData + 4, 3, 2, 0x1234, 0x123C},
    {"lock_btc_immediate", 0, kData, 3, 4, 0x00000000, 0x00000008},
};

TEST(X86BitTests, MemoryFormsWorkOnTheUnitThatHoldsTheBit)
{
    for (const BitRow& row : kBitRows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        h.eval.registers[REG_ECX] = kData;
        h.eval.registers[REG_EAX] = row.offset;
        h.eval.writeMemory(row.address, row.before, row.bytes);
        h.run();
        EXPECT_EQ(h.constructor->plantedFault, X86R_NONE) << row.name;
        EXPECT_EQ(uint32_t(h.eval.readMemory(row.address, row.bytes)), row.after) << row.name << " " << row.offset;
        EXPECT_EQ(h.reg(REG_EBX) & 0xFF, (row.before >> row.bit) & 1) << row.name << " CF, offset " << row.offset;
    }
}

// The atomic node works on the aligned halfword around the byte that holds the bit (a host
// reservation always covers it, whatever the operand's alignment), with the mask of the bit's
// place in that halfword; no separate load or store touches the operand.
TEST(X86BitTests, LockedFormsAreOneAtomicNodeOnTheHalfwordOfTheBit)
{
    for (const BitRow& row : kBitRows) {
        if (std::string(row.name).compare(0, 5, "lock_") != 0)
            continue;
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        h.eval.registers[REG_ECX] = kData;
        h.eval.registers[REG_EAX] = row.offset;
        AbstractOperation* atomic = nullptr;
        for (uint32_t i = 0; i < h.ir->loadStores.count; ++i) {
            AbstractOperation* n = h.ir->loadStores.items[i];
            if (n && (n->is(E::AtomicBitTestSet) || n->is(E::AtomicBitTestReset) || n->is(E::AtomicBitTestComplement))) {
                EXPECT_EQ(atomic, nullptr) << row.name;
                atomic = n;
            }
        }
        ASSERT_NE(atomic, nullptr) << row.name;
        const uint32_t byte = row.address + row.bit / 8;
        const uint32_t bitInHalfword = (byte & 1) * 8 + row.bit % 8;
        EXPECT_EQ(h.eval.evaluate(atomic->operands[1]), uint64_t(1) << bitInHalfword) << row.name;
        EXPECT_EQ(uint32_t(h.eval.evaluate(atomic->operands[0])), byte & ~1u) << row.name;
        EXPECT_EQ(atomic->sizeType, uint32_t(kSize16)) << row.name;
        EXPECT_EQ(h.countNodes(E::Load) + h.countNodes(E::Store), 0u) << row.name;
        EXPECT_EQ(h.services.faultPoints.size(), 1u) << row.name;
    }
}

TEST(X86BitTests, LockedBitTestAndShiftGroupMember6AreIllegal)
{
    for (const char* name : {"lock_bt_memory", "shift_group_member_6", "lock_shl_memory"}) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, name));
        EXPECT_EQ(h.ir->pendingBlockHelper, &subst_IllegalInst) << name;
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart) << name << ": the fault lies at the instruction";
    }
}

TEST(X86ShiftsOnMemory, ReadShiftAndWriteTheOperand)
{
    const Row rows[] = {
        {"shl_memory_by3", "SHL doubleword by 3", {}, {{kData, 0x10000001, 4}}, {}, {{kData, 0x80000008, 4}}, 0},
        {"rol_word_memory", "ROL word by 4 keeps the next word", {}, {{kData, 0xABCD1234, 4}}, {},
         {{kData, 0xABCD2341, 4}}, 0},
        {"shrd_memory", "SHRD brings the source's low byte in at the top", {{REG_EBX, 0xAABBCCDD}},
         {{kData, 0x11223344, 4}}, {}, {{kData, 0xDD112233, 4}}, 0},
        {"rcr_byte_memory", "RCR byte by 1 brings CF in at bit 7", {{REG_CF, 1}}, {{kData, 0x55555502, 4}}, {},
         {{kData, 0x55555581, 4}}, 0},
    };
    for (const Row& row : rows)
        check(row);
}

// DF lives in bit 4 of the word; PUSHF reads it there (EFLAGS bit 10).
TEST(X86DirectionFlag, CldAndStdSetBit4OfTheWord)
{
    X86BlockHarness cleared;
    ASSERT_TRUE(buildCase(cleared, "std_then_cld"));
    EXPECT_EQ((cleared.context->lazyFlagsWord >> 4) & 1, 0u);

    X86BlockHarness set;
    ASSERT_TRUE(buildCase(set, "cld_then_std"));
    EXPECT_EQ((set.context->lazyFlagsWord >> 4) & 1, 1u);
    set.eval.registers[REG_ESP] = kStack;
    EXPECT_EQ((set.memory32(kStack - 4) >> 10) & 1, 1u);
}

} // namespace
