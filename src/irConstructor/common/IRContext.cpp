// IRContext: node pool, value numbering, constants, memory operations, exits and the
// per-block register tables.
#include "irConstructor/common/IRContext.h"

#include "irConstructor/common/IRErrors.h"
#include "irConstructor/common/IRRectification.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "utility/ZeroWords.h"

#include <cstdlib>
#include <cstring>

// Holds the per-block state of translation: nodes come from a pool, memory operations go into an
// indexed array plus an ordered list, and register definitions sit in a table indexed by register
// id. Builders add nodes and definitions, a definition is retired when its register is written
// again, and an exit builder leaves the block's last exit in currentExit. resetForBlock must run
// between blocks, because it empties the pool that the tables and lists point into.
uint16_t irNodeSerialCounter = 0;

bool X87RegisterPairs::isPairedRegister(uint32_t reg, bool firstHalf)
{
    // Ids 128 to 158 are taken in groups of four: offset 0 is a first half and offset 2 its second
    // half, so 128 pairs with 130, while 129 and 131 belong to no pair.
    if (!heldIn80BitForm_ || reg < 128 || reg > 158)
        return false;
    uint32_t offset = (reg - 128) & 3;
    return firstHalf ? offset == 0 : offset == 2;
}

IRContext::IRContext()
{
    // The buffer must exist before the first append, since addLoadStoreItem stores the item first
    // and checks the capacity afterwards.
    loadStores.items = static_cast<AbstractOperation**>(
        std::malloc(sizeof(AbstractOperation*) * LoadStoreArray::kGrowth));
    if (!loadStores.items)
        reportIRFatal("LoadStoreArray::addItem:realloc failed\n");
    loadStores.capacity = LoadStoreArray::kGrowth;
    // These tables need a full clear here: resetForBlock nulls only entries whose used bit is set,
    // and clears the bitmaps only while a group block is in progress.
    std::memset(readBeforeWritten, 0, sizeof readBeforeWritten);
    std::memset(written, 0, sizeof written);
    std::memset(definitions, 0, sizeof definitions);
    std::memset(registerReads, 0, sizeof registerReads);
    resetForBlock();
}

void IRContext::clearUsedRegisterIds()
{
    for (uint32_t word = 0; word < sizeof usedRegisterIds / sizeof usedRegisterIds[0]; ++word) {
        // Each pass handles the lowest set bit and then drops it, so the cost follows the ids used
        // rather than the table size. Bit 3 of word 1, for example, gives register 67.
        for (uint64_t used = usedRegisterIds[word]; used != 0; used &= used - 1) {
            const uint32_t reg = word * 64 + uint32_t(__builtin_ctzll(used));
            definitions[reg] = nullptr;
            registerReads[reg] = nullptr;
        }
        usedRegisterIds[word] = 0;
    }
}

IRContext::~IRContext()
{
    std::free(loadStores.items);
}

bool IRContext::frontEndPairs(uint32_t reg, bool firstHalf)
{
    return frontEnd && frontEnd->isPairedRegister(reg, firstHalf);
}

AbstractOperation* IRContext::createNode(ExpressionType type)
{
    void* slot = allocateNode(IRNodePool::kSlotSize);
    AbstractOperation* node = placeNodeClass(slot, type);
    // The record is zeroed after the class is placed and before the non-zero defaults are set;
    // moving the zeroing further down would wipe them. The 16-bit serial wraps after 65535.
    zeroWords(static_cast<NodeRecord*>(node));
    node->expressionType = type;
    node->sizeType = kNotSized;
    node->destinationType = kPlainBits;
    node->creationTag = 10;
    node->index = kNoIndex;
    node->aRegId = kNoARegID;
    node->serial = irNodeSerialCounter++;
    copyRectificationState(node);
    return node;
}

// ---- memory operations ----

void IRContext::appendLoadStore(AbstractOperation* node)
{
    // The flag has to be set before addLoadStoreItem, which tests it to decide whether the node
    // also joins memoryOperations.
    node->setFlag(NodeFlag::OrderedMemory);
    node->addUse();
    addLoadStoreItem(node);
    roots.append(node);
}

