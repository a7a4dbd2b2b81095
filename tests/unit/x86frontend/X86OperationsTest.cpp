// The integer operations over assembled x86 cases: each block is built with the real
// operations and its IR run by the reference evaluator. Expected values follow the x86 rules
// of each instruction.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"

#include "irConstructor/Sx86/LazyFlagRules.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <initializer_list>
#include <string>

namespace {

constexpr uint64_t kDsBase = 1ull << 49;

TEST(X86Operations, AluAndLockedForms)
{
    const Row rows[] = {
        {"add_registers", "ADD", {{REG_EAX, 5}, {REG_EBX, 7}}, {}, {{REG_EAX, 12}}, {}, 0},
        {"inc_eax", "INC wraps", {{REG_EAX, 0xFFFFFFFF}}, {}, {{REG_EAX, 0}}, {}, 0},
        {"inc_byte_memory", "INC byte leaves the next byte", {}, {{kData, 0x12FF, 4}}, {}, {{kData, 0x1200, 4}}, 0},
        {"sbb_registers", "SBB subtracts the carry too", {{REG_EAX, 10}, {REG_EBX, 3}, {REG_CF, 1}}, {},
         {{REG_EAX, 6}}, {}, 0},
        {"neg_memory", "NEG", {}, {{kData, 5, 4}}, {}, {{kData, 0xFFFFFFFB, 4}}, 0},
        {"not_word", "NOT of a word keeps the upper half", {{REG_EAX, 0x12340F0F}}, {}, {{REG_EAX, 0x1234F0F0}}, {}, 0},
        {"lea_scaled", "LEA without the segment base", {{REG_EBX, 0x100}, {REG_DS_BASE, 0x4000}}, {}, {{REG_EAX, 0x8108}}, {},
         kDsBase},
        {"lock_add_memory", "LOCK ADD", {{REG_EBX, 0x22}}, {{kData, 0x10, 4}}, {}, {{kData, 0x32, 4}}, 0},
        {"lock_not_memory", "LOCK NOT", {}, {{kData, 0x0F0F0F0F, 4}}, {}, {{kData, 0xF0F0F0F0, 4}}, 0},
        {"lock_neg_memory", "LOCK NEG of a word", {}, {{kData, 0x00050001, 4}}, {}, {{kData, 0x0005FFFF, 4}}, 0},
        {"lock_adc_memory", "LOCK ADC adds the carry", {{REG_EBX, 5}, {REG_CF, 1}}, {{kData, 10, 4}}, {},
         {{kData, 16, 4}}, 0},
        {"lock_sbb_memory", "LOCK SBB of a byte", {{REG_EBX, 5}, {REG_CF, 1}}, {{kData, 0x12345610, 4}}, {},
         {{kData, 0x1234560A, 4}}, 0},
        {"lock_and_memory", "LOCK AND", {}, {{kData, 0xFFFFFFFF, 4}}, {}, {{kData, 0xF0F0, 4}}, 0},
    };
    for (const Row& row : rows)
        check(row);
}

TEST(X86Operations, EachLockedFormOnMemoryIsOneAtomicNode)
{
    const struct {
        const char* name;
        ExpressionType type;
    } cases[] = {
        {"lock_add_memory", ExpressionType::AtomicAdd},     {"lock_adc_memory", ExpressionType::AtomicAdd},
        {"lock_sbb_memory", ExpressionType::AtomicSubtract}, {"lock_and_memory", ExpressionType::AtomicAnd},
        {"lock_not_memory", ExpressionType::AtomicNot},     {"lock_neg_memory", ExpressionType::AtomicNegate},
        {"lock_xadd_memory", ExpressionType::AtomicAdd},    {"lock_cmpxchg_byte", ExpressionType::AtomicCompareExchange},
        {"xchg_memory", ExpressionType::AtomicExchange},    {"lock_xchg_byte_memory", ExpressionType::AtomicExchange},
    };
    for (const auto& c : cases) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, c.name));
        EXPECT_EQ(h.countNodes(c.type), 1u) << c.name;
        // The only memory operation: no separate load or store of the operand.
        EXPECT_EQ(h.countNodes(ExpressionType::Load) + h.countNodes(ExpressionType::Store), 0u) << c.name;
        // Registered with the rectification table once, before the atomic access.
        EXPECT_EQ(h.services.faultPoints.size(), 1u) << c.name;
    }
}

