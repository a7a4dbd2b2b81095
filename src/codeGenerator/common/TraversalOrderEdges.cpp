// The edges that keep side effects in order in the ordered driver's graph: memory operations,
// register definitions after the reads of their register, barriers, the precise order of
// definitions between tagged nodes, and the build-order chain that replaces them all.
#include "codeGenerator/common/TraversalOrdering.h"

#include "codeGenerator/common/GroupDirtyRegisters.h"

#include "codeGenerator/common/TraversalPassSettings.h"
#include "irConstructor/common/IRContext.h"

namespace {
// Set on a node while the build-order listing takes it in.
constexpr unsigned kListedFlag = 43;
// A load carrying it is ordered as a store.
constexpr unsigned kOrderedLoadFlag = 50;
// The same bit, set on a node while the readers' edges look at what a definition precedes.
constexpr unsigned kFollowerFlag = kListedFlag;

bool isOperandOf(const AbstractOperation* node, const AbstractOperation* user)
{
    for (uint32_t i = 0; i < user->operandCount; ++i)
        if (user->operands[i] == node)
            return true;
    return false;
}

AbstractOperation* nodeOf(const NodeList::Cell* c)
{
    return reinterpret_cast<AbstractOperation*>(c->value);
}

bool isMemoryAccess(const AbstractOperation* node)
{
    return node->hasFlag(NodeFlag::Load) || node->hasFlag(NodeFlag::Store);
}

// The memory access that is the one user of an address, or null.
AbstractOperation* soleAccessUsing(const AbstractOperation* address)
{
    const TraversalRecord* record = recordOf(address);
    if (address->useCount != 1 || !record || !record->parents ||
        !(address->is(ExpressionType::AddImm) || address->is(ExpressionType::Add)))
        return nullptr;
    for (NodeList::Cell* c = record->parents->head(); c; c = c->next) {
        AbstractOperation* user = nodeOf(c);
        if (isOperandOf(address, user))
            return isMemoryAccess(user) ? user : nullptr;
    }
    return nullptr;
}

// A divide held in memory order restarts at its instruction when it raises: nothing the block
// defines may be written before it.
bool raisesAtItsInstruction(const AbstractOperation* node)
{
    if (!node->hasFlag(NodeFlag::OrderedMemory) || isMemoryAccess(node))
        return false;
    if (node->is(ExpressionType::Divide))
        return true;
    return node->is(ExpressionType::ResultProjection) && node->operandCount > 0 && node->operands[0] &&
           node->operands[0]->is(ExpressionType::X86Divide);
}

uintptr_t valueOf(const AbstractOperation* node)
{
    return reinterpret_cast<uintptr_t>(node);
}

// The subject address the node was built at: nonzero only for nodes made while the
// rectification table's position carried one.
uint32_t positionTag(const AbstractOperation* node)
{
    return uint32_t(node->rectificationWords[1] >> 32);
}

void listOperandsFirst(AbstractOperation* node, NodeList* list)
{
    for (uint32_t i = 0; i < node->operandCount; ++i) {
        AbstractOperation* operand = node->operands[i];
        if (operand && !operand->hasFlag(kListedFlag))
            listOperandsFirst(operand, list);
    }
    node->setFlag(kListedFlag);
    if (node->useCount > 0)
        list->append(valueOf(node));
}
} // namespace

bool TraversalOrdering::isFullySunk(const AbstractOperation* node) const
{
    const TraversalRecord* record = recordOf(node);
    return record && record->sunkUses != 0 && record->sunkUses == uint16_t(node->useCount);
}

bool TraversalOrdering::sunkWith(const AbstractOperation* node, const AbstractOperation* other) const
{
    return isFullySunk(node) && isFullySunk(other) && recordOf(node)->arm == recordOf(other)->arm;
}

void TraversalOrdering::addEdge(AbstractOperation* earlier, AbstractOperation* later)
{
    if (earlier == later || !recordOf(earlier) || !recordOf(later))
        return;
    if (addParent(recordOf(earlier), later))
        ++recordOf(later)->pending;
}

void TraversalOrdering::unsink(AbstractOperation* node)
{
    if (!isFullySunk(node))
        return;
    recordOf(node)->sunkUses = 0;
    for (uint32_t i = 0; i < node->operandCount; ++i)
        if (node->operands[i])
            unsink(node->operands[i]);
}