void IRContext::addLoadStoreItem(AbstractOperation* node)
{
    // There is always a free slot on entry, because the array grows as soon as it becomes full:
    // the 175th item lands at position 174, the count reaches 175 and the capacity becomes 350.
    // Growing may move the buffer, so don't hold a pointer into items across this call.
    uint32_t position = loadStores.count;
    loadStores.items[position] = node;
    ++loadStores.count;
    if (node->hasFlag(NodeFlag::Load) || node->hasFlag(NodeFlag::Store))
        node->index = uint16_t(position);
    if (loadStores.count == loadStores.capacity) {
        uint32_t grown = loadStores.capacity + LoadStoreArray::kGrowth;
        AbstractOperation** items = static_cast<AbstractOperation**>(
            std::realloc(loadStores.items, sizeof(AbstractOperation*) * grown));
        if (!items)
            reportIRFatal("LoadStoreArray::addItem:realloc failed\n");
        loadStores.items = items;
        loadStores.capacity = grown;
    }
    // A plain load is found only through the array; stores and ordered operations are linked into
    // the list as well.
    if (node->hasFlag(NodeFlag::Store) || node->hasFlag(NodeFlag::OrderedMemory))
        memoryOperations.append(node);
}

void IRContext::replaceLoadStoreItem(uint32_t position, AbstractOperation* node)
{
    if (position >= loadStores.count)
        reportIRFatal("LoadStoreArray::replaceItem:position %u out of range\n", position);
    AbstractOperation* old = loadStores.items[position];
    loadStores.items[position] = node;
    // A null node marks a deletion. The slot stays and the count is unchanged, so the indexes
    // stored in other nodes remain valid.
    if (!node) {
        if (old)
            memoryOperations.unlink(old);
        return;
    }
    node->index = uint16_t(position);
    // The list is updated only when there is an old entry whose place the new node can take;
    // filling a null slot changes the array alone.
    if (old && (node->hasFlag(NodeFlag::Store) || node->hasFlag(NodeFlag::OrderedMemory)))
        memoryOperations.replace(old, node);
}

// ---- exits ----

namespace {
AbstractSuccessor* newExit(IRContext& context, BasicBlock* block)
{
    AbstractSuccessor* exit =
        static_cast<AbstractSuccessor*>(context.createNode(ExpressionType::BlockExit));
    exit->setFlag(NodeFlag::ControlTransfer);
    // The directory may be null at this point, in which case the exit is simply not traced; the
    // public exit builders go through directoryOf, which reports a missing one as fatal.
    if (TRACE_BLOCKS && context.blockDirectory && context.blockDirectory->isTraced(block))
        exit->setFlag(NodeFlag::Traced);
    exit->useCount = 1;
    context.currentExit = exit;
    return exit;
}

IRBlockDirectory& directoryOf(IRContext& context)
{
    if (!context.blockDirectory)
        reportIRFatal("IRContext: no block directory for the exit builders");
    return *context.blockDirectory;
}
} // namespace

AbstractSuccessor* IRContext::allocateExitNode(BasicBlock* block)
{
    BasicBlock* flushBlock = directoryOf(*this).getFlushBlock();
    AbstractSuccessor* exit = newExit(*this, block);
    // Successor type 1 goes with an exit whose successor block is already known; computedExit uses
    // 0 and carries the target as an operand instead.
    exit->successorType = 1;
    exit->successor = flushBlock;
    return exit;
}

AbstractSuccessor* IRContext::allocateDirectExit(BasicBlock* block, uint32_t subjectAddress,
                                                 uint64_t modeKey)
{
    BasicBlock* target = directoryOf(*this).findOrCreateBlock(subjectAddress, modeKey);
    AbstractSuccessor* exit = newExit(*this, block);
    exit->successorType = 1;
    exit->successor = target;
    exit->trueTarget = subjectAddress;
    exit->trueModeWord = modeKey;
    return exit;
}

namespace {
AbstractSuccessor* computedExit(IRContext& context, BasicBlock* block, Expression* target,
                                uint64_t word)
{
    directoryOf(context).ensureLinkRecord(block, word);
    AbstractSuccessor* exit = newExit(context, block);
    exit->successorType = 0;
    exit->operands[0] = target;
    exit->operandCount = 1;
    exit->blockLeft = block;
    // The exit now holds the target as operand 0, so the target's use count must include it.
    target->addUse();
    return exit;
}
} // namespace

