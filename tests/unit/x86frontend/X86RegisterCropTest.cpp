// Which definitions of a general register keep their crop (the zero-extension that keeps the
// register's upper word clear for the blocks after it): only those that a store or load of the
// same block bounds below 4 GB go without.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"

#include "irConstructor/common/IRModifier.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/WrapGuard.h"

namespace {

using E = ExpressionType;

struct CropRow {
    const char* name;
    uint32_t reg;
    bool cropped;
};

// The definition's value once the IR modifier has seen it, as the code generator takes it.
const Expression* modifiedDefinitionValue(X86BlockHarness& h, uint32_t reg)
{
    AbstractOperation* definition = h.ir->definitions[reg];
    if (definition == nullptr || !definition->is(E::RegDefinition))
        return nullptr;
    h.ir->settings.irModifierBB = true;
    h.ir->settings.irModifierGB = true;
    irModifyNode(expressionBuilder, definition, *h.ir, IRModification::All);
    return definition->operands[0];
}

TEST(X86RegisterCrops, OnlyAnAccessNearTheValueBoundsIt)
{
    const CropRow rows[] = {
        // A push stores at the new ESP: were it below 0 or past the subject's top, the store
        // would have faulted.
        {"push_eax", REG_ESP, false},
        // A pointer moved up by less than a page past where it was accessed stays below 4 GB.
        {"pop_eax", REG_ESP, false},
        {"store_then_advance", REG_ECX, false},
        {"store_below_then_advance", REG_ECX, false},
        {"advance_then_store_below", REG_ECX, false},
        {"load_then_advance", REG_ESI, false},
        // Past 4 GB the access above is made at the wrapped address, which may be mapped.
        {"store_above_then_advance", REG_ECX, true},
        // Below the accessed address the value may be below 0.
        {"store_then_step_back", REG_ECX, true},
        {"store_then_advance_far", REG_ECX, true},
        {"store_elsewhere_then_advance", REG_ECX, true},
        // An unused load is left out of the code: it bounds nothing.
        {"unused_load_then_advance", REG_ESI, true},
    };
    for (const CropRow& row : rows) {
        X86BlockHarness h;
        h.services.ordered = false;
        ASSERT_TRUE(buildCase(h, row.name));
        const Expression* value = modifiedDefinitionValue(h, row.reg);
        ASSERT_NE(value, nullptr) << row.name;
        EXPECT_EQ(value->is(E::CroppedAddress), row.cropped) << row.name;
    }
}

// The load that bounds a definition runs wherever the definition does: held by the block's
// roots, it is neither dropped with an unused value nor sunk into one exit's arm.
TEST(X86RegisterCrops, TheBoundingLoadStaysOnTheMainPath)
{
    X86BlockHarness h;
    h.services.ordered = false;
    ASSERT_TRUE(buildCase(h, "load_then_advance"));
    AbstractOperation* load = nullptr;
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i)
        if (h.ir->loadStores.items[i] && h.ir->loadStores.items[i]->is(E::Load))
            load = h.ir->loadStores.items[i];
    ASSERT_NE(load, nullptr);
    const uint32_t uses = load->useCount;
    EXPECT_FALSE(load->hasFlag(NodeFlag::OrderedMemory));
    modifiedDefinitionValue(h, REG_ESI);
    EXPECT_TRUE(load->hasFlag(NodeFlag::OrderedMemory));
    EXPECT_EQ(load->useCount, uses + 1);
    bool rooted = false;
    for (uint32_t i = 0; i < h.ir->roots.count(); ++i)
        rooted = rooted || h.ir->roots[i] == load;
    EXPECT_TRUE(rooted);
    // A second look at the definition holds it no more.
    irModifyNode(expressionBuilder, h.ir->definitions[REG_ESI], *h.ir, IRModification::All);
    EXPECT_EQ(load->useCount, uses + 1);
}

} // namespace

namespace {

struct LoopRow {
    const char* name;
    uint32_t dirtyMask; // registers that may go round the loop with a dirty upper word
};

constexpr uint32_t bit(uint32_t reg)
{
    return 1u << reg;
}

// The guard above 4 GB in force, as in the translator's default run: base + index sums of clean
// registers then go uncropped.
struct GuardInForce {
    GuardInForce() { WrapGuard::setReservedForTest(true); }
    ~GuardInForce() { WrapGuard::setReservedForTest(false); }
};

// A block that loops to itself: a register whose every reader wants only its low word goes
// round uncropped; one read as a whole value keeps its crop.
TEST(X86RegisterCrops, OnlyLowWordReadersLetALoopRegisterStayDirty)
{
    const LoopRow rows[] = {
        // total += a * b: the product and the sum feed only arithmetic and their definitions.
        {"loop_sum_of_products", bit(REG_EAX) | bit(REG_EBX)},
        // seed = seed * k + c, its high half stored as a byte: the shift reads the low word.
        {"loop_seed_stored", bit(REG_EBX)},
        // Stored with a word store, compared unsigned by the branch: both read the low word.
        {"loop_step_below_unsigned", bit(REG_EBX)},
        // A carry or an unsigned compare of the sum, made in the block: the compare takes the
        // words sign-extended. The byte of a compare's 0/1 value goes into EAX's low word.
        {"loop_sum_carry_used", bit(REG_EBX)},
        {"loop_sum_set_below", bit(REG_EAX) | bit(REG_EBX)},
        // Unread next time round: the copy, the quotient and the remainder. The sum copied or
        // used as the divisor keeps its crop.
        {"loop_sum_copied", bit(REG_EDX)},
        {"loop_sum_as_divisor", bit(REG_EAX) | bit(REG_EDX)},
        // The value next time round is an address, a shift count, a byte register, compared
        // unsigned as it is, or the operand of a carry left for later blocks: each keeps the
        // crop.
        {"loop_stride_as_index", 0},
        {"loop_sum_as_shift_count", 0},
        {"loop_sum_byte_stored", 0},
        {"loop_read_compared_unsigned", bit(REG_EAX)},
        {"loop_sum_carry_kept", 0},
    };
    GuardInForce guard;
    for (const LoopRow& row : rows) {
        X86BlockHarness h;
        h.groupBlock = true;
        h.registersKeptClean = true;
        ASSERT_TRUE(buildCase(h, row.name));
        const uint32_t mask = registersDirtyRoundLoop(*h.ir);
        // ECX, EDI and ESI are pointers or counters in every row: never dirty.
        EXPECT_EQ(mask & 0xFFu, row.dirtyMask) << row.name;
    }
}

// The IR modifier leaves out exactly the crops of the registers the code generator names.
TEST(X86RegisterCrops, ADirtyLoopRegisterKeepsNoCrop)
{
    X86BlockHarness h;
    h.groupBlock = true;
    h.registersKeptClean = true;
    ASSERT_TRUE(buildCase(h, "loop_sum_of_products"));
    dirtyRoundLoopRegisters = registersDirtyRoundLoop(*h.ir) & bit(REG_EBX);
    const Expression* sum = modifiedDefinitionValue(h, REG_EBX);
    const Expression* product = modifiedDefinitionValue(h, REG_EAX);
    dirtyRoundLoopRegisters = 0;
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(sum->is(E::Add));
    EXPECT_TRUE(product->is(E::CroppedAddress));
}

} // namespace