void TraversalOrdering::addMemoryOrderEdges(IRContext* context)
{
    const TraversalPassSettings settings = currentTraversalPassSettings();
    AbstractOperation* lastStore = nullptr;
    bool inStoreRun = false;
    NodeList loads; // since the last store, newest first
    for (uint32_t i = 0; i < context->loadStores.count; ++i) {
        AbstractOperation* e = context->loadStores.items[i];
        if (e == nullptr)
            continue;
        if (!settings.splitLoadOrdering) {
            if (e->is(ExpressionType::LoadBits))
                continue;
            if (e->is(ExpressionType::MoveBitsToFloat))
                e = e->operands[0];
            if (e == nullptr)
                continue;
        }
        // An entry the traversal did not reach has no pending count to order.
        if (!recordOf(e))
            continue;
        const bool listed = e->hasFlag(NodeFlag::OrderedMemory);
        const bool store = e->hasFlag(NodeFlag::Store);
        const bool load = e->hasFlag(NodeFlag::Load);
        if (e->useCount < 1 && !listed)
            continue;
        if (load && !store && !e->hasFlag(kOrderedLoadFlag)) {
            if (lastStore)
                addEdge(lastStore, e);
            loads.pushHead(valueOf(e));
            inStoreRun = false;
            continue;
        }
        if (!store && !load && !listed)
            continue;
        if (inStoreRun) {
            addEdge(lastStore, e);
        } else {
            for (NodeList::Cell* c = loads.head(); c; c = c->next) {
                // A load before a store is generated on the main path: sunk past the store it
                // would read what the store wrote.
                if (settings.sinking)
                    unsink(nodeOf(c));
                if (!isOperandOf(nodeOf(c), e))
                    addEdge(nodeOf(c), e);
            }
            if (loads.isEmpty() && lastStore)
                addEdge(lastStore, e);
            loads.empty();
        }
        lastStore = e;
        inStoreRun = true;
    }
    loads.empty();
}

void TraversalOrdering::addRegisterOrderEdges(IRContext* context)
{
    const TraversalPassSettings settings = currentTraversalPassSettings();
    for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
        AbstractOperation* d = context->definitions[r];
        AbstractOperation* n = registerRead[r];
        if (!d || !recordOf(d) || !n)
            continue;
        // A read whose register is redefined on the main path stays there. Being listed for
        // the read's arm is not enough: a definition listed for both arms went back to the
        // main path, and would wait there for a read generated only in the arm.
        if (settings.sinking && isFullySunk(n) && !sunkWith(d, n))
            unsink(n);
        redefinedWhileRead[r] = 1;
        addEdge(n, d);
    }
    if (settings.partialDeadCodeNcb == 3) {
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
            AbstractOperation* d = context->definitions[r];
            if (!d || d->operandCount == 0 || !d->operands[0] || !isFullySunk(d) ||
                isFullySunk(d->operands[0]))
                continue;
            unsink(d);
            // The register's read is ordered before it: it comes back too.
            if (registerRead[r] && isFullySunk(registerRead[r]))
                unsink(registerRead[r]);
        }
    }
    if (settings.sinking)
        dropUnsunkFromArms();
}

// Whether `to` follows `from` in the graph (through users and ordering edges).
bool TraversalOrdering::reaches(const AbstractOperation* from, const AbstractOperation* to) const
{
    NodeList pending, seen;
    pending.append(valueOf(from));
    bool found = false;
    while (!found && !pending.isEmpty()) {
        const AbstractOperation* n = nodeOf(pending.head());
        pending.remove(pending.head()->value);
        const TraversalRecord* record = recordOf(n);
        if (!record || !record->parents)
            continue;
        for (NodeList::Cell* c = record->parents->head(); c && !found; c = c->next) {
            found = nodeOf(c) == to;
            if (!found && !seen.contains(c->value)) {
                seen.append(c->value);
                pending.append(c->value);
            }
        }
    }
    pending.empty();
    seen.empty();
    return found;
}

// A definition that copies a register the block redefines (`mov %edx,%ecx; xor %edx,%edx`)
// goes before that redefinition where nothing orders it after: placed after it, the old value
// would be copied out first and then copied again into the defined register.
void TraversalOrdering::addCopyBeforeRedefinitionEdges(IRContext* context)
{
    for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
        AbstractOperation* redefinition = context->definitions[r];
        AbstractOperation* read = registerRead[r];
        if (!redefinition || !read || !recordOf(redefinition) || !recordOf(read) ||
            isFullySunk(redefinition) || !recordOf(read)->parents)
            continue;
        for (NodeList::Cell* c = recordOf(read)->parents->head(); c; c = c->next) {
            AbstractOperation* copy = nodeOf(c);
            if (copy == redefinition || !copy->is(ExpressionType::RegDefinition) ||
                copy->operands[0] != read || isFullySunk(copy) ||
                context->definitions[copy->registerId] != copy || reaches(redefinition, copy))
                continue;
            addEdge(copy, redefinition);
        }
    }
}