// Every locked read-modify-write at every size is one atomic node of its size, whatever the
// thread count: nothing in the front end asks how many threads the process has, and the node
// is the only access of the operand (no plain load and store that a second process sharing
// the memory could slip between). CMPXCHG8B goes to its substitute, which reserves.
TEST(X86Operations, EveryLockedFormAtEverySizeIsOneAtomicNode)
{
    using E = ExpressionType;
    const struct {
        const char* op;
        E type;
        const char* sizes;
    } forms[] = {
        {"add", E::AtomicAdd, "bwl"},       {"adc", E::AtomicAdd, "bwl"},
        {"sub", E::AtomicSubtract, "bwl"},  {"sbb", E::AtomicSubtract, "bwl"},
        {"and", E::AtomicAnd, "bwl"},       {"or", E::AtomicOr, "bwl"},
        {"xor", E::AtomicXor, "bwl"},       {"inc", E::AtomicAdd, "bwl"},
        {"dec", E::AtomicSubtract, "bwl"},  {"neg", E::AtomicNegate, "bwl"},
        {"not", E::AtomicNot, "bwl"},       {"xchg", E::AtomicExchange, "bwl"},
        {"xadd", E::AtomicAdd, "bwl"},      {"cmpxchg", E::AtomicCompareExchange, "bwl"},
        {"bts", E::AtomicBitTestSet, "wl"}, {"btr", E::AtomicBitTestReset, "wl"},
        {"btc", E::AtomicBitTestComplement, "wl"},
    };
    for (const auto& form : forms)
        for (const char* size = form.sizes; *size; ++size)
            for (const char* suffix : {"", "_immediate"}) {
                const bool bitTest = form.op[0] == 'b';
                if (*suffix && !bitTest)
                    continue;
                const std::string name = std::string("locked_") + form.op + "_" + *size + suffix;
                SCOPED_TRACE(name);
                X86BlockHarness h;
                ASSERT_TRUE(buildCase(h, name.c_str()));
                ASSERT_EQ(h.countNodes(form.type), 1u);
                EXPECT_EQ(h.countNodes(E::Load) + h.countNodes(E::Store), 0u);
                for (uint32_t i = 0; i < h.ir->loadStores.count; ++i) {
                    const AbstractOperation* node = h.ir->loadStores.items[i];
                    // A bit test locks the halfword or word of its bit: 16- or 32-bit.
                    if (node != nullptr && node->is(form.type) && !bitTest) {
                        EXPECT_EQ(node->sizeType, *size == 'b' ? kSize8 : *size == 'w' ? kSize16 : kSize32);
                    }
                }
                EXPECT_EQ(h.ir->pendingBlockHelper, nullptr);
            }
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "locked_cmpxchg8b"));
    EXPECT_EQ(h.ir->pendingBlockHelper, &subst_CMPXCHG8B);
    EXPECT_EQ(h.constructor->instructionCount, 1u) << "the block ends at the substitute";
}

TEST(X86Operations, MisplacedLockRaisesIllegalInstruction)
{
    for (const char* name : {"lock_add_into_register", "lock_mov", "lock_xadd_register"}) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, name));
        EXPECT_EQ(h.ir->pendingBlockHelper, &subst_IllegalInst) << name;
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart) << name << ": the fault lies at the instruction";
        EXPECT_EQ(h.constructor->instructionCount, 1u) << name;
        EXPECT_EQ(h.countNodes(ExpressionType::AtomicAdd), 0u) << name;
        // The instruction does nothing before the fault: a LOCK MOV stores nothing.
        EXPECT_EQ(h.countNodes(ExpressionType::Store), 0u) << name;
    }
}

