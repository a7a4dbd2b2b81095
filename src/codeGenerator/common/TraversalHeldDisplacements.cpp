// Accesses at a + 8, or at a + k for a value the group member holds, take a as their address
// operand: the back end's held register is the other term of their indexed form, so the sum needs no add of its own, however many
// accesses share it and wherever the schedule puts it.
#include "codeGenerator/common/TraversalOrdering.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "irConstructor/common/IRContext.h"

namespace {
bool isOperandOf(const AbstractOperation* node, const AbstractOperation* user)
{
    for (uint32_t i = 0; i < user->operandCount; ++i)
        if (user->operands[i] == node)
            return true;
    return false;
}

// A register definition's value is not always among its operand's counted uses (a helper's
// argument register takes the address it also accesses): such an address must stay whole.
bool isDefinedValue(const IRContext& context, const AbstractOperation* address)
{
    for (uint32_t word = 0; word < sizeof context.usedRegisterIds / sizeof context.usedRegisterIds[0];
         ++word) {
        for (uint64_t used = context.usedRegisterIds[word]; used != 0; used &= used - 1) {
            const AbstractOperation* d = context.definitions[word * 64 + uint32_t(__builtin_ctzll(used))];
            if (d != nullptr && d->operandCount > 0 && d->operands[0] == address)
                return true;
        }
    }
    return false;
}
} // namespace

// After every change of the IR (the lowerings, and the crops that look at access addresses),
// before any ordering edge: the access becomes a reader of the address's operand and is
// ordered as one. With records (the ordered driver) the operand edges move with the operand.
void TraversalOrdering::takeHeldDisplacements(IRContext* context, bool withRecords)
{
    for (uint32_t i = 0; i < context->loadStores.count; ++i) {
        AbstractOperation* access = context->loadStores.items[i];
        if (access == nullptr || access->hasFlag(NodeFlag::HeldDisplacement))
            continue;
        const int32_t slot = BackEnd::heldDisplacementSlot(access);
        if (slot < 0)
            continue;
        AbstractOperation* address = access->operands[0];
        if (isDefinedValue(*context, address))
            continue;
        AbstractOperation* x = address->operands[0];
        TraversalRecord* accessRecord = recordOf(access);
        if (withRecords && (accessRecord == nullptr || recordOf(address) == nullptr ||
                            recordOf(x) == nullptr || isFullySunk(address)))
            continue;
        x->addUse();
        access->operands[0] = static_cast<Expression*>(x);
        access->setFlag(NodeFlag::HeldDisplacement);
        if (slot & 1)
            access->setFlag(NodeFlag::HeldSlotLow);
        if (slot & 2)
            access->setFlag(NodeFlag::HeldSlotHigh);
        if (withRecords) {
            if (!isOperandOf(address, access) && recordOf(address)->parents &&
                recordOf(address)->parents->remove(reinterpret_cast<uintptr_t>(access)))
                --accessRecord->pending;
            if (addParent(recordOf(x), access))
                ++accessRecord->pending;
        }
        address->removeUse();
        // An address no one uses any more leaves the graph: nothing may wait for it.
        if (withRecords && address->useCount == 0 && recordOf(x)->parents)
            recordOf(x)->parents->remove(reinterpret_cast<uintptr_t>(address));
    }
}
