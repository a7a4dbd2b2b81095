// The ready-list picker.
#include "codeGenerator/Tppc/RegisterPressureCounter.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/NodeList.h"
#include "codeGenerator/common/TraversalOrdering.h"

namespace {
using E = ExpressionType;

constexpr uint32_t kFloatingClass = 1;
// A bit move to a floating register stalls the pipeline this long when it must wait.
constexpr uint32_t kBitMoveStall = 20;

bool isFloating(const AbstractOperation* n) { return n->registerClass() == kFloatingClass; }

// EAX..EDI live in r24..r31 for the whole block: reading them takes no register.
bool readsX86GeneralRegister(const AbstractOperation* n)
{
    return n->is(E::RegisterRead) && n->registerId < 8;
}

// An integer made floating (FILD) goes through the staging doubleword with a branch of its
// own: issued before the floating operations, that branch also serves the staged slots' moves,
// and no conversion cuts a run of operations and their shared NaN test apart.
bool isIntegerConversion(const AbstractOperation* n)
{
    return n->is(E::FpLoadFormat261) || n->is(E::Int64ToFloat);
}
// Floating registers that must stay free for a conversion to be issued early.
constexpr int16_t kFreeForEarlyConversion = 4;

// Bits that go to a state slot: a floating load's, or an integer's that is made floating.
bool isStaging(const AbstractOperation* n)
{
    return n->is(E::LoadBits) || n->is(E::StageIntegerBits);
}

// Bits staged into a state slot, or an integer value (an address) that such a staging reads.
// The answer is kept in the node's record: the picker asks it at every pick.
bool stagesBits(const AbstractOperation* n)
{
    if (isStaging(n))
        return true;
    if (isFloating(n))
        return false;
    TraversalRecord* r = recordOf(n);
    if (r == nullptr)
        return false;
    if (r->staging == 0) {
        r->staging = 1;
        for (NodeList::Cell* c = r->parents ? r->parents->head() : nullptr; c; c = c->next)
            if (isStaging(reinterpret_cast<const AbstractOperation*>(c->value)))
                r->staging = 2;
    }
    return r->staging == 2;
}

uint32_t readyCycleOf(const TraversalRecord* r, uint16_t cycle)
{
    return r->earliestCycle == 0 ? cycle : r->earliestCycle;
}
} // namespace

void RegisterPressureCounter::reset()
{
    groupCount_ = 0;
    cycle_ = 0;
    if (genericRegisterManagement) {
        freeInteger_ = int16_t(genericRegisterManagement->freeIntegerCount()) - 2;
        freeFloating_ = int16_t(genericRegisterManagement->freeFloatingCount());
    }
    slotMask_ = 0;
    stagesFloats_ = true;
}

void RegisterPressureCounter::beginHook(TraversalOrdering* traversal)
{
    stagesFloats_ = false;
    for (uint32_t i = 0; i < traversal->traversedCount() && !stagesFloats_; ++i) {
        const AbstractOperation* n = traversal->traversedNode(i);
        stagesFloats_ = isStaging(n) || isIntegerConversion(n);
    }
}

void RegisterPressureCounter::computeDeltas(AbstractOperation* n)
{
    TraversalRecord* r = recordOf(n);
    int16_t delta[2] = {0, 0};
    if (!readsX86GeneralRegister(n) && !n->is(E::RegDefinition) && !n->is(E::Store) && !isStaging(n))
        --delta[isFloating(n) ? 1 : 0];
    for (uint32_t i = 0; i < n->operandCount; ++i) {
        AbstractOperation* o = n->operands[i];
        if (!o || readsX86GeneralRegister(o))
            continue;
        const TraversalRecord* ro = recordOf(o);
        if (ro && ro->unscheduledUsers == 1 && !o->is(E::MoveBitsToFloat))
            ++delta[isFloating(o) ? 1 : 0];
    }
    r->integerDelta = delta[0];
    r->floatingDelta = delta[1];
}

bool RegisterPressureCounter::dependsOnGroup(AbstractOperation* node) const
{
    for (uint32_t i = 0; i < node->operandCount; ++i)
        for (uint32_t g = 0; g < groupCount_ && g < kIssueWidth; ++g)
            if (node->operands[i] == group_[g])
                return true;
    return false;
}

// A load from the very place a store of this group writes, in the other bank, must wait for
// the store to complete (a load-hit-store through memory).
bool RegisterPressureCounter::storeInGroupConflictsWith(AbstractOperation* load) const
{
    for (uint32_t g = 0; g < groupCount_ && g < kIssueWidth; ++g) {
        AbstractOperation* s = group_[g];
        if (!s->hasFlag(NodeFlag::Store))
            continue;
        Expression* sa = s->getAliasExpression();
        Expression* la = load->getAliasExpression();
        if (sa && la && sa == la && uint32_t(s->getAliasOffset()) == uint32_t(load->getAliasOffset()) &&
            isFloating(s) != isFloating(load))
            return true;
    }
    return false;
}

