// The MMX handlers at the IR level: moves and bitwise operations on 64-bit values, EMMS on the
// translation-time x87 state, and every packed operation handed to its substitute with its
// operands in mmxtemp1, mmxtemp2 and temp5, ending the block.
#include "X86BlockHarness.h"
#include "X86MmxCases.h"

#include "irConstructor/Sx86/X86MmxSubstitutes.h"
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/IRPassSwitches.h"

namespace {

// Both constants are register inputs that build() puts in ECX and EDX. The cases with a memory
// operand find it at kData + 8, which is why the tests write and read there.
constexpr uint32_t kData = 0x2000;
constexpr uint32_t kExit = 0x5000;
// The two halves of each value differ, and bit 31 of each low half is set. A result taken from the
// wrong half, or a sign-extended one, therefore cannot pass: the low half of kB must give
// 0x89ABCDEF, not 0xFFFFFFFF89ABCDEF.
constexpr uint64_t kA = 0xF0E1D2C3B4A59687ull;
constexpr uint64_t kB = 0x0123456789ABCDEFull;

// Returns false before any register is set when the harness cannot build the case, so callers
// assert on the result. The registers are evaluator inputs, not translation inputs, so a test may
// go on setting others after this returns. A non-zero word gives the block its x87 state at entry,
// as the EMMS test does.
bool build(X86BlockHarness& h, const char* name, uint64_t word = 0)
{
    if (!h.build(kMmxCases, kMmxCaseBytes, name, word))
        return false;
    h.eval.registers[REG_ECX] = kData;
    h.eval.registers[REG_EDX] = kExit;
    return true;
}

// The 64-bit value a register holds when the block ends.
uint64_t value64(X86BlockHarness& h, uint32_t reg)
{
    // The result is dropped: the call is made for its effect on the harness, and the full 64 bits
    // are then read from the pending definition. A null definition means the block left the
    // register alone, so its value is still the evaluator's input.
    h.reg(reg);
    Expression* value = h.ir->getPendingDefinitionValue(reg);
    return value ? h.eval.evaluate(value) : h.eval.registers[reg];
}

TEST(X86MmxOperations, MovesAndBitwiseOperationsComputeOn64Bits)
{
    // PANDN complements the destination, not the source, so its row expects ~kA & kB. The MOVD row
    // expects the upper half cleared, and MM5 starts as kA so that a stale upper half would show.
    const struct {
        const char* name;
        uint32_t destination;
        uint64_t expected;
    } rows[] = {
        {"movq_registers", REG_MM0, kB},
        {"movq_load", REG_MM2, kB},
        {"movd_from_memory", REG_MM5, kB & 0xFFFFFFFF},
        {"pand", REG_MM0, kA & kB},
        {"pandn_memory", REG_MM0, ~kA & kB},
        {"por", REG_MM0, kA | kB},
        {"pxor", REG_MM0, kA ^ kB},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        X86BlockHarness h;
        ASSERT_TRUE(build(h, row.name));
        h.eval.registers[REG_MM0] = kA;
        h.eval.registers[REG_MM1] = kB;
        h.eval.registers[REG_MM2] = 0;
        h.eval.registers[REG_MM5] = kA;
        h.eval.writeMemory(kData + 8, kB, 8);
        EXPECT_EQ(value64(h, row.destination), row.expected);
        // A null helper shows that the operation was translated inline. The packed operations
        // further down leave their substitute here and stop the block after one instruction.
        EXPECT_EQ(h.ir->pendingBlockHelper, nullptr);
        EXPECT_EQ(h.constructor->instructionCount, 2u) << "the block goes on after it";
    }
}

// A 32-bit value may have an unclean upper half in its host register: MOVD still leaves the
// upper doubleword of the MMX register 0. A general register is unclean only where its
// definitions are not all cropped (address cropping off).
TEST(X86MmxOperations, MovdIntoAnMmxRegisterClearsItsUpperHalf)
{
    // The switch is global, so it must be back on before any assertion can leave the function, or
    // later tests would run with cropping off. That is why the build result is kept in a variable
    // and asserted only after the restore, with the value read only if the build succeeded.
    OPTIMISE_ADDRESS_CROPPING = false;
    X86BlockHarness h;
    const bool built = build(h, "movd_from_eax");
    // The upper half of EAX holds junk and MM4 starts as all ones, so both a copied upper half and
    // an unwritten one differ from the expected 0x89ABCDEF.
    h.eval.registers[REG_EAX] = 0xDEAD000089ABCDEFull;
    h.eval.registers[REG_MM4] = ~0ull;
    const uint64_t value = built ? value64(h, REG_MM4) : 0;
    OPTIMISE_ADDRESS_CROPPING = true;
    ASSERT_TRUE(built);
    EXPECT_EQ(value, 0x89ABCDEFull);
}

// MOVD crops only a value whose host register may hold bits above the low word: a sum is
// cropped, while a general register (every definition of it cropped) and a zero-extending
// load go into the MMX register as they are.
TEST(X86MmxOperations, MovdCropsOnlyAValueWhoseUpperHalfMayBeSet)
{
    // The movd_from_eax row holds only while address cropping is on, so it depends on the test
    // above putting the switch back.
    const struct {
        const char* name;
        uint32_t destination;
        bool cropped;
    } rows[] = {
        {"movd_from_sum", REG_MM4, true},
        {"movd_from_eax", REG_MM4, false},
        {"movd_from_memory", REG_MM5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        X86BlockHarness h;
        ASSERT_TRUE(build(h, row.name));
        h.reg(row.destination);
        Expression* value = h.ir->getPendingDefinitionValue(row.destination);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->expressionType == ExpressionType::CroppedAddress, row.cropped);
        // The crop must sit directly on the sum, with no other node between the two.
        if (row.cropped) {
            EXPECT_EQ(value->operands[0]->expressionType, ExpressionType::Add);
        }
    }
}

TEST(X86MmxOperations, MovdOutOfAnMmxRegisterTakesItsLowerHalf)
{
    X86BlockHarness toRegister;
    ASSERT_TRUE(build(toRegister, "movd_to_ebx"));
    toRegister.eval.registers[REG_MM6] = kA;
    EXPECT_EQ(toRegister.reg(REG_EBX), uint32_t(kA));

    X86BlockHarness toMemory;
    ASSERT_TRUE(build(toMemory, "movd_to_memory"));
    toMemory.eval.registers[REG_MM7] = kA;
    // Fills all eight bytes first, so that the upper four must still read 0x01234567 afterwards.
    // An eight-byte store would leave 0xF0E1D2C3 there.
    toMemory.eval.writeMemory(kData + 8, kB, 8);
    toMemory.run();
    EXPECT_EQ(toMemory.eval.readMemory(kData + 8, 4), kA & 0xFFFFFFFF);
    EXPECT_EQ(toMemory.eval.readMemory(kData + 12, 4), kB >> 32) << "four bytes only";
}

TEST(X86MmxOperations, MovqToMemoryStoresEightBytes)
{
    X86BlockHarness h;
    ASSERT_TRUE(build(h, "movq_store"));
    h.eval.registers[REG_MM3] = kA;
    h.run();
    EXPECT_EQ(h.eval.readMemory(kData + 8, 8), kA);
    EXPECT_EQ(h.eval.readMemory(kData + 16, 4), 0u);
    // Two 32-bit stores would leave the same bytes in memory, so the nodes are checked too:
    // exactly one store, 64 bits wide. List entries can be null and are skipped.
    size_t stores = 0;
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i) {
        AbstractOperation* node = h.ir->loadStores.items[i];
        if (node && node->expressionType == ExpressionType::Store) {
            ++stores;
            EXPECT_EQ(node->sizeType, uint32_t(kSize64));
        }
    }
    EXPECT_EQ(stores, 1u);
}