// The handler of a divide error finds every register, the status flags among them, as they were
// before the divide. Its results wait for it through their operands, but a definition that does
// not use it (the flags its record clears) would be scheduled ahead of it and written before it
// raised.
void TraversalOrdering::addRaisingBeforeDefinitionsEdges(IRContext* context)
{
    for (uint32_t i = 0; i < context->loadStores.count; ++i) {
        AbstractOperation* raising = context->loadStores.items[i];
        if (raising == nullptr || !recordOf(raising) || raising->useCount < 1 ||
            !raisesAtItsInstruction(raising))
            continue;
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r) {
            AbstractOperation* definition = context->definitions[r];
            if (definition == nullptr || !recordOf(definition) || isFullySunk(definition) ||
                reaches(definition, raising))
                continue;
            addEdge(raising, definition);
        }
    }
}

// Every other reader of a general register the block redefines goes before the new value
// (when that value is computed from the old one) or else before the definition: the old value
// is then still in its home when each reader is generated, and no copy of it is taken (the
// `mr` of a call block that pushes with %esp and then moves it).
void TraversalOrdering::addReadersBeforeRedefinitionEdges(IRContext* context)
{
    NodeList followers;
    for (uint32_t r = 0; r < 8; ++r) {
        AbstractOperation* definition = context->definitions[r];
        AbstractOperation* read = registerRead[r];
        if (!definition || !read || !recordOf(definition) || !recordOf(read) ||
            !definition->is(ExpressionType::RegDefinition) || isFullySunk(definition) ||
            !recordOf(read)->parents)
            continue;
        AbstractOperation* target = newValueReader(definition, read);
        markFollowers(target, &followers);
        for (NodeList::Cell* c = recordOf(read)->parents->head(); c; c = c->next) {
            AbstractOperation* reader = nodeOf(c);
            if (reader == target || reader == definition || !isOperandOf(read, reader) ||
                reader->hasFlag(kFollowerFlag))
                continue;
            if (isFullySunk(reader)) {
                takeOldValueFromNew(reader, read, definition, context);
                continue;
            }
            // An address that only one access uses is generated with the access (an indexed
            // or displacement form): the access is what reads the register, and goes first.
            AbstractOperation* access = soleAccessUsing(reader);
            if (access == nullptr)
                addEdge(reader, target);
            else if (!isFullySunk(access) && !access->hasFlag(kFollowerFlag))
                addEdge(access, target);
        }
        for (NodeList::Cell* c = followers.head(); c; c = c->next)
            nodeOf(c)->clearFlag(kFollowerFlag);
        followers.empty();
    }
}

// A register carried dirty round its loop because an access at its home bounds it: that access
// must come before the step reads the home, whatever the ordering mode gave, for the guard
// fault's crop of the home to reach the step. Where no edge orders them, one is added (the
// precise order adds none of its own); where the step must come first, the loop takes the
// register clean.
void TraversalOrdering::checkAccessesBeforeSteps(IRContext* context)
{
    const uint32_t bounded = groupDirtyRegisters::boundedRoundLoop();
    uint32_t refused = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        if (((bounded >> r) & 1) == 0)
            continue;
        AbstractOperation* access = groupDirtyRegisters::boundingAccess(r);
        AbstractOperation* definition = context->definitions[r];
        AbstractOperation* read = registerRead[r];
        if (access == nullptr || definition == nullptr || read == nullptr || !recordOf(access) ||
            !recordOf(definition) || isFullySunk(access) || isFullySunk(definition)) {
            refused |= 1u << r;
            continue;
        }
        AbstractOperation* step = newValueReader(definition, read);
        if (reaches(access, step))
            continue;
        if (reaches(step, access) || isFullySunk(step))
            refused |= 1u << r;
        else
            addEdge(access, step);
    }
    if (refused != 0)
        groupDirtyRegisters::refuseRoundLoop(refused);
}