// Built as a group member, a flag-setting block counts a lazy-operand slot as written when it
// names the operand in the word instead (an x86 register, a small constant, the first operand
// again): the slot's older value is read by nothing after it, so a predecessor need not store it
// on the way here. An operand in the slot itself is a plain definition.
TEST(X86Operations, LazyOperandsKeptInTheWordEndTheirSlotsLiveness)
{
    for (const char* name : {"sub_small_constant", "sub_large_constant_from_esp", "cmp_eax_with_itself"}) {
        X86BlockHarness h;
        h.groupBlock = true;
        ASSERT_TRUE(h.build(kOperationCases, kOperationCaseBytes, name));
        EXPECT_TRUE(IRContext::testBit(h.ir->written, REG_LAZY0)) << name;
        EXPECT_TRUE(IRContext::testBit(h.ir->written, REG_LAZY1)) << name;
        EXPECT_FALSE(IRContext::testBit(h.ir->readBeforeWritten, REG_LAZY0)) << name;
        EXPECT_FALSE(IRContext::testBit(h.ir->readBeforeWritten, REG_LAZY1)) << name;
    }
}

// A SUB or CMP computes all six flags from its operands and result: the flag slots' older
// values (a carry an SBB before left for its own flags) are read by nothing after it.
TEST(X86Operations, FlagsComputedFromOperandsEndTheFlagSlotsLiveness)
{
    for (const char* name : {"sub_small_constant", "sub_large_constant_from_esp", "cmp_eax_with_itself"}) {
        X86BlockHarness h;
        h.groupBlock = true;
        ASSERT_TRUE(h.build(kOperationCases, kOperationCaseBytes, name));
        for (uint32_t slot = REG_OF; slot <= REG_CF; ++slot) {
            EXPECT_TRUE(IRContext::testBit(h.ir->written, slot)) << name << " slot " << slot;
            EXPECT_FALSE(IRContext::testBit(h.ir->readBeforeWritten, slot)) << name << " slot " << slot;
        }
    }
}

