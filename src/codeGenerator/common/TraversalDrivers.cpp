// The two block drivers of the traversal object: build order for basic blocks, and the
// dependence-graph schedule whose choices the back end's register-pressure picker makes.
#include "codeGenerator/common/TraversalOrdering.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/Tppc/RegisterPressureCounter.h"
#include "codeGenerator/common/GroupArmExits.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/OperationLatencyTable.h"
#include "codeGenerator/common/TraversalPassSettings.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "irConstructor/common/IRModifier.h"
#include "irConstructor/common/IRRectification.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

namespace {
// Set on a node once the build-order walk has taken it in.
constexpr unsigned kVisitedFlag = 43;

// The crops before a member's exit: toward each member it may go to, or out of the group. A
// computed exit crops toward its hottest successor here; the compares crop the rest after
// that successor's (plantSuccessorCompares).
uint32_t cropsBeforeExit(AbstractSuccessor* exit)
{
    const GroupMemberRecord* ways[2] = {nullptr, nullptr};
    if (exit != nullptr && exit->isConditionalBranch()) {
        ways[0] = groupBlockExits::memberFor(exit->successor);
        ways[1] = groupBlockExits::memberFor(exit->falseSuccessor);
    } else if (exit != nullptr && exit->successorType != 0) {
        ways[0] = ways[1] = groupBlockExits::memberFor(exit->successor);
    } else if (exit != nullptr && currentGroupMember->computedSuccessors != nullptr) {
        ways[0] = ways[1] = currentGroupMember->computedSuccessors->record;
    }
    return groupDirtyRegisters::cropsBeforeExit(ways[0], ways[1]);
}

uint16_t latencyOf(const AbstractOperation* node)
{
    return operationLatencyTable[toU32(node->expressionType)];
}

// Replaces sign-extension operands (and lowers what the back end cannot generate) in one node;
// nodes it creates take the node's subject position.
void modifyNode(AbstractOperation* node, IRContext* context, IRModification modification)
{
    takeRectificationStateFrom(node);
    irModifyNode(expressionBuilder, node, *context, modification);
}

// The fault mapper learns which node the following code belongs to.
void noteGeneratedNode(AbstractOperation* node)
{
    if (subjectRectificationTable == nullptr)
        return;
    SubjectExecutionState state;
    state.stateWord = node->rectificationWords[0];
    state.addressWord = node->rectificationWords[1];
    subjectRectificationTable->setRecordState(state, node);
}

void clearPins()
{
    if (genericRegisterManagement)
        genericRegisterManagement->clearPinned();
}

// The register-copy motion of the IR compares a value's use count with the consumers its
// definition's traversal record still counts; the record is ours, so the IR reads it here.
class TraversalRecordConsumers : public IRTraversalRecords {
public:
    uint32_t consumerCount(void* traversalRecord) override
    {
        return static_cast<TraversalRecord*>(traversalRecord)->remainingUses;
    }
};
} // namespace

ArmExitGenerator armExitGenerator = &groupBlockExits::generateConditionalArms;

RegisterPressureCounter* TraversalOrdering::picker() const
{
    return genericRegisterManagement->backEnd()->registerPressureCounter();
}

// ---- build order ----

void TraversalOrdering::generateInBuildOrder(BasicBlock* block, IRContext* context,
                                             IRBlockOptimiser* optimiser)
{
    (void)block;
    (void)optimiser;
    // Without the modifier the lowerings are still made: the back end has no code for the
    // nodes they replace.
    const IRModification modification =
        IR_MODIFIER_BB ? IRModification::All : IRModification::LoweringsOnly;
    dirtyRoundLoopRegisters = 0;
    splitX87Definitions(expressionBuilder, *context, modification);
    context->nodePool.forEachNode([context, modification](AbstractOperation* node) {
        if (node->useCount > 0)
            modifyNode(node, context, modification);
    });
    takeHeldDisplacements(context, false);
    context->nodePool.forEachNode([this, context](AbstractOperation* node) {
        // The exit comes last, once, whatever its use count.
        if (node == context->currentExit)
            return;
        // Operands first: a lowering places the nodes it makes after their users in the pool.
        if (!node->hasFlag(kVisitedFlag))
            appendOperandsFirst(node);
    });
    if (context->currentExit)
        output.append(context->currentExit);
    for (OutputList::Entry* e = output.first(); e; e = output.after(e)) {
        AbstractOperation* node = e->node;
        TraversalRecord* record = allocateTraversalRecord();
        record->attach(0);
        record->remainingUses = uint16_t(node->useCount);
        node->traversalRecord = record;
        output.current = e;
        noteGeneratedNode(node);
        record->resultReg = node->generateLite();
        clearPins();
    }
    output.empty();
}