AbstractOperation* RegisterPressureCounter::prefer(AbstractOperation* a, AbstractOperation* b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (groupCount_ > 0) {
        AbstractOperation* load = a->hasFlag(NodeFlag::Load) ? a : b->hasFlag(NodeFlag::Load) ? b : nullptr;
        if (load && storeInGroupConflictsWith(load))
            return load == a ? b : a;
    }
    // Bits staged into a free slot hold no register until their move: staged as soon as their
    // address is ready, they stay out of the run of floating operations (whose NaN tests a
    // word between them would cut apart) and their moves need no branch of their own.
    if (stagesFloats_) {
        if (slotMask_ != ~0u) {
            const bool aStages = stagesBits(a), bStages = stagesBits(b);
            if (aStages != bStages)
                return aStages ? a : b;
        }
        if (freeFloating_ > kFreeForEarlyConversion) {
            const bool aConverts = isIntegerConversion(a), bConverts = isIntegerConversion(b);
            if (aConverts != bConverts)
                return aConverts ? a : b;
        }
    }
    if (groupCount_ > 0) {
        const bool aDepends = dependsOnGroup(a), bDepends = dependsOnGroup(b);
        if (aDepends != bDepends)
            return aDepends ? b : a;
    }
    const TraversalRecord* ra = recordOf(a);
    const TraversalRecord* rb = recordOf(b);
    if (freeInteger_ <= 0 || freeFloating_ <= 0) {
        int32_t sumA = 0, sumB = 0;
        if (freeInteger_ <= 0) {
            sumA += ra->integerDelta;
            sumB += rb->integerDelta;
        }
        if (freeFloating_ <= 0) {
            sumA += ra->floatingDelta;
            sumB += rb->floatingDelta;
        }
        if ((sumA >= 0) != (sumB >= 0))
            return sumA >= 0 ? a : b;
    }
    const uint32_t pathA = BackEnd::getOperationLatency(a) + ra->depth;
    const uint32_t pathB = BackEnd::getOperationLatency(b) + rb->depth;
    if (pathA != pathB)
        return pathA > pathB ? a : b;
    const uint32_t readyA = readyCycleOf(ra, cycle_), readyB = readyCycleOf(rb, cycle_);
    if (readyA != readyB)
        return readyA < readyB ? a : b;
    return a->index < b->index ? a : b;
}

AbstractOperation* RegisterPressureCounter::pick(NodeList* ready)
{
    AbstractOperation* best = nullptr;
    for (NodeList::Cell* c = ready->head(); c; c = c->next) {
        AbstractOperation* n = reinterpret_cast<AbstractOperation*>(c->value);
        computeDeltas(n);
        best = prefer(best, n);
    }
    if (!best)
        return nullptr;
    ready->remove(reinterpret_cast<uintptr_t>(best));

    TraversalRecord* r = recordOf(best);
    if (r->earliestCycle > cycle_) {
        if (best->is(E::MoveBitsToFloat)) {
            r->stall = kBitMoveStall;
            cycle_ = uint16_t(cycle_ + kBitMoveStall);
        } else {
            r->stall = r->earliestCycle - cycle_;
            cycle_ = uint16_t(r->earliestCycle);
        }
        if (groupCount_ == kIssueWidth)
            groupCount_ = 0;
    } else {
        r->stall = 0;
    }
    if (!readsX86GeneralRegister(best)) {
        group_[groupCount_ % kIssueWidth] = best;
        ++groupCount_;
    }
    if (groupCount_ >= kIssueWidth) {
        groupCount_ = 0;
        ++cycle_;
    }
    if (r->parents) {
        const uint32_t ready_at = cycle_ + BackEnd::getOperationLatency(best);
        for (NodeList::Cell* c = r->parents->head(); c; c = c->next) {
            TraversalRecord* p = recordOf(reinterpret_cast<AbstractOperation*>(c->value));
            if (p && p->earliestCycle < ready_at)
                p->earliestCycle = ready_at;
        }
    }
    if (isStaging(best)) {
        uint32_t slot = kNoSlot;
        for (uint32_t i = 0; i < 32; ++i)
            if (!(slotMask_ & (1u << i))) {
                slot = i;
                break;
            }
        best->targetSelector = slot;
        if (slot < 32)
            slotMask_ |= 1u << slot;
    } else if (best->is(E::MoveBitsToFloat) && best->operandCount > 0 && best->operands[0]) {
        const uint32_t slot = best->operands[0]->targetSelector;
        if (slot <= 31)
            slotMask_ &= ~(1u << slot);
    }
    for (uint32_t i = 0; i < best->operandCount; ++i)
        if (best->operands[i] && recordOf(best->operands[i]))
            --recordOf(best->operands[i])->unscheduledUsers;
    freeInteger_ = int16_t(freeInteger_ + r->integerDelta);
    freeFloating_ = int16_t(freeFloating_ + r->floatingDelta);
    return best;
}
