// Which definitions of a general register keep their crop (the zero-extension that keeps the
// register's upper word clear for the blocks after it): only those that a store or load of the
// same block bounds below 4 GB go without.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"
#include "X86OperationRows.h"

#include "irConstructor/common/IRModifier.h"
#include "subjectMachineStateManager/common/RegisterID.h"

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