TEST(X86MmxOperations, PxorOfARegisterWithItselfIsTheConstantZero)
{
    // No MMX register is given a value here, because the result must not depend on what MM0 held.
    // The node itself has to be a constant, not an XOR that happens to evaluate to 0.
    X86BlockHarness h;
    ASSERT_TRUE(build(h, "pxor_itself"));
    Expression* value = h.ir->getPendingDefinitionValue(REG_MM0);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(folding::isConstant(value));
    EXPECT_EQ(value64(h, REG_MM0), 0u);
}

// EMMS empties the x87 registers for the rest of the block and at run time; TOP stays.
TEST(X86MmxOperations, EmmsChangesOnlyTheMasksAndTheTagWord)
{
    // Both eight-bit mask fields start with some bits set and TOP starts at 5, so clearing the
    // fields and keeping TOP are each visible in the word at the end of the block.
    const uint64_t masks = (0xC3ull << 24) | (0x41ull << 8);
    const uint64_t top = 5ull << kWordTopShift;
    X86BlockHarness h;
    ASSERT_TRUE(build(h, "emms", masks | top));
    // Each of the eight registers has a two-bit tag, and 11 means empty, so an empty stack reads
    // 0xFFFF.
    EXPECT_EQ(h.reg(REG_FPTAG), 0xFFFFu);
    const uint64_t word = h.context->lazyFlagsWord;
    EXPECT_EQ(word & ((0xFFull << 24) | (0xFFull << 8)), 0u);
    EXPECT_EQ(word & (7ull << kWordTopShift), top);
    // EMMS must not define any slot in this range: the register contents stay as they were and
    // only the tags change.
    for (uint32_t reg = REG_MM0; reg < REG_FP0 + 40; ++reg)
        EXPECT_EQ(h.ir->getPendingDefinitionValue(reg), nullptr) << "slot " << reg;
    EXPECT_EQ(h.ir->pendingBlockHelper, nullptr);
}

