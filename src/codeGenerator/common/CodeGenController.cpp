// The code-generation controller: creates the back end, register manager and traversal object
// once, and runs each block through them.
#include "codeGenerator/common/CodeGenController.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupShortCutExits.h"

#include <cstdlib>

CodeGenFlagRecord* codeGenFlagRecord = nullptr;

namespace {
BackEnd* controllerBackEnd = nullptr;

BackEnd& backEnd()
{
    return *controllerBackEnd;
}

// The block's IR context: the one the optimiser was made on, else the builder's.
IRContext* contextOf(IRBlockOptimiser* optimiser)
{
    return optimiser ? optimiser->context() : expressionBuilder.irContext;
}
} // namespace

namespace glue {
// The controller's back end once it exists; before that (and in programs without one) the code
// stores still reverse and flush finished code through a back end of their own.
BackEnd* backEnd()
{
    if (controllerBackEnd)
        return controllerBackEnd;
    static BackEnd storesOwnBackEnd;
    return &storesOwnBackEnd;
}
} // namespace glue

namespace {
// The controller whose short-cut cache the hooks empty (one per process; tests make more).
CodeGenController* cacheOwner = nullptr;

void forgetShortCutsOfAnyPool(TaggedMemoryPool*)
{
    CodeGenController::forgetShortCuts();
}
} // namespace

void CodeGenController::forgetShortCuts()
{
    if (cacheOwner != nullptr)
        cacheOwner->cacheCount = 0;
}

CodeGenController::CodeGenController() : traversal(nullptr), shortCutCache(nullptr), cacheCount(0)
{
    codeGenFlagRecord = static_cast<CodeGenFlagRecord*>(std::calloc(1, sizeof(CodeGenFlagRecord)));
    if (!codeGenFlagRecord)
        reportAllocationFailure(HELIART_REPORT_STATE());
    controllerBackEnd = new BackEnd;
    genericRegisterManagement = new GenericRegisterManagement(controllerBackEnd);
    traversal = new TraversalOrdering;
    traversalOrdering = traversal;
    if (COMPUTED_SUCCESSOR_SHORTCUTS) {
        shortCutCache = static_cast<ShortCutCacheEntry*>(
            std::malloc(sizeof(ShortCutCacheEntry) * kShortCutCacheCapacity));
        if (!shortCutCache)
            reportAllocationFailure(HELIART_REPORT_STATE());
        cacheOwner = this;
        forgetShortCutsOfPool = forgetShortCutsOfAnyPool;
    }
}

CodeGenController::~CodeGenController()
{
    std::free(codeGenFlagRecord);
    delete genericRegisterManagement;
    delete controllerBackEnd;
    delete traversal;
    std::free(shortCutCache);
    if (cacheOwner == this)
        cacheOwner = nullptr;
    // No global may keep naming what was freed.
    if (traversalOrdering == traversal)
        traversalOrdering = nullptr;
    genericRegisterManagement = nullptr;
    controllerBackEnd = nullptr;
    codeGenFlagRecord = nullptr;
}

void CodeGenController::beginCode(BasicBlock* block, bool groupEntry)
{
    genericRegisterManagement->reset();
    genericRegisterManagement->bindSubjectHomes();
    if (subjectRectificationTable)
        subjectRectificationTable->beginTargetCode(backEnd().getCurrentAddress(), block, groupEntry ? 1 : 0);
    backEnd().beginBlock(block, groupEntry);
}

void CodeGenController::beginCodeAtEntry(BasicBlock* block)
{
    beginCode(block, true);
}

void CodeGenController::generateBlock(BasicBlock* block, IRBlockOptimiser* context)
{
    generateThroughDriver(block, context, ::translationSettings.fullBlownBbGeneration);
}

void CodeGenController::generateThroughDriver(BasicBlock* block, IRBlockOptimiser* context,
                                              bool ordered)
{
    IRContext* ir = contextOf(context);
    if (ir->pendingBlockHelper)
        backEnd().queueHelperCall(reinterpret_cast<uint64_t>(ir->pendingBlockHelper),
                                  reinterpret_cast<uint64_t>(block));
    if (ordered)
        traversal->orderAndGenerate(block, ir, context);
    else
        traversal->generateInBuildOrder(block, ir, context);
}