TEST(X86Operations, ExchangesAndMoves)
{
    const Row rows[] = {
        {"xchg_eax_eax", "XCHG EAX, EAX", {{REG_EAX, 0x1234}}, {}, {{REG_EAX, 0x1234}}, {}, 0},
        {"xchg_registers", "XCHG", {{REG_EAX, 1}, {REG_EBX, 2}}, {}, {{REG_EAX, 2}, {REG_EBX, 1}}, {}, 0},
        {"xchg_memory", "XCHG with memory", {{REG_EBX, 7}}, {{kData, 9, 4}}, {{REG_EBX, 9}}, {{kData, 7, 4}}, 0},
        {"lock_xchg_byte_memory", "XCHG of bytes", {{REG_EBX, 0x11223344}}, {{kData, 0xAABBCCDD, 4}},
         {{REG_EBX, 0x112233DD}}, {{kData, 0xAABBCC44, 4}}, 0},
        {"xadd_eax_eax", "XADD EAX, EAX doubles", {{REG_EAX, 0x21}}, {}, {{REG_EAX, 0x42}}, {}, 0},
        {"xadd_memory", "XADD", {{REG_EBX, 3}}, {{kData, 10, 4}}, {{REG_EBX, 10}}, {{kData, 13, 4}}, 0},
        {"lock_xadd_memory", "LOCK XADD", {{REG_EBX, 3}}, {{kData, 10, 4}}, {{REG_EBX, 10}}, {{kData, 13, 4}}, 0},
        {"lock_cmpxchg_byte", "LOCK CMPXCHG compares AL only", {{REG_EAX, 0x12345678}, {REG_EBX, 0xFFFFFF9A}},
         {{kData, 0xCCCCCC78, 4}}, {{REG_EAX, 0x12345678}}, {{kData, 0xCCCCCC9A, 4}}, 0},
        {"lock_cmpxchg_word", "LOCK CMPXCHG failing loads AX", {{REG_EAX, 0x11112222}, {REG_EBX, 5}},
         {{kData, 0x33334444, 4}}, {{REG_EAX, 0x11114444}}, {{kData, 0x33334444, 4}}, 0},
        {"cmpxchg_memory", "CMPXCHG failing writes the old value back", {{REG_EAX, 1}, {REG_EBX, 3}},
         {{kData, 2, 4}}, {{REG_EAX, 2}}, {{kData, 2, 4}}, 0},
        {"cmpxchg_memory", "CMPXCHG succeeding", {{REG_EAX, 2}, {REG_EBX, 3}}, {{kData, 2, 4}}, {{REG_EAX, 2}},
         {{kData, 3, 4}}, 0},
        {"cmpxchg_registers", "CMPXCHG on registers", {{REG_EAX, 5}, {REG_ESI, 5}, {REG_EBX, 9}}, {},
         {{REG_EAX, 5}, {REG_ESI, 9}}, {}, 0},
        {"movzx_byte", "MOVZX of 0x80", {}, {{kData, 0x80, 1}}, {{REG_EAX, 128}}, {}, 0},
        {"movsx_byte", "MOVSX of 0x80", {}, {{kData, 0x80, 1}}, {{REG_EAX, 0xFFFFFF80}}, {}, 0},
        {"mov_byte_register", "MOV to AH", {{REG_EAX, 0x11223344}, {REG_EBX, 0xAB}}, {}, {{REG_EAX, 0x1122AB44}}, {}, 0},
        {"cwde", "CWDE", {{REG_EAX, 0x12348000}}, {}, {{REG_EAX, 0xFFFF8000}}, {}, 0},
        {"cbw", "CBW", {{REG_EAX, 0x12345680}}, {}, {{REG_EAX, 0x1234FF80}}, {}, 0},
        {"cdq", "CDQ of a negative", {{REG_EAX, 0x80000000}, {REG_EDX, 7}}, {}, {{REG_EDX, 0xFFFFFFFF}}, {}, 0},
        {"cdq", "CDQ of a positive", {{REG_EAX, 5}, {REG_EDX, 7}}, {}, {{REG_EDX, 0}}, {}, 0},
        {"cwd", "CWD", {{REG_EAX, 0x8000}, {REG_EDX, 0x12345678}}, {}, {{REG_EDX, 0x1234FFFF}}, {}, 0},
        {"xlat", "XLAT", {{REG_EBX, kData}, {REG_EAX, 0x11223305}}, {{kData + 5, 0x77, 1}}, {{REG_EAX, 0x11223377}}, {}, 0},
        {"bswap", "BSWAP", {{REG_ESI, 0x11223344}}, {}, {{REG_ESI, 0x44332211}}, {}, 0},
        {"lahf", "LAHF with every flag set",
         {{REG_EAX, 0}, {REG_SF, 1}, {REG_ZF, 1}, {REG_AF, 1}, {REG_PF, 1}, {REG_CF, 1}, {REG_OF, 1}}, {},
         {{REG_EAX, 0xD700}}, {}, 0},
        {"salc", "SALC with CF", {{REG_EAX, 0x12345600}, {REG_CF, 1}}, {}, {{REG_EAX, 0x123456FF}}, {}, 0},
        {"salc", "SALC without CF", {{REG_EAX, 0x12345611}, {REG_CF, 0}}, {}, {{REG_EAX, 0x12345600}}, {}, 0},
    };
    for (const Row& row : rows)
        check(row);
}

// The compare-exchange node takes (address, new value, comparand).
TEST(X86Operations, CompareExchangeNodeTakesTheNewValueFirst)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "lock_cmpxchg_word"));
    h.eval.registers[REG_ECX] = kData;
    h.eval.registers[REG_EAX] = 0x1111AAAA;
    h.eval.registers[REG_EBX] = 0x2222BBBB;
    AbstractOperation* node = nullptr;
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i)
        if (h.ir->loadStores.items[i] && h.ir->loadStores.items[i]->is(ExpressionType::AtomicCompareExchange))
            node = h.ir->loadStores.items[i];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(h.eval.evaluate(node->operands[1]), 0xBBBBu); // new value, masked to the size
    EXPECT_EQ(h.eval.evaluate(node->operands[2]), 0xAAAAu); // comparand
}

