// The code-generation controller: creates the back end, register manager and traversal object
// once, and runs each block through them.
#include "codeGenerator/common/CodeGenController.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndStandIn.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"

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
    }
}

CodeGenController::~CodeGenController()
{
    std::free(codeGenFlagRecord);
    delete genericRegisterManagement;
    delete controllerBackEnd;
    delete traversal;
    std::free(shortCutCache);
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
    // A member starts where any translated block starts: subject registers in their homes.
    genericRegisterManagement->reset();
    genericRegisterManagement->bindSubjectHomes();
    backEnd().defineLabel(member->label, 0);
    GroupMemberRecord* outer = currentGroupMember;
    currentGroupMember = member;
    // Members are scheduled: their code runs hot.
    generateThroughDriver(block, context, true);
    currentGroupMember = outer;
}

int32_t CodeGenController::endBlock()
{
    return backEnd().endBlock();
}

// Every member is entered with the subject registers in their homes and nothing else held, so
// the short cut from one group member's exit into another's needs no register moves: it is the
// successor's entry into its group code. Cached pairs are answered from the cache.
TargetAddress CodeGenController::makeGroupBlockShortCut(ThreadContext* thread, BasicBlock* from,
                                                        BasicBlock* to, bool firstExit, bool useCache)
{
    (void)thread;
    (void)firstExit;
    if (to == nullptr || to->codeInfo == nullptr || !(to->flags & BLOCK_GROUP_CODE))
        return 0;
    const TargetAddress entry = to->codeInfo->groupCodeEntry;
    if (!useCache || shortCutCache == nullptr)
        return entry;
    for (int32_t i = 0; i < cacheCount; ++i)
        if (shortCutCache[i].from == from && shortCutCache[i].to == to)
            return shortCutCache[i].shortCut;
    if (cacheCount < kShortCutCacheCapacity)
        shortCutCache[cacheCount++] = ShortCutCacheEntry{from, to, entry};
    return entry;
}