AbstractSuccessor* IRContext::allocateComputedExit(BasicBlock* block, Expression* target,
                                                   uint64_t word)
{
    directoryOf(*this).markComputedBranch(block);
    // Clears kPossibleGroupMember: a block left through a computed branch is no longer a candidate
    // for a group block. The next resetForBlock sets the bit again if group blocks are enabled.
    flagWord &= ~(1u << 31);
    return computedExit(*this, block, target, word);
}

AbstractSuccessor* IRContext::allocateExitForTarget(BasicBlock* block, Expression* target,
                                                    uint64_t modeKey)
{
    // A constant target gets a direct exit unless the directory says the block ends in a computed
    // branch. The fallback builds the computed exit without marking the block or clearing the
    // group bit, unlike allocateComputedExit.
    if (target->isConstant() && !directoryOf(*this).endsInComputedBranch(block))
        return allocateDirectExit(block, target->constantValue(), modeKey);
    return computedExit(*this, block, target, modeKey);
}

void IRContext::installBranchExit(BasicBlock* block, AbstractBranch* branch)
{
    IRBlockDirectory& directory = directoryOf(*this);
    // The caller must have filled in both targets, both mode words and the operands. Unlike
    // newExit, this leaves the branch's own use count and ControlTransfer flag as they are.
    branch->successor = directory.findOrCreateBlock(branch->trueTarget, branch->trueModeWord);
    branch->falseSuccessor =
        directory.findOrCreateBlock(branch->falseTarget, branch->falseModeWord);
    for (uint32_t i = 0; i < branch->operandCount; ++i)
        branch->operands[i]->addUse();
    if (TRACE_BLOCKS && directory.isTraced(block))
        branch->setFlag(NodeFlag::Traced);
    currentExit = branch;
}

// ---- register definitions ----

Expression* IRContext::getPendingDefinitionValue(uint32_t reg)
{
    AbstractOperation* definition = definitions[reg];
    if (!definition)
        return nullptr;
    // The cast relies on every entry in the definitions table being a ResultDestination.
    return static_cast<ResultDestination*>(definition)->getDefinitionExpr();
}

void IRContext::retireRegisterDefinition(uint32_t reg)
{
    // Runs a second time only for an x87 pair: retiring 128 goes on to 130 if that has a
    // definition, and 130, being a second half, ends the loop. A pinned definition leaves the
    // table but keeps its use and gets no holder.
    for (;;) {
        AbstractOperation* d = definitions[reg];
        if (d && !d->hasFlag(NodeFlag::Pinned)) {
            // An unused second half of an x87 pair never took the use we would give up.
            if (!(frontEndPairs(reg, false) && d->useCount == 0))
                d->removeUse();
            // A linked definition must outlive its table entry, so a holder carries the link on.
            // If d still has users, a new node becomes the holder and joins the roots; otherwise d
            // itself is turned into the holder. Either way, a use count of 1 and the
            // RegisterDefinition flag let visitFlaggedNodes find it.
            if (d->link) {
                if (d->useCount > 0) {
                    AbstractOperation* holder = createNode(ExpressionType::RetiredDefinitionHolder);
                    holder->useCount = 1;
                    roots.append(holder);
                    holder->setFlag(NodeFlag::RegisterDefinition);
                    holder->link = d->link;
                    holder->registerId = reg;
                } else {
                    AbstractOperation* holder =
                        reclassNode(d, ExpressionType::RetiredDefinitionHolder);
                    // The converted node keeps its link but drops its operands and constant, since
                    // it no longer computes anything.
                    holder->operandCount = 0;
                    holder->operands[0] = nullptr;
                    holder->heldConstant = nullptr;
                    holder->clearFlag(NodeFlag::HasImmediate);
                    holder->setFlag(NodeFlag::RegisterDefinition);
                    holder->useCount = 1;
                    holder->registerId = reg;
                }
            }
        }
        definitions[reg] = nullptr;
        if (frontEndPairs(reg, true) && reg + 2 < kRegisterIdCount && definitions[reg + 2]) {
            reg += 2;
            continue;
        }
        return;
    }
}