TEST(X86Operations, CompareExchange8BytesCallsItsSubstitute)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "cmpxchg8b"));
    h.eval.registers[REG_ESI] = kData;
    EXPECT_EQ(h.ir->pendingBlockHelper, &subst_CMPXCHG8B);
    EXPECT_EQ(h.reg(REG_TEMP1), kData);
    EXPECT_EQ(h.reg(REG_EIP), kCaseStart); // it faults at itself
    EXPECT_EQ(h.constructor->instructionCount, 1u);
    EXPECT_EQ((h.context->lazyFlagsWord >> 36) & 0x7F, 0u); // the flags are in their slots
}

} // namespace

namespace {

// The double-shift, rotate and bit-scan builders on constant inputs, by the x86 rules.
TEST(X86ExpressionBuilders, ShiftsRotatesAndScans)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "end"));
    X86IRConstructor& c = *h.constructor;
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    auto k = [&](uint32_t v) { return b.makeConstant(v); };
    auto value = [&](Expression* e) { return uint32_t(h.eval.evaluate(e)); };
    EXPECT_EQ(value(c.buildShiftLeftDouble(k(0x12345678), k(0x9ABCDEF0), k(32), 32)), 0x12345678u); // count 0
    EXPECT_EQ(value(c.buildShiftLeftDouble(k(0x12345678), k(0x9ABCDEF0), k(4), 32)), 0x23456789u);
    // A word count past 16 shifts dest:src:dest, as qemu-i386 and Intel processors do.
    EXPECT_EQ(value(c.buildShiftLeftDouble(k(0x1234), k(0xABCD), k(20), 16)) & 0xFFFF, 0xBCD1u);
    EXPECT_EQ(value(c.buildShiftLeftDouble(k(0x1234), k(0xABCD), k(16), 16)) & 0xFFFF, 0xABCDu); // all bits out
    EXPECT_EQ(value(c.buildShiftRightDouble(k(0x1234), k(0xABCD), k(16), 16)) & 0xFFFF, 0xABCDu);
    EXPECT_EQ(value(c.buildShiftRightDouble(k(0x12345678), k(0x9ABCDEF0), k(8), 32)), 0xF0123456u);
    EXPECT_EQ(value(c.buildRotateLeft(k(0x80000001), k(1), 32)), 0x00000003u);
    EXPECT_EQ(value(c.buildRotateRight(k(0x81), k(1), 8)) & 0xFF, 0xC0u);
    EXPECT_EQ(value(c.buildRotateCarryLeft(k(0x81), k(9), k(1), 8)) & 0xFF, 0x81u); // 9 mod 9 = 0
    EXPECT_EQ(value(c.buildRotateCarryLeft(k(0x81), k(10), k(1), 8)) & 0xFF, 0x03u); // by 1: CF in
    EXPECT_EQ(value(c.buildRotateCarryLeft(k(0x81), k(3), k(0), 8)) & 0xFF, 0x0Au);
    EXPECT_EQ(value(c.buildRotateCarryRight(k(0x81), k(1), k(1), 8)) & 0xFF, 0xC0u);
    EXPECT_EQ(value(c.buildRotateCarryRight(k(0x81), k(2), k(0), 8)) & 0xFF, 0xA0u);
    const struct {
        uint32_t x, reverse, forward;
    } scans[] = {{65536, 16, 16}, {65537, 16, 0}, {0x80000000u, 31, 31}, {1, 0, 0}, {0x00F0F000, 23, 12}};
    for (const auto& s : scans) {
        EXPECT_EQ(value(c.buildBitScanReverse(k(s.x), k(77))), s.reverse) << std::hex << s.x;
        EXPECT_EQ(value(c.buildBitScanForward(k(s.x), k(77))), s.forward) << std::hex << s.x;
    }
    EXPECT_EQ(value(c.buildBitScanReverse(k(0), k(77))), 77u);
    EXPECT_EQ(value(c.buildBitScanForward(k(0), k(77))), 77u);
    // The same through register values the builder cannot fold.
    h.eval.registers[REG_ESI] = 0x00F0F000;
    Expression* esi = h.constructor->lazyState.loadRegister(REG_ESI, 0);
    EXPECT_EQ(value(c.buildBitScanReverse(esi, k(77))), 23u);
    EXPECT_EQ(value(c.buildBitScanForward(esi, k(77))), 12u);
    h.eval.registers[REG_EDI] = 10;
    Expression* edi = h.constructor->lazyState.loadRegister(REG_EDI, 0);
    EXPECT_EQ(value(c.buildRotateCarryLeft(k(0x81), edi, k(1), 8)) & 0xFF, 0x03u);
    EXPECT_EQ(value(c.buildShiftLeftDouble(k(0x12345678), k(0x9ABCDEF0), edi, 32)), 0xD159E26Au);
}

} // namespace

