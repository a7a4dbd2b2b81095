// Accesses at a + 8, or at a + k for a value the group member holds, take a as their address
// operand: the back end's held register is the other term of their indexed form, so the sum needs no add of its own, however many
// accesses share it and wherever the schedule puts it. An access at a + k where another access
// forms a + (k - 8) anyway takes that sum with the held 8 (a frame's neighbouring words, a run
// of pushes or pops).
#include "codeGenerator/common/TraversalOrdering.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/PpcRegisters.h"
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

// Only the integer loads and stores take a neighbour's sum: the floating and bit-copy forms
// taking it made x87 code run more instructions, not fewer.
bool isIntegerAccess(const AbstractOperation* access)
{
    using E = ExpressionType;
    return access->is(E::Load) || access->is(E::Store) || access->is(E::SharedLoad) ||
           access->is(E::SharedStore);
}

// The sums a + k that accesses of the block have as their operand (their address, or the base
// of their held form): each is formed into a register whatever the other accesses do.
struct KeptSums {
    static constexpr uint32_t kMax = 64;
    AbstractOperation* sum[kMax];
    uint32_t count = 0;

    explicit KeptSums(const IRContext& context)
    {
        for (uint32_t i = 0; i < context.loadStores.count && count < kMax; ++i) {
            const AbstractOperation* access = context.loadStores.items[i];
            AbstractOperation* s =
                access != nullptr && access->operandCount > 0 ? access->operands[0] : nullptr;
            if (s != nullptr && s->is(ExpressionType::AddImm) && s->operandCount == 1 &&
                s->operands[0] != nullptr)
                sum[count++] = s;
        }
    }
    // A kept sum 8 below the access's address, of the same value. One whose access took
    // another base since is kept only while something still uses it.
    AbstractOperation* below(const AbstractOperation* address) const
    {
        const int64_t wanted =
            int64_t(int32_t(address->immediates[0])) - ppcreg::kHeldDisplacementValue;
        for (uint32_t i = 0; i < count; ++i)
            if (sum[i] != address && sum[i]->useCount > 0 &&
                sum[i]->operands[0] == address->operands[0] &&
                int64_t(int32_t(sum[i]->immediates[0])) == wanted)
                return sum[i];
        return nullptr;
    }
};
} // namespace

// Whether `sum` is the new value of a general register the block moves, the node of it that
// reads the old value (`%esp - 20` of a call's pushes). An access taking it would need the new
// value before the old one's other readers, whose stores it precedes, and the old value would be
// copied aside for them: a copy for the add saved.
bool TraversalOrdering::movesARegister(IRContext* context, const AbstractOperation* sum) const
{
    for (uint32_t r = 0; r < 8; ++r) {
        AbstractOperation* definition = context->definitions[r];
        const AbstractOperation* read = registerRead[r];
        if (definition != nullptr && read != nullptr && recordOf(read) != nullptr &&
            recordOf(definition) != nullptr && definition->is(ExpressionType::RegDefinition) &&
            newValueReader(definition, read) == sum)
            return true;
    }
    return false;
}

// The access takes `base` as its operand and the held register of `slot` as the other term of
// its indexed form, in place of its address.
void TraversalOrdering::takeHeldBase(AbstractOperation* access, AbstractOperation* base, int32_t slot,
                                     bool withRecords)
{
    AbstractOperation* address = access->operands[0];
    TraversalRecord* accessRecord = recordOf(access);
    base->addUse();
    access->operands[0] = static_cast<Expression*>(base);
    access->setFlag(NodeFlag::HeldDisplacement);
    if (slot & 1)
        access->setFlag(NodeFlag::HeldSlotLow);
    if (slot & 2)
        access->setFlag(NodeFlag::HeldSlotHigh);
    if (withRecords) {
        if (!isOperandOf(address, access) && recordOf(address)->parents &&
            recordOf(address)->parents->remove(reinterpret_cast<uintptr_t>(access)))
            --accessRecord->pending;
        if (addParent(recordOf(base), access))
            ++accessRecord->pending;
    }
    address->removeUse();
    // An address no one uses any more leaves the graph: nothing may wait for it.
    if (withRecords && address->useCount == 0 && recordOf(address->operands[0])->parents)
        recordOf(address->operands[0])->parents->remove(reinterpret_cast<uintptr_t>(address));
}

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
        if (withRecords && (recordOf(access) == nullptr || recordOf(address) == nullptr ||
                            recordOf(x) == nullptr || isFullySunk(address)))
            continue;
        takeHeldBase(access, x, slot, withRecords);
    }
    // The rest: a neighbour's sum 8 below, where one is formed on the main path (a sum sunk
    // into an exit's arm is not there before it). Only in the ordered driver, which hot code
    // takes: in the many blocks that run a few times the search costs more than it saves.
    if (!withRecords || context->loadStores.count < 2)
        return;
    const KeptSums kept(*context);
    if (kept.count < 2)
        return;
    for (uint32_t i = 0; i < context->loadStores.count; ++i) {
        AbstractOperation* access = context->loadStores.items[i];
        if (access == nullptr || access->hasFlag(NodeFlag::HeldDisplacement) ||
            !isIntegerAccess(access) || access->operandCount < 1)
            continue;
        AbstractOperation* address = access->operands[0];
        if (address == nullptr || !address->is(ExpressionType::AddImm) || address->operandCount != 1)
            continue;
        AbstractOperation* base = kept.below(address);
        if (base == nullptr || !BackEnd::takesIndexedDisplacement(access) ||
            isDefinedValue(*context, address) || movesARegister(context, base))
            continue;
        if (withRecords && (recordOf(access) == nullptr || recordOf(address) == nullptr ||
                            recordOf(address->operands[0]) == nullptr || recordOf(base) == nullptr ||
                            isFullySunk(address) || recordOf(base)->sunkUses != 0))
            continue;
        takeHeldBase(access, base, 0, withRecords);
    }
}