void TraversalOrdering::appendOperandsFirst(AbstractOperation* node)
{
    for (uint32_t i = 0; i < node->operandCount; ++i) {
        AbstractOperation* operand = node->operands[i];
        if (operand && !operand->hasFlag(kVisitedFlag))
            appendOperandsFirst(operand);
    }
    node->setFlag(kVisitedFlag);
    if (node->useCount > 0)
        output.append(node);
}

// ---- traversal order ----

void TraversalOrdering::orderAndGenerate(BasicBlock* block, IRContext* context,
                                         IRBlockOptimiser* optimiser)
{
    buildDependenceGraph(context);
    if (optimiser) {
        TraversalRecordConsumers consumers;
        optimiser->runByteSwapCodeMotion(block, &consumers);
    }
    generateOrdered(block, context);
    finishBlock(context);
}

void TraversalOrdering::buildDependenceGraph(IRContext* context)
{
    splitX87Definitions(expressionBuilder, *context,
                        IR_MODIFIER_GB ? IRModification::All : IRModification::LoweringsOnly);
    // Before the definitions are modified: in a group member those of registers a successor
    // member takes dirty keep no crop; the member's exits crop what the way they take needs.
    dirtyRoundLoopRegisters =
        currentGroupMember != nullptr
            ? groupDirtyRegisters::beginDefinitions(*context, firstArmRoots, secondArmRoots)
            : 0;
    for (uint32_t i = 0; i < context->roots.count(); ++i) {
        AbstractOperation* root = context->roots[i];
        if (root->useCount > 0 && !recordOf(root))
            addNode(root, context, 1);
    }
    if (context->currentExit && !recordOf(context->currentExit))
        addNode(context->currentExit, context, 1);
    takeHeldDisplacements(context, true);
    orderMemoryDepths(context);
    if (currentTraversalPassSettings().sinking)
        sinkPartialDeadCode();
    addOrderingEdges(context);
    if (currentGroupMember != nullptr)
        checkAccessesBeforeSteps(context);
}

void TraversalOrdering::addNode(AbstractOperation* node, IRContext* context, uint16_t depth)
{
    modifyNode(node, context,
               IR_MODIFIER_GB ? IRModification::All : IRModification::LoweringsOnly);
    TraversalRecord* record = allocateTraversalRecord();
    record->attach(depth);
    insertNodeInTraversalArray(node);
    node->traversalRecord = record;
    if (node->hasFlag(NodeFlag::RegisterRead) && node->registerId < kSubjectRegisterCount)
        registerRead[node->registerId] = node;
    const bool branch = node->isBranch();
    for (uint32_t i = 0; i < node->operandCount; ++i) {
        AbstractOperation* operand = node->operands[i];
        if (!operand)
            continue;
        const uint16_t lat = latencyOf(operand);
        const uint16_t d = uint16_t(depth + lat);
        TraversalRecord* own = recordOf(operand);
        if (!own) {
            addNode(operand, context, d);
        } else if (d > own->depth) {
            own->depth = d;
            for (uint32_t k = 0; k < operand->operandCount; ++k)
                if (operand->operands[k])
                    propagateDepth(operand->operands[k],
                                   uint16_t(depth + lat + latencyOf(operand->operands[k])));
        }
        // No operand edge leads to a branch: the exit is generated after the schedule.
        if (!branch && addParent(recordOf(operand), node))
            ++record->pending;
    }
}

void TraversalOrdering::propagateDepth(AbstractOperation* node, uint16_t depth)
{
    TraversalRecord* record = recordOf(node);
    if (!record || record->depth >= depth)
        return;
    record->depth = depth;
    for (uint32_t i = 0; i < node->operandCount; ++i)
        if (node->operands[i])
            propagateDepth(node->operands[i], uint16_t(depth + latencyOf(node->operands[i])));
}

void TraversalOrdering::orderMemoryDepths(IRContext* context)
{
    uint16_t d = 1, maxLoad = 1;
    bool inLoadRun = false;
    for (uint32_t i = context->loadStores.count; i-- > 0;) {
        AbstractOperation* node = context->loadStores.items[i];
        TraversalRecord* record = node ? recordOf(node) : nullptr;
        if (!record || node->useCount == 0)
            continue;
        const bool ordered = node->hasFlag(NodeFlag::Store) || node->hasFlag(NodeFlag::OrderedMemory);
        if (!ordered) {
            if (d > record->depth)
                propagateDepth(node, d);
            if (record->depth > maxLoad)
                maxLoad = record->depth;
            inLoadRun = true;
            continue;
        }
        if (inLoadRun)
            d = uint16_t(maxLoad + 10);
        if (d > record->depth)
            propagateDepth(node, d);
        inLoadRun = false;
        d = uint16_t(d + 1);
    }
}