namespace {

const Expression* withoutSignExtension(const Expression* e)
{
    return e->is(ExpressionType::SignExtendTo64) ? e->operands[0] : e;
}

// CMP; Jcc decides on the operands themselves: no flag is built.
TEST(X86LazyFlagConditions, CompareFeedsTheBranchDirectly)
{
    X86BlockHarness h;
    FE_EXTENDED_BLOCK = false;
    ASSERT_TRUE(buildCase(h, "cmp_jb"));
    Expression* condition = h.context->exitExpression;
    ASSERT_TRUE(condition->is(ExpressionType::LessThan)) << int(condition->expressionType);
    EXPECT_EQ(condition->destinationType, uint32_t(kUnsigned));
    EXPECT_TRUE(withoutSignExtension(condition->operands[0])->is(ExpressionType::RegisterRead));
    EXPECT_TRUE(withoutSignExtension(condition->operands[1])->is(ExpressionType::RegisterRead));

    X86BlockHarness bytes;
    FE_EXTENDED_BLOCK = false;
    ASSERT_TRUE(buildCase(bytes, "cmp_byte_jl"));
    Expression* signedCompare = bytes.context->exitExpression;
    ASSERT_TRUE(signedCompare->is(ExpressionType::LessThan));
    EXPECT_EQ(signedCompare->destinationType, uint32_t(kSigned));
    for (int i = 0; i < 2; ++i) {
        const Expression* operand = withoutSignExtension(signedCompare->operands[i]);
        ASSERT_TRUE(operand->is(ExpressionType::ShiftLeftImm)) << i;
        EXPECT_EQ(operand->immediates[0], 24u);
    }
}

// The word carries add 32 to the next block; adc 16 has no encoding and is rectified.
TEST(X86LazyFlagConditions, WhatTheWordCarriesAcrossBlocks)
{
    X86BlockHarness add;
    ASSERT_TRUE(buildCase(add, "add_long"));
    EXPECT_EQ((add.context->lazyFlagsWord >> 38) & 31, 2u);
    EXPECT_EQ(add.ir->getPendingDefinitionValue(REG_CF), nullptr);

    X86BlockHarness adc;
    ASSERT_TRUE(buildCase(adc, "adc_word"));
    adc.eval.registers[REG_EAX] = 0xFFFF;
    adc.eval.registers[REG_EBX] = 0;
    adc.eval.registers[REG_CF] = 1;
    EXPECT_EQ((adc.context->lazyFlagsWord >> 36) & 0x7F, 0u);
    EXPECT_EQ(adc.reg(REG_CF), 1u); // 0xFFFF + 0 + 1 carries out of 16 bits
    EXPECT_EQ(adc.reg(REG_ZF), 1u);
    EXPECT_EQ(adc.reg(REG_AF), 1u);
}

// Seventeen INC CL without a flag read: the queue is committed when the seventeenth comes.
TEST(X86LazyFlagConditions, SeventeenRecordsCommitTheQueue)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "seventeen_records"));
    h.eval.registers[REG_ECX] = 0xF0;
    h.eval.registers[REG_ESP] = kStack;
    h.eval.registers[REG_CF] = 1;
    EXPECT_EQ(h.reg(REG_ECX), 0x01u);
    uint32_t flags = h.memory32(kStack - 4);
    // 0xF0 + 17 = 0x101: the last INC gives 0x00 -> 0x01 from 0x00; CF kept from before.
    EXPECT_EQ(flags & 0x8D5u, 0x1u); // CF 1, ZF 0, SF 0, OF 0, AF 0, PF 0 (0x01 has odd parity)
}

} // namespace