// A reader sunk into an arm of the block's final branch is generated after the register took
// its new value. Where that value is the old one plus a constant (`sub $4,%esp`, whose flags
// keep the old %esp for the arm that leaves the group), the arm takes the old value back from
// the sum, exactly in all 64 bits, instead of the main path keeping a copy of the old value for
// it. Where the sum is cropped into the register (`add $0x6c,%esp` before pops, whose new %esp
// nothing in the block bounds), the arm steps back from the sum before its crop, which the main
// path computes anyway: the crop's value would give the old one only while its upper word was
// clear.
void TraversalOrdering::takeOldValueFromNew(AbstractOperation* reader, AbstractOperation* read,
                                            AbstractOperation* definition, IRContext* context)
{
    AbstractOperation* step = definition->operandCount > 0 ? definition->operands[0] : nullptr;
    if (step && step->is(ExpressionType::CroppedAddress) && step->operandCount == 1 &&
        recordOf(step) && !isFullySunk(step))
        step = step->operands[0];
    if (!step || !step->is(ExpressionType::AddImm) || step->operandCount != 1 ||
        step->operands[0] != read || step->immediateCount < 1 || !recordOf(step) || isFullySunk(step))
        return;
    const int32_t back = -int32_t(step->immediates[0]);
    NodeList* arm = firstArmSunk.contains(valueOf(reader))    ? &firstArmSunk
                    : secondArmSunk.contains(valueOf(reader)) ? &secondArmSunk
                                                              : nullptr;
    if (arm == nullptr || back < -32768 || back > 32767)
        return;
    AbstractOperation* old = context->createNode(ExpressionType::AddImm);
    old->sizeType = step->sizeType;
    old->destinationType = step->destinationType;
    old->resultCount = 1;
    old->operands[0] = static_cast<Expression*>(step);
    old->operandCount = 1;
    old->immediates[0] = uint32_t(back);
    old->immediateCount = 1;
    old->setRegisterClass(step->registerClass());
    old->setFlag(NodeFlag::HasImmediate);
    old->rectificationWords[0] = reader->rectificationWords[0];
    old->rectificationWords[1] = reader->rectificationWords[1];
    const uint8_t side = recordOf(reader)->arm;
    // The uses move with their counts of uses sunk into the arm: the read keeps only those
    // it still has there, and the new value gains one there (it stays on the main path).
    TraversalRecord* readRecord = recordOf(read);
    for (uint32_t i = 0; i < reader->operandCount; ++i) {
        if (reader->operands[i] != read)
            continue;
        reader->operands[i] = static_cast<Expression*>(old);
        old->addUse();
        read->removeUse();
        if (readRecord->sunkUses != 0 && readRecord->arm == side)
            --readRecord->sunkUses;
    }
    step->addUse();
    TraversalRecord* stepRecord = recordOf(step);
    if (stepRecord->sunkUses != 0 && stepRecord->arm != side) {
        stepRecord->sunkUses = 0;
    } else {
        stepRecord->arm = side;
        ++stepRecord->sunkUses;
    }
    addNode(old, context, uint16_t(recordOf(reader)->depth + 1));
    TraversalRecord* record = recordOf(old);
    record->arm = side;
    record->sunkUses = uint16_t(old->useCount);
    arm->append(valueOf(old));
    addEdge(old, reader);
}

// Where the readers of a redefined register must come first: the node of the new value that
// reads the old one (`%esp - 20` under the crop of an address), or else the definition.
AbstractOperation* TraversalOrdering::newValueReader(AbstractOperation* definition,
                                                     const AbstractOperation* read) const
{
    AbstractOperation* n = definition->operandCount > 0 ? definition->operands[0] : nullptr;
    for (uint32_t depth = 0; n && n != read && recordOf(n) && !isFullySunk(n) && depth < 3; ++depth) {
        if (isOperandOf(read, n))
            return n;
        if (n->operandCount != 1)
            break;
        n = n->operands[0];
    }
    return definition;
}

// Marks with kFollowerFlag the nodes that `from` reaches (itself included) and lists them.
void TraversalOrdering::markFollowers(AbstractOperation* from, NodeList* marked)
{
    NodeList pending;
    from->setFlag(kFollowerFlag);
    marked->append(valueOf(from));
    pending.append(valueOf(from));
    while (!pending.isEmpty()) {
        const AbstractOperation* n = nodeOf(pending.head());
        pending.remove(pending.head()->value);
        const TraversalRecord* record = recordOf(n);
        if (!record || !record->parents)
            continue;
        for (NodeList::Cell* c = record->parents->head(); c; c = c->next) {
            AbstractOperation* p = nodeOf(c);
            if (p->hasFlag(kFollowerFlag))
                continue;
            p->setFlag(kFollowerFlag);
            marked->append(c->value);
            pending.append(c->value);
        }
    }
}

