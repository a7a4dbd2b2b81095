// In-place result targets: a register definition whose expression can compute straight into the
// subject register's own target register needs no copy. Decided per schedule, before any of its
// nodes is generated.
#include "codeGenerator/common/TraversalOrdering.h"

#include "codeGenerator/Tppc/SubjectMemoryNodes.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/TraversalPassSettings.h"
#include "irConstructor/common/IRContext.h"

namespace {
bool isMemoryOperation(const AbstractOperation* node)
{
    return node->hasFlag(NodeFlag::Store) || node->hasFlag(NodeFlag::Load) ||
           node->hasFlag(NodeFlag::OrderedMemory);
}

void addOnce(NodeList& list, uint32_t reg)
{
    if (!list.contains(reg))
        list.append(reg);
}

// A register a value can be computed into in place: EAX to EDI in their homes, and the x87
// registers a group holds in floating registers of their own (for a floating value).
bool inPlaceRegister(uint32_t r, const AbstractOperation* value)
{
    return GenericRegisterManagement::isSubjectRegister(r) ||
           (GenericRegisterManagement::isGroupHeld(r) && value->registerClass() == 1);
}

uint32_t slotsHolding(const AbstractOperation* user, const AbstractOperation* node)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < user->operandCount; ++i)
        if (user->operands[i] == node)
            ++n;
    return n;
}

// Gathers the live register definitions of the block in creation order.
class DefinitionGatherer : public IRNodeVisitor {
public:
    void append(AbstractOperation* node) override { list.append(reinterpret_cast<uintptr_t>(node)); }
    NodeList list;
};
} // namespace

void TraversalOrdering::assignResultTargets(OutputList::Entry* first, IRContext* context)
{
    markInPlaceDefinitions(context);
    if (currentTraversalPassSettings().definitionsByRegister) {
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
            AbstractOperation* d = context->definitions[r];
            if (d && recordOf(d))
                targetDefinitionResult(first, d);
        }
        return;
    }
    DefinitionGatherer gathered;
    context->visitFlaggedNodes(gathered);
    for (NodeList::Cell* c = gathered.list.head(); c; c = c->next) {
        AbstractOperation* d = reinterpret_cast<AbstractOperation*>(c->value);
        if (recordOf(d))
            targetDefinitionResult(first, d);
    }
    gathered.list.empty();
}

// A definition behind a memory operation cannot take its value's register in place (a fault
// there must find the register's old value), so the value is computed into a scratch register
// and copied. Where that value is a crop that only definitions use, the crop itself moves behind
// the memory operation, to just before the first of them, and crops straight into its register.
// Not with the precise order of definitions, whose fault records name where each value is held.
void TraversalOrdering::delayCroppedDefinitionValues(OutputList::Entry* before)
{
    if (currentTraversalPassSettings().preciseOrdering)
        return;
    OutputList::Entry* next = nullptr;
    for (OutputList::Entry* v = before ? output.after(before) : output.first(); v; v = next) {
        next = output.after(v);
        AbstractOperation* value = v->node;
        TraversalRecord* valueRecord = value ? recordOf(value) : nullptr;
        if (!valueRecord || !value->is(ExpressionType::CroppedAddress) || value->useCount <= 0 ||
            valueRecord->generatedBeforeLoop || value->operands[0]->hasFlag(NodeFlag::RegisterRead))
            continue;
        OutputList::Entry* firstUser = nullptr;
        bool memoryBefore = false;
        bool onlyDefinitions = true;
        int32_t uses = 0;
        for (OutputList::Entry* e = output.after(v); e && onlyDefinitions; e = output.after(e)) {
            AbstractOperation* n = e->node;
            if (!n)
                continue;
            const uint32_t held = slotsHolding(n, value);
            if (held == 0) {
                if (!firstUser && isMemoryOperation(n))
                    memoryBefore = true;
                continue;
            }
            onlyDefinitions = n->is(ExpressionType::RegDefinition) &&
                              GenericRegisterManagement::isSubjectRegister(n->registerId);
            if (!firstUser)
                firstUser = e;
            uses += int32_t(held);
        }
        if (firstUser && memoryBefore && onlyDefinitions && uses == value->useCount)
            output.moveBefore(v, firstUser);
    }
}

// The address of each access of a memory-to-memory copy, an addi that only that access uses,
// moves to just before it, so that the access takes the addi's displacement (the copy's word
// goes unreversed, and the unreversed forms have one). Not past a definition of the register
// the address reads: that would keep the register's old value alive past its new one.
void TraversalOrdering::placeCopyAddresses(OutputList::Entry* before)
{
    for (OutputList::Entry* e = before ? output.after(before) : output.first(); e; e = output.after(e)) {
        AbstractOperation* access = e->node;
        if (!access || !recordOf(access) ||
            !(isUnreversedCopy(access) || storesUnreversedCopy(access)))
            continue;
        AbstractOperation* address = access->operands[0];
        TraversalRecord* addressRecord = address ? recordOf(address) : nullptr;
        if (!addressRecord || addressRecord->generatedBeforeLoop || address->useCount != 1 ||
            !address->is(ExpressionType::AddImm) || address->operandCount != 1 || !address->operands[0])
            continue;
        const AbstractOperation* base = address->operands[0];
        const bool readsRegister = base->hasFlag(NodeFlag::RegisterRead);
        OutputList::Entry* a = nullptr;
        bool redefined = false;
        for (OutputList::Entry* p = output.before(e); p && p != before; p = output.before(p)) {
            if (p->node == address) {
                a = p;
                break;
            }
            redefined = redefined || (readsRegister && p->node &&
                                      p->node->hasFlag(NodeFlag::RegisterDefinition) &&
                                      p->node->registerId == base->registerId);
        }
        if (a && !redefined && output.after(a) != e)
            output.moveBefore(a, e);
    }
}

