// The code-generation controller. Bodies are filled in as the drivers land; until then each
// operation reports the unimplemented section rather than emitting nothing.
#include "codeGenerator/common/CodeGenController.h"

#include "errorManager/tamber/ErrorCatalogue.h"

CodeGenFlagRecord* codeGenFlagRecord = nullptr;

CodeGenController::CodeGenController() : traversal(nullptr), shortCutCache(nullptr), cacheCount(0) {}

CodeGenController::~CodeGenController() {}

void CodeGenController::beginCode(BasicBlock* block, bool groupEntry)
{
    (void)block;
    (void)groupEntry;
    reportUnimplementedSection(HELIART_REPORT_STATE());
}

void CodeGenController::beginCodeAtEntry(BasicBlock* block)
{
    beginCode(block, true);
}

void CodeGenController::generateBlock(BasicBlock* block, IRBlockOptimiser* context)
{
    (void)block;
    (void)context;
    reportUnimplementedSection(HELIART_REPORT_STATE());
}

void CodeGenController::generateBlockAtLabel(BasicBlock* block, GroupMemberRecord* member,
                                             IRBlockOptimiser* context)
{
    (void)block;
    (void)member;
    (void)context;
    reportUnimplementedSection(HELIART_REPORT_STATE());
}

int32_t CodeGenController::endBlock()
{
    reportUnimplementedSection(HELIART_REPORT_STATE());
    return 0;
}

TargetAddress CodeGenController::makeGroupBlockShortCut(ThreadContext* thread, BasicBlock* from,
                                                        BasicBlock* to, bool firstExit, bool useCache)
{
    (void)thread;
    (void)from;
    (void)to;
    (void)firstExit;
    (void)useCache;
    reportUnimplementedSection(HELIART_REPORT_STATE());
    return 0;
}
