/*
 * Picks the displacements a looping group member will keep in registers. The choice starts by
 * clearing the shared held-value state, then tallies the displacements of the loads and stores
 * listed in the member's IR context and moves the heaviest ones into that state, each with its
 * register and a bit in the target mask. That state and mask stay set until release() clears them,
 * so release() has to follow the member's code generation and come before code that must not see
 * these registers as taken.
 */
#include "runLoop/loop/GroupHeldValues.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/Tppc/PpcRegisters.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNode.h"
#include "codeGenerator/common/GroupMemberRecord.h"

namespace {
// Written under the translation lock only.
uint64_t holdingMembers = 0;
constexpr uint32_t kMaxValues = GroupBlockCodeState::kMaxHeldValues;
static_assert(sizeof groupHeldValues::kTargets / sizeof groupHeldValues::kTargets[0] >= kMaxValues,
              "a register for every value");

// The displacement an access adds to its address's one operand, or false: what the back end's
// held forms match.
bool displacementOf(const AbstractOperation* access, int32_t* k)
{
    if (access == nullptr || access->operandCount < 1 ||
        (!access->hasFlag(NodeFlag::Load) && !access->hasFlag(NodeFlag::Store)))
        return false;
    const AbstractOperation* address = access->operands[0];
    if (address == nullptr || !address->is(ExpressionType::AddImm) || address->operandCount != 1)
        return false;
    *k = int32_t(address->immediates[0]);
    // 0 needs no add; 8 is held in every block already.
    return *k != 0 && *k != ppcreg::kHeldDisplacementValue;
}

// Counts per distinct displacement in a fixed array with no order kept; lookups are linear, which
// 64 entries keep cheap.
struct Tally {
    int32_t value[64];
    uint64_t weight[64];
    uint32_t count = 0;

    void add(int32_t v, uint64_t w)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (value[i] == v) {
                weight[i] += w;
                return;
            }
        // A full table drops new values, while values already in it go on gaining weight.
        if (count == sizeof value / sizeof value[0])
            return;
        value[count] = v;
        weight[count++] = w;
    }
    // The heaviest entry left, taken out; false when none is left.
    bool takeHeaviest(int32_t* v, uint64_t* w)
    {
        uint32_t best = count;
        // The strict comparison lets the lower index win a tie.
        for (uint32_t i = 0; i < count; ++i)
            if (best == count || weight[i] > weight[best])
                best = i;
        if (best == count)
            return false;
        *v = value[best];
        *w = weight[best];
        // The last entry fills the hole, so entries change places between calls.
        value[best] = value[--count];
        weight[best] = weight[count];
        return true;
    }
};
} // namespace

void groupHeldValues::choose(const GroupMemberRecord& d, const IRContext& context, bool allowed)
{
    GroupBlockCodeState& state = groupBlockCodeState;
    // Cleared ahead of the early return, so a member that may not hold values does not inherit the
    // previous member's.
    state.heldValueCount = 0;
    groupHeldTargets = 0;
    if (!allowed || !BlockRegisterMap::loopsWithHeldConstants(&d, &context))
        return;
    Tally tally;
    for (uint32_t i = 0; i < context.loadStores.count; ++i) {
        int32_t k;
        if (displacementOf(context.loadStores.items[i], &k))
            tally.add(k, 1);
    }
    // Every round saves an add per access: one access pays for the value's register.
    int32_t v;
    uint64_t w;
    // With accesses adding 16 three times, 24 twice and 32 once, 16 takes register 19, 24 takes
    // register 18, and 32 keeps its add because both registers are gone.
    while (state.heldValueCount < kMaxValues && tally.takeHeaviest(&v, &w)) {
        const uint32_t n = state.heldValueCount++;
        state.heldValue[n] = v;
        state.heldValueTarget[n] = TRegID(kTargets[n]);
        groupHeldTargets |= uint64_t(1) << kTargets[n];
    }
    if (state.heldValueCount != 0)
        ++holdingMembers;
}

void groupHeldValues::release()
{
    groupBlockCodeState.heldValueCount = 0;
    groupHeldTargets = 0;
}

uint64_t groupHeldValues::memberCount()
{
    return holdingMembers;
}