void CodeGenController::generateBlockAtLabel(BasicBlock* block, GroupMemberRecord* member,
                                             IRBlockOptimiser* context)
{
    // Without register maps a member starts where any translated block starts: subject
    // registers in their homes. With them, in its entry map.
    genericRegisterManagement->reset();
    genericRegisterManagement->bindSubjectHomes();
    backEnd().defineLabel(member->label, 0);
    BlockRegisterMap::beginMember(member);
    // Fault data at the member's entry names the registers its entry map holds.
    if (subjectRectificationTable != nullptr)
        subjectRectificationTable->noteEntryRegisterMap();
    groupBlockExits::beginMemberShortCuts();
    groupDirtyRegisters::beginMember(backEnd(), member, *contextOf(context));
    GroupMemberRecord* outer = currentGroupMember;
    currentGroupMember = member;
    BlockRegisterMap::listLoopEntryNodes(member, contextOf(context));
    // Members are scheduled: their code runs hot.
    generateThroughDriver(block, context, true);
    currentGroupMember = outer;
    groupDirtyRegisters::endMember();
    BlockRegisterMap::endMember();
    groupBlockExits::flushPendingStubsWhenFar(backEnd());
}

int32_t CodeGenController::endBlock()
{
    return backEnd().endBlock();
}

// The short cut from an exit of `from` into the group code of `to`: from the register state
// saved at that exit into the state `to` is entered with, then the jump. It is built in the
// short-cut store of the thread's partition, where `from` and `to` live, with the back end
// lent for the purpose (the caller holds the translation lock). Cached pairs are answered from
// the cache. 0 when `to` has no group code or the thread no partition.
TargetAddress CodeGenController::makeGroupBlockShortCut(ThreadContext* thread, BasicBlock* from,
                                                        BasicBlock* to, bool firstExit, bool useCache)
{
    if (from == nullptr || from->codeInfo == nullptr || to == nullptr || to->codeInfo == nullptr ||
        !(to->flags & BLOCK_GROUP_CODE))
        return 0;
    if (useCache && shortCutCache != nullptr)
        for (int32_t i = 0; i < cacheCount; ++i)
            if (shortCutCache[i].from == from && shortCutCache[i].to == to)
                return shortCutCache[i].shortCut;
    Partition* partition = thread != nullptr ? thread->cachedPartition : nullptr;
    if (partition == nullptr || partition->pool == nullptr)
        return 0;
    TargetCodeStorePermanent* store = TargetCodeStorePermanent::shortCutStoreForPool(partition->pool);
    TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
    TargetCodeBuffer* lent = backEnd().codeBuffer();
    backEnd().installCodeBuffer(buffer);
    plantShortCut(from, to, firstExit);
    if (!buffer->ok())
        reportCodeGenerationOutOfMemory(HELIART_REPORT_STATE());
    const TargetAddress shortCut = store->commitTargetCode();
    if (lent != nullptr)
        backEnd().installCodeBuffer(lent);
    if (useCache && shortCutCache != nullptr && cacheCount < kShortCutCacheCapacity)
        shortCutCache[cacheCount++] = ShortCutCacheEntry{from, to, shortCut};
    return shortCut;
}

void CodeGenController::plantShortCut(BasicBlock* from, BasicBlock* to, bool firstExit)
{
    static_assert(sizeof(BlockRegisterMap) == sizeof(uint32_t) * (BasicBlockCodeInfo::kRegisterMapEntries + 2),
                  "a code-information record keeps a block register map as its map and two words");
    GenericRegisterManagement& registers = *genericRegisterManagement;
    // Both maps are group code's: the group allocator puts each field in the register its map
    // names, where the basic-block one would pick any free register.
    GroupBlockCodeState& state = groupBlockCodeState;
    const uint32_t outerInProgress = state.inProgress;
    state.inProgress = 1;
    registers.reset();
    registers.bindSubjectHomes();
    const auto* exitMap = static_cast<const BlockRegisterMap*>(from->codeInfo->ownedBuffers[
        firstExit ? BasicBlockCodeInfo::kFirstExitMap : BasicBlockCodeInfo::kSecondExitMap]);
    if (exitMap != nullptr)
        registers.adoptRegisterMap(exitMap, false);
    const auto* entryMap = reinterpret_cast<const BlockRegisterMap*>(to->codeInfo->registerMap);
    registers.enterRegisterMap(entryMap, to->codeInfo->liveInMasks, false);
    backEnd().plantGroupBlockShortCut(to->codeInfo->groupCodeEntry);
    registers.reset();
    state.inProgress = outerInProgress;
}