namespace {

// RCR by 1: x86 sets OF to the operand's top bit XOR the carry before the rotate.
TEST(X86LazyFlagRules, RotateThroughCarryRightOverflow)
{
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    const struct {
        uint32_t value, count, carry, overflow;
    } cases[] = {{0x80, 1, 0, 1}, {0x80, 1, 1, 0}, {0x00, 1, 1, 1}, {0x7F, 1, 0, 0}, {0x80, 2, 0, 5}};
    for (const auto& c : cases) {
        X86BlockHarness fresh;
        ASSERT_TRUE(buildCase(fresh, "end"));
        LazyFlagRules freshRules(fresh.constructor->lazyState);
        fresh.eval.registers[REG_CF] = c.carry;
        fresh.eval.registers[REG_OF] = 5; // a count other than 1 keeps OF
        LazyRuleOperands o{b.makeConstant(c.value), b.makeConstant(c.count), nullptr, nullptr, 8};
        EXPECT_EQ(uint32_t(fresh.eval.evaluate(freshRules.build(FlagRule::RcrO, X86_FLAG_OF, o))), c.overflow)
            << std::hex << c.value << " count " << c.count << " cf " << c.carry;
    }
}

} // namespace

namespace {

size_t shiftsIn(const AbstractOperation* node, int depth = 0)
{
    if (node == nullptr || depth > 16)
        return 0;
    size_t n = node->expressionType == ExpressionType::ShiftLeftImm ? 1 : 0;
    for (uint32_t i = 0; i < node->operandCount && i < 4; ++i)
        n += shiftsIn(node->operands[i], depth + 1);
    return n;
}

// A byte compare decides on the low bytes alone. Operands that may hold other bits above
// (whole registers) are shifted up first; a zero-extended load against a constant is compared
// as it is for an equality or an unsigned order.
TEST(X86Conditions, AByteCompareShiftsOnlyOperandsThatMayHoldHigherBits)
{
    const struct {
        const char* name;
        uint32_t eax, ebx, byte, taken;
        bool shifted;
    } cases[] = {
        {"compare_byte_memory_zero", 0, 0, 0x00, 0, false},
        {"compare_byte_memory_zero", 0, 0, 0x80, 1, false},
        {"compare_bytes_registers", 0x12345605, 0x05, 0, 0, true},
        {"compare_bytes_registers", 0x00000105, 0x06, 0, 1, true},
        {"compare_bytes_registers_below", 0x00000105, 0x00000206, 0, 1, true},
        {"compare_bytes_registers_below", 0x00000207, 0x00000106, 0, 0, true},
    };
    for (const auto& c : cases) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, c.name));
        h.eval.registers[REG_ECX] = kData;
        h.eval.registers[REG_EAX] = c.eax;
        h.eval.registers[REG_EBX] = c.ebx;
        h.eval.writeMemory(kData, c.byte, 1);
        EXPECT_EQ(c.taken, h.exitValue()) << c.name << std::hex << " eax " << c.eax << " ebx " << c.ebx;
        EXPECT_EQ(c.shifted, shiftsIn(h.context->exitExpression) != 0) << c.name;
    }
}

} // namespace