// Side effects keep their order: the memory, register and statement edges, the precise order of
// definitions at level 63 and the IR's own pairs; or one chain through the block in build order.
void TraversalOrdering::addOrderingEdges(IRContext* context)
{
    const TraversalPassSettings settings = currentTraversalPassSettings();
    if (settings.inOrder) {
        chainInBuildOrder(context);
        return;
    }
    addMemoryOrderEdges(context);
    addRaisingBeforeDefinitionsEdges(context);
    addRegisterOrderEdges(context);
    addStatementOrderEdges(context);
    if (settings.preciseOrdering)
        addPreciseOrderEdges(context);
    addOrderingPairs(context);
    // Last, so that the edges it adds are checked against every other.
    if (!settings.preciseOrdering) {
        addCopyBeforeRedefinitionEdges(context);
        addReadersBeforeRedefinitionEdges(context);
    }
}

NodeList* TraversalOrdering::takeParentList()
{
    if (spareParentLists_.empty())
        return new NodeList;
    NodeList* list = spareParentLists_.back();
    spareParentLists_.pop_back();
    return list;
}

bool TraversalOrdering::addParent(TraversalRecord* record, AbstractOperation* node)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(node);
    if (!record->parents) {
        record->parents = takeParentList();
        record->parents->pushHead(value);
        return true;
    }
    if (record->parents->contains(value))
        return false;
    record->parents->pushHead(value);
    return true;
}

void TraversalOrdering::releaseParents(AbstractOperation* node)
{
    TraversalRecord* record = recordOf(node);
    if (!record->parents)
        return;
    for (NodeList::Cell* c = record->parents->head(); c; c = c->next) {
        AbstractOperation* parent = reinterpret_cast<AbstractOperation*>(c->value);
        TraversalRecord* p = recordOf(parent);
        --p->pending;
        if (p->pending == 0 && p->sunkUses != uint16_t(parent->useCount))
            readyList.pushHead(c->value);
    }
}

void TraversalOrdering::generateOrdered(BasicBlock* block, IRContext* context)
{
    (void)block;
    AbstractOperation* exit = context->currentExit;
    uint32_t expected = 0;
    for (uint32_t i = 0; i < traversalCount_; ++i) {
        AbstractOperation* node = traversalArray_[i];
        TraversalRecord* record = recordOf(node);
        record->remainingUses = record->unscheduledUsers = uint16_t(node->useCount);
        if (node == exit || record->sunkUses == uint16_t(node->useCount))
            continue;
        ++expected;
        if (record->pending == 0)
            readyList.append(reinterpret_cast<uintptr_t>(node));
    }
    if (traversalOverflow_) {
        failTranslation();
        return;
    }
    scheduledCount_ = 0;
    if (!context->entryNodes.isEmpty() || BlockRegisterMap::holdsLoopConstants(context) ||
        groupBlockCodeState.heldValueCount != 0)
        generateEntryNodes(context);
    picker()->reset();
    scheduleAndGenerate(context);
    // A node left waiting (an ordering cycle) was silently not generated: the code is wrong.
    if (scheduledCount_ != expected) {
        failTranslation();
        return;
    }
    generateArms(exit, context);
}

// The nodes a group member computes once before its loop head; the loop head is bound after
// them with the register state they leave, which every branch back to it re-establishes.
void TraversalOrdering::generateEntryNodes(IRContext* context)
{
    const uint32_t savedSpillPolicy = SPILL_POLICY;
    SPILL_POLICY = 0;
    uint32_t generated = 0;
    for (uint32_t i = 0; i < context->entryNodes.count(); ++i) {
        AbstractOperation* node = context->entryNodes[i];
        TraversalRecord* record = recordOf(node);
        // Only what the main schedule would generate: a node the traversal never reached, or
        // one sunk whole into an exit, is not computed before the loop.
        if (record == nullptr || record->pending != 0 || record->sunkUses == uint16_t(node->useCount))
            continue;
        generateEntryNode(node);
        ++generated;
    }
    if (BlockRegisterMap::holdsLoopConstants(context))
        generated += generateLoopConstants();
    // The member's held displacements, in registers out of the pool: every way into the member
    // passes here, and only the branches back to the loop head pass them by.
    const GroupBlockCodeState& group = groupBlockCodeState;
    for (uint32_t i = 0; i < group.heldValueCount && i < GroupBlockCodeState::kMaxHeldValues; ++i) {
        genericRegisterManagement->backEnd()->plantLoadImmediate(
            group.heldValueTarget[i], uint64_t(int64_t(group.heldValue[i])));
        ++generated;
    }
    // A loop counter's signed bound is compared over 64 bits on the way back: extended once.
    if (groupDirtyRegisters::extendBoundBeforeLoop(*genericRegisterManagement->backEnd()))
        ++generated;
    SPILL_POLICY = savedSpillPolicy;
    if (generated != 0)
        BlockRegisterMap::establishLoopHead(genericRegisterManagement->backEnd()->newLabel());
}