void TraversalOrdering::markInPlaceDefinitions(IRContext* context)
{
    const bool faultsFindOldValues = currentTraversalPassSettings().faultsFindOldValues;
    uint32_t i = 0, lastMemory = 0;
    for (OutputList::Entry* e = output.first(); e; e = output.after(e), ++i) {
        AbstractOperation* n = e->node;
        TraversalRecord* record = n ? recordOf(n) : nullptr;
        if (!record)
            continue;
        record->position = i;
        if (isMemoryOperation(n))
            lastMemory = i;
        if (!n->hasFlag(NodeFlag::RegisterDefinition))
            continue;
        record->inPlace = 0;
        if (n->is(ExpressionType::KeptRegDefinition) || n->is(ExpressionType::KeptRegDefinitionImm)) {
            // A superseded definition still reads the register it copies.
            AbstractOperation* source = n->is(ExpressionType::KeptRegDefinitionImm) ? n->heldConstant : n->operands[0];
            if (source && source->hasFlag(NodeFlag::RegisterRead) &&
                source->registerId < kSubjectRegisterCount &&
                context->definitions[source->registerId])
                addOnce(lateReadRegisters, source->registerId);
            continue;
        }
        if (!n->is(ExpressionType::RegDefinition))
            continue;
        const uint32_t r = n->registerId;
        AbstractOperation* value = n->operands[0];
        TraversalRecord* valueRecord = value ? recordOf(value) : nullptr;
        if (!valueRecord)
            continue;
        // A narrower definition of a field that is not a general register keeps the rest of
        // the field: the wider value cannot land there.
        if (!GenericRegisterManagement::isSubjectRegister(r) && n->sizeType < value->sizeType)
            continue;
        record->inPlace = lateReadRegisters.contains(r) ? 0 : 1;
        // A memory operation between the value and its definition may fault, and where faults
        // are recorded the fault must find the register's old value. Elsewhere a fault in the
        // block has no recorded state to keep: it ends the program, or the code goes on from
        // the faulting instruction itself.
        if (faultsFindOldValues && lastMemory > valueRecord->position)
            record->inPlace = 0;
    }
}

void TraversalOrdering::targetDefinitionResult(OutputList::Entry* first, AbstractOperation* d)
{
    const uint32_t r = d->registerId;
    AbstractOperation* value = d->operandCount > 0 ? d->operands[0] : nullptr;
    TraversalRecord* valueRecord = value ? recordOf(value) : nullptr;
    if (r >= kSubjectRegisterCount)
        return;
    bool allowed = currentTraversalPassSettings().aggressiveReuse && recordOf(d)->inPlace != 0;
    allowed = allowed && valueRecord != nullptr && d->is(ExpressionType::RegDefinition);
    // A held x87 register lives in a floating register: an integer value cannot land there.
    allowed = allowed && (!GenericRegisterManagement::isGroupHeld(r) || value->registerClass() == 1);
    AbstractOperation* read = registerRead[r];
    if (read == nullptr || recordOf(read) == nullptr) {
        if (inPlaceRegister(r, value) && allowed)
            valueRecord->resultTarget = r;
        return;
    }
    int32_t left = recordOf(read)->remainingUses;
    if (left == 0) {
        // An earlier schedule (the main one, before an arm's) generated every reader: nothing
        // still needs the old value.
        if (inPlaceRegister(r, value) && allowed)
            valueRecord->resultTarget = r;
        return;
    }
    const bool inPlaceAllowed = allowed;
    bool late = false;
    for (OutputList::Entry* e = first; e && left > 0; e = output.after(e)) {
        AbstractOperation* n = e->node;
        if (n == nullptr)
            continue;
        left -= int32_t(slotsHolding(n, read));
        if (left <= 0)
            break;
        if (n == d)
            late = true;
        else if (n == value)
            allowed = false;
    }
    if (left > 0)
        late = true;
    if (late) {
        addOnce(lateReadRegisters, r);
        // A late read takes a copy of the register where it is generated: a value computed
        // after that copy may land in the register itself.
        allowed = inPlaceAllowed && readCopiedBefore(first, read, value);
    }
    if (allowed)
        valueRecord->resultTarget = r;
}

// Whether a late read of a general register is generated in this schedule before the value,
// as a copy: outside group blocks such a read is copied (a group block reads the register
// itself), unless generated ahead of the loop.
bool TraversalOrdering::readCopiedBefore(OutputList::Entry* first, const AbstractOperation* read,
                                         const AbstractOperation* value) const
{
    if (groupBlockCodeState.inProgress || read->registerId >= 8 || recordOf(read)->generatedBeforeLoop)
        return false;
    for (OutputList::Entry* e = first; e && e->node != value; e = output.after(e))
        if (e->node == read)
            return true;
    return false;
}