// Pairs a case name from kMmxCases with the routine its block must call. The register forms and
// the immediate shifts share this type.
struct PackedRow {
    const char* name;
    SubstituteRoutine substitute;
};

const PackedRow kPackedRows[] = {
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

// Checks the whole hand-over to a substitute. The old destination value goes in mmxtemp1 and the
// source in mmxtemp2, an order that matters for subtractions and greater-than compares. The
// destination travels as a slot number in temp5. Since the routine writes that slot itself, a
// pending definition in the block would compete with its result.
void expectSubstituteCall(X86BlockHarness& h, SubstituteRoutine substitute, uint64_t a, uint64_t b, uint32_t destination)
{
    EXPECT_EQ(h.ir->pendingBlockHelper, substitute);
    EXPECT_EQ(h.constructor->instructionCount, 1u) << "the call ends the block";
    EXPECT_EQ(h.context->endKind, uint32_t(X86E_FALL_THROUGH));
    EXPECT_EQ(value64(h, REG_MMXTEMP1), a);
    EXPECT_EQ(value64(h, REG_MMXTEMP2), b);
    EXPECT_EQ(h.reg(REG_TEMP5), destination);
    EXPECT_EQ(h.ir->getPendingDefinitionValue(destination), nullptr) << "the substitute writes it";
}

TEST(X86MmxOperations, EveryPackedOperationReachesItsSubstitute)
{
    for (const PackedRow& row : kPackedRows) {
        SCOPED_TRACE(row.name);
        X86BlockHarness h;
        ASSERT_TRUE(build(h, row.name));
        h.eval.registers[REG_MM5] = kA;
        h.eval.registers[REG_MM2] = kB;
        expectSubstituteCall(h, row.substitute, kA, kB, REG_MM5);
    }
    // The values are swapped here compared with the register forms: the destination holds kB and
    // memory holds kA, so the expected first operand is kB.
    X86BlockHarness fromMemory;
    ASSERT_TRUE(build(fromMemory, "paddsw_memory"));
    fromMemory.eval.registers[REG_MM1] = kB;
    fromMemory.eval.writeMemory(kData + 8, kA, 8);
    expectSubstituteCall(fromMemory, subst_PADDSW, kB, kA, REG_MM1);
}

// The shift groups 0F 71, 72 and 73 pass their immediate count as the source.
TEST(X86MmxOperations, ImmediateShiftsPassTheirCount)
{
    // Each of these cases shifts MM1 by 8, so mmxtemp2 must hold the plain 64-bit value 8.
    const PackedRow rows[] = {
        {"psrlw_immediate", subst_PSRLW}, {"psrld_immediate", subst_PSRLD}, {"psrlq_immediate", subst_PSRLQ},
        {"psraw_immediate", subst_PSRAW}, {"psrad_immediate", subst_PSRAD}, {"psllw_immediate", subst_PSLLW},
        {"pslld_immediate", subst_PSLLD}, {"psllq_immediate", subst_PSLLQ},
    };
    for (const PackedRow& row : rows) {
        SCOPED_TRACE(row.name);
        X86BlockHarness h;
        ASSERT_TRUE(build(h, row.name));
        h.eval.registers[REG_MM1] = kA;
        expectSubstituteCall(h, row.substitute, kA, 8, REG_MM1);
    }
}

} // namespace