void TraversalOrdering::dropUnsunkFromArms()
{
    NodeList* lists[2] = {&firstArmSunk, &secondArmSunk};
    for (NodeList* list : lists) {
        NodeList kept;
        for (NodeList::Cell* c = list->head(); c; c = c->next)
            if (recordOf(nodeOf(c)) && recordOf(nodeOf(c))->sunkUses != 0)
                kept.append(c->value);
        list->empty();
        for (NodeList::Cell* c = kept.head(); c; c = c->next)
            list->append(c->value);
        kept.empty();
    }
}

void TraversalOrdering::addStatementOrderEdges(IRContext* context)
{
    AbstractOperation* barrier = nullptr;
    NodeList since;
    for (uint32_t i = 0; i < context->statements.count(); ++i) {
        AbstractOperation* s = context->statements[i];
        if (!s->hasFlag(NodeFlag::OrderedMemory)) {
            if (barrier)
                addEdge(barrier, s);
            since.append(valueOf(s));
            continue;
        }
        for (NodeList::Cell* c = since.head(); c; c = c->next)
            addEdge(nodeOf(c), s);
        for (uint32_t r = 0; r < kSubjectRegisterCount; ++r)
            if (context->definitions[r])
                addEdge(context->definitions[r], s);
        for (uint32_t k = 0; k < context->loadStores.count; ++k) {
            AbstractOperation* e = context->loadStores.items[k];
            if (e && (e->hasFlag(NodeFlag::Store) || e->hasFlag(NodeFlag::OrderedMemory)))
                addEdge(e, s);
        }
        since.empty();
        barrier = s;
    }
    since.empty();
}

void TraversalOrdering::listInBuildOrder(IRContext* context, NodeList* list)
{
    // Operands first whatever the modifier does: the lowerings it still makes without its other
    // changes place the nodes they create after their users in the pool, and a chain through
    // the pool's order would put a user before its operand (a cycle, so no code for the block).
    context->nodePool.forEachNode([&](AbstractOperation* node) {
        if (node != context->currentExit && !node->hasFlag(kListedFlag))
            listOperandsFirst(node, list);
    });
    context->nodePool.forEachNode([](AbstractOperation* node) { node->clearFlag(kListedFlag); });
    // The exit may have been reached as an operand: it is generated after the schedule.
    if (context->currentExit)
        list->remove(valueOf(context->currentExit));
}

void TraversalOrdering::addPreciseOrderEdges(IRContext* context)
{
    NodeList listed, pending;
    listInBuildOrder(context, &listed);
    AbstractOperation* point = nullptr;
    for (NodeList::Cell* c = listed.head(); c; c = c->next) {
        AbstractOperation* n = nodeOf(c);
        if (!recordOf(n))
            continue;
        if (positionTag(n) == 0) {
            if (!n->hasFlag(NodeFlag::RegisterDefinition))
                continue;
            const uint32_t r = n->registerId;
            if (r < kSubjectRegisterCount && registerRead[r])
                addEdge(registerRead[r], n);
            pending.append(valueOf(n));
            continue;
        }
        if (n->is(ExpressionType::LoadBits))
            continue;
        if (n->is(ExpressionType::MoveBitsToFloat) && n->operands[0])
            n = n->operands[0];
        for (NodeList::Cell* d = pending.head(); d; d = d->next) {
            if (point)
                addEdge(point, nodeOf(d));
            addEdge(nodeOf(d), n);
        }
        if (point)
            addEdge(point, n);
        pending.empty();
        point = n;
    }
    if (point)
        for (NodeList::Cell* d = pending.head(); d; d = d->next)
            addEdge(point, nodeOf(d));
    pending.empty();
    listed.empty();
}

void TraversalOrdering::chainInBuildOrder(IRContext* context)
{
    NodeList listed;
    listInBuildOrder(context, &listed);
    AbstractOperation* previous = nullptr;
    for (NodeList::Cell* c = listed.head(); c; c = c->next) {
        AbstractOperation* node = nodeOf(c);
        if (!recordOf(node))
            continue;
        // One chain through the block: nothing may leave it for an arm.
        unsink(node);
        if (previous)
            addEdge(previous, node);
        previous = node;
    }
    listed.empty();
    dropUnsunkFromArms();
}

void TraversalOrdering::addOrderingPairs(IRContext* context)
{
    for (uint32_t i = 0; i + 1 < context->orderingPairs.count(); i += 2)
        addEdge(context->orderingPairs[i], context->orderingPairs[i + 1]);
}