void IRContext::markRegisterWritten(uint32_t reg)
{
    if (getPendingDefinitionValue(reg))
        retireRegisterDefinition(reg);
    // The written bitmap is maintained only for group blocks, where runByteSwapCodeMotion consults
    // it to see whether a copy's source has changed.
    if (settings.groupBlockInProgress)
        setBit(written, reg);
}

void IRContext::markRegisterUnwritten(uint32_t reg)
{
    if (getPendingDefinitionValue(reg))
        retireRegisterDefinition(reg);
    if (settings.groupBlockInProgress)
        clearBit(written, reg);
}

void IRContext::flushDefinitionsInMask(const uint32_t mask[kRegisterBitmapWords])
{
    for (uint32_t word = 0; word < kRegisterBitmapWords; ++word) {
        // A set bit means the register is spared, so a word of all ones has nothing to flush.
        if (mask[word] == 0xFFFFFFFF)
            continue;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            uint32_t reg = word * 32 + bit;
            // Six words hold 192 bits but there are only 182 ids, so the last word stops at bit
            // 22.
            if (reg >= kRegisterIdCount)
                break;
            if ((mask[word] >> bit) & 1)
                continue;
            // Retiring the first half of an x87 pair also retires its second half, even if the
            // mask spares that one. The written bit below is set whether or not a definition was
            // pending.
            if (getPendingDefinitionValue(reg))
                retireRegisterDefinition(reg);
            if (settings.groupBlockInProgress)
                setBit(written, reg);
        }
    }
}

void IRContext::pinRegisterDefinitions()
{
    if (settings.noExactRegisterState)
        return;
    // With allRegistersListed set, the explicit list is ignored and the whole table is pinned.
    // Pinning makes retireRegisterDefinition leave the node's use count alone.
    if (allRegistersListed) {
        for (AbstractOperation* definition : definitions)
            if (definition)
                definition->setFlag(NodeFlag::Pinned);
        return;
    }
    for (uint32_t i = 0; i < listedCount; ++i)
        if (AbstractOperation* definition = definitions[listedRegisters[i]])
            definition->setFlag(NodeFlag::Pinned);
}

void IRContext::visitFlaggedNodes(IRNodeVisitor& visitor)
{
    nodePool.forEachNode([&visitor](AbstractOperation* node) {
        // The use count test passes over definitions that nothing holds any more.
        if (node->useCount >= 1 && node->hasFlag(NodeFlag::RegisterDefinition))
            visitor.append(node);
    });
}

AbstractOperation* IRContext::getValueSource(AbstractOperation* node)
{
    AbstractOperation* linked = node->link;
    if (!linked)
        return node;
    // A superseded pinned definition is not itself the source; the result it releases is returned
    // in its place.
    if (linked->hasFlag(NodeFlag::SupersededPinned))
        return static_cast<ResultDestination*>(linked)->releaseDefinitionResult();
    return linked;
}

// ---- lifecycle ----

void IRContext::resetForBlock()
{
    roots.empty();
    entryNodes.empty();
    orderingPairs.empty();
    statements.empty();
    listedCount = 0;
    allRegistersListed = 0;
    currentExit = nullptr;
    preExitExpression = nullptr;
    pendingBlockHelper = nullptr;
    if (GROUP_BLOCKS_MAX_NO != 0)
        flagWord |= 1u << 31;
    else
        flagWord &= ~(1u << 31);
    // Goes through the used bits and clears them too, so a definition stored without setDefinition
    // would survive into the next block as a pointer into the emptied pool.
    clearUsedRegisterIds();
    if (settings.groupBlockInProgress) {
        std::memset(readBeforeWritten, 0, sizeof readBeforeWritten);
        std::memset(written, 0, sizeof written);
    }
    // Only the count is reset; the buffer and its grown capacity are reused by the next block.
    loadStores.count = 0;
    codeGeneratorLists.clear();
    nodePool.reset();
    irNodeSerialCounter = 0;
    passLists.clear();
    memoryOperations.reset();
    // The caches point into the node pool just emptied: a block built after a reset without a
    // releaseBlockMemory must not find the previous block's nodes in them.
    constants.reset();
    valueNumbers.reset();
}

void IRContext::releaseBlockMemory()
{
    // Drops the caches and the remaining lists but not the nodes, which stay in the pool until
    // resetForBlock.
    constants.reset();
    valueNumbers.reset();
    remainingLists.clear();
}