void TraversalOrdering::generateEntryNode(AbstractOperation* node)
{
    readyList.remove(reinterpret_cast<uintptr_t>(node));
    ++scheduledCount_;
    releaseParents(node);
    noteGeneratedNode(node);
    BlockRegisterMap::holdEntryRead(node);
    recordOf(node)->resultReg = node->generateHeavy();
    clearPins();
}

namespace {
// Each held constant takes a register for the whole loop: a few pay, more would spill. General
// and floating registers are counted apart.
constexpr uint32_t kHeldLoopConstants = 2;

// An x87 constant loaded into a floating register (lfd off the TOC, or from the code): the
// extended form is a call out or a register pair and is left where it is.
bool isFloatConstant(const AbstractOperation* node)
{
    return node->expressionType == ExpressionType::X87Op150 && node->registerClass() == 1;
}

bool scheduledWhole(const TraversalRecord* record)
{
    return record != nullptr && record->sunkUses == 0;
}

bool isSplitConstant(const AbstractOperation* node)
{
    return node->expressionType == ExpressionType::OrImm && node->operandCount == 1 &&
           node->operands[0] != nullptr && node->operands[0]->isConstant();
}

// The upper half of a split constant is held with its OR, never alone.
bool isUpperHalf(const AbstractOperation* node, const TraversalRecord* record)
{
    if (node->useCount != 1 || record->parents == nullptr || record->parents->head() == nullptr)
        return false;
    return isSplitConstant(reinterpret_cast<const AbstractOperation*>(record->parents->head()->value));
}
} // namespace

// A constant the loop body would load every round (li, or lis and ori once split, or an x87
// constant's lfd) is loaded before the loop head instead; the schedule still places its node
// where it would have, so the body is ordered as without it, but generates nothing there. The value keeps one use past the
// body, so that no node of the body takes its register before the branch back finds it there;
// the member's two-way exit gives that use up with the rest of what the member holds.
uint32_t TraversalOrdering::generateLoopConstants()
{
    uint32_t held[2] = {0, 0};
    for (uint32_t i = 0; i < traversalCount_; ++i) {
        AbstractOperation* node = traversalArray_[i];
        AbstractOperation* high = nullptr;
        uint32_t& count = held[isFloatConstant(node) ? 1 : 0];
        if (count == kHeldLoopConstants || !isHeldLoopConstant(node, &high))
            continue;
        if (high != nullptr)
            generateBeforeLoop(high);
        generateBeforeLoop(node);
        ++recordOf(node)->remainingUses;
        ++count;
    }
    return held[0] + held[1];
}

void TraversalOrdering::generateBeforeLoop(AbstractOperation* node)
{
    TraversalRecord* record = recordOf(node);
    noteGeneratedNode(node);
    record->resultReg = node->generateHeavy();
    record->generatedBeforeLoop = 1;
    clearPins();
}

bool TraversalOrdering::isHeldLoopConstant(AbstractOperation* node, AbstractOperation** high) const
{
    const TraversalRecord* record = recordOf(node);
    if (node->useCount <= 0 || record == nullptr || record->generatedBeforeLoop)
        return false;
    // An x87 constant's other use is mostly the write of the slot a pop leaves it in, sunk into
    // the arm that leaves the loop: the arms read the held register before the exit gives it up.
    if (isFloatConstant(node))
        return record->sunkUses != uint16_t(node->useCount);
    if (!scheduledWhole(record) || node->registerClass() != 0)
        return false;
    if (node->isConstant())
        return !isUpperHalf(node, record);
    // A 32-bit constant split into its upper half and an OR of the lower one.
    if (!isSplitConstant(node))
        return false;
    AbstractOperation* upper = node->operands[0];
    if (upper->useCount != 1 ||
        !scheduledWhole(recordOf(upper)) || recordOf(upper)->generatedBeforeLoop)
        return false;
    *high = upper;
    return true;
}

void TraversalOrdering::generateArms(AbstractOperation* exit, IRContext* context)
{
    // A group member's two-way exit lays out its own arms.
    if (armExitGenerator && armExitGenerator(this, exit, context))
        return;
    if (!firstArmSunk.isEmpty() || !secondArmSunk.isEmpty()) {
        // No exit code splits the arms: what was sunk is generated before the exit.
        generateNodeList(&secondArmSunk, context);
        generateNodeList(&firstArmSunk, context);
    }
    // Past everything the member computes, before an exit that lays out no ways of its own.
    if (currentGroupMember != nullptr)
        groupDirtyRegisters::plantCrops(*genericRegisterManagement->backEnd(),
                                        cropsBeforeExit(context->currentExit));
    OutputList::Entry* marker = output.last();
    if (exit)
        generateExit(exit, marker);
}

void TraversalOrdering::scheduleAndGenerate(IRContext* context)
{
    OutputList::Entry* before = output.last();
    RegisterPressureCounter* p = picker();
    p->beginHook(this);
    while (!readyList.isEmpty()) {
        AbstractOperation* node = p->pick(&readyList);
        output.append(node);
        ++scheduledCount_;
        releaseParents(node);
        p->afterPickHook(node, &readyList);
    }
    OutputList::Entry* marker = output.append(context->currentExit);
    delayCroppedDefinitionValues(before);
    placeCopyAddresses(before);
    assignResultTargets(before ? output.after(before) : output.first(), context);
    clearPins();
    const bool littleEndian = codeGenerationLittleEndian != 0;
    lateReadsKnown = true;
    for (OutputList::Entry* e = before ? output.after(before) : output.first(); e && e != marker;
         e = output.after(e)) {
        AbstractOperation* node = e->node;
        if (recordOf(node)->generatedBeforeLoop)
            continue;
        output.current = e;
        noteGeneratedNode(node);
        recordOf(node)->resultReg = littleEndian ? node->generateValue() : node->generateHeavy();
        clearPins();
    }
    lateReadsKnown = false;
}

void TraversalOrdering::generateExit(AbstractOperation* exit, OutputList::Entry* marker)
{
    output.current = marker;
    noteGeneratedNode(exit);
    // In a group member the back end turns exits to members into branches to their labels.
    recordOf(exit)->resultReg = exit->generateLite();
}

void TraversalOrdering::beginExitCode(AbstractOperation* exit)
{
    output.current = output.last();
    noteGeneratedNode(exit);
}

void TraversalOrdering::consumeLeftoverResults(const AbstractOperation* exit)
{
    for (uint32_t i = 0; i < traversalCount_; ++i) {
        AbstractOperation* node = traversalArray_[i];
        if (node != exit && recordOf(node) != nullptr)
            node->consumeResult();
    }
}

void TraversalOrdering::generateNodeList(NodeList* list, IRContext* context)
{
    for (NodeList::Cell* c = list->head(); c; c = c->next) {
        AbstractOperation* node = reinterpret_cast<AbstractOperation*>(c->value);
        recordOf(node)->sunkUses = 0;
        if (recordOf(node)->pending == 0)
            readyList.append(c->value);
    }
    list->empty();
    scheduleAndGenerate(context);
}

void TraversalOrdering::failTranslation()
{
    readyList.empty();
    GenControllerRecord* g = genControllerRecord;
    if (g == nullptr || g->failureCode != 0)
        return;
    if (groupBlockCodeState.inProgress) {
        g->failureCode = makeFailureCode(kBackEndLinkerFailureCategory, kTraversalFailureType);
        g->failingMemberIndex = -1;
    } else {
        g->failureCode = makeFailureCode(kAbstractTableFailureCategory, kTraversalFailureType);
    }
}

void TraversalOrdering::finishBlock(IRContext* context)
{
    for (uint32_t i = 0; i < traversalCount_; ++i) {
        AbstractOperation* node = traversalArray_[i];
        TraversalRecord* record = recordOf(node);
        if (record && record->parents) {
            record->parents->empty();
            spareParentLists_.push_back(record->parents);
            record->parents = nullptr;
        }
        node->traversalRecord = nullptr;
    }
    resetRegisterTables();
    readyList.empty();
    firstArmRoots.empty();
    secondArmRoots.empty();
    firstArmSunk.empty();
    secondArmSunk.empty();
    context->entryNodes.empty();
    dirtyRoundLoopRegisters = 0;
    resetTraversalArray();
    output.empty();
    resetRecordPool();
}
