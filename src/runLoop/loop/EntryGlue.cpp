// The dispatcher's entry into generated code and the glue addresses that block records take.
#include "runLoop/loop/EntryGlue.h"

#include "runLoop/loop/BlockEntryHandlers.h"
#include "runLoop/loop/CacheFlushHandler.h"
#include "runLoop/loop/GlueEntryStandIns.h"
#include "runLoop/loop/RunLoop.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

extern "C" {

BasicBlock* heliartHandleBlockEntry(BasicBlock* block, ThreadContext* t)
{
    return handleBlockEntry(block, t);
}

BasicBlock* heliartHandleBlockMiss(BasicBlock* block, ThreadContext* t)
{
    return handleBlockMiss(block, t);
}

BasicBlock* heliartLeaveRunLoopFromStub(BasicBlock* block, ThreadContext* t)
{
    leaveRunLoopFromStub(block, t);
}

BasicBlock* heliartExecCacheFlush(BasicBlock* block, ThreadContext* t)
{
    execCacheFlush(block, t);
}

// STAND-IN: the little-endian forms are not built yet; their entries trap.
extern const uint32_t heliartLittleEndianGlueTraps[];
}

__asm__(
    "\t.pushsection .text\n"
    "\t.balign 16\n"
    "\t.globl heliartLittleEndianGlueTraps\n"
    "heliartLittleEndianGlueTraps:\n"
    "\t.rept 4\n"
    "\ttrap\n"
    "\t.endr\n"
    "\t.popsection\n");

namespace {

uint64_t codeAddress(const uint32_t* entry)
{
    return reinterpret_cast<uint64_t>(entry);
}

}  // namespace

BasicBlock* enterTargetCode(BasicBlock* block, ThreadContext* t)
{
    return heliartEnterTargetCode(block, t, t->registerBlock, t->aidWord, t->pageRangeTable);
}

namespace glue {

GlueEntryPair blockEntry()
{
    return GlueEntryPair{codeAddress(heliartBlockEntryGlue),
                         codeAddress(&heliartLittleEndianGlueTraps[0])};
}

GlueEntryPair blockMissStub()
{
    return GlueEntryPair{codeAddress(heliartBlockMissStubCode),
                         codeAddress(&heliartLittleEndianGlueTraps[1])};
}

GlueEntryPair leaveStub()
{
    return GlueEntryPair{codeAddress(heliartLeaveStubCode),
                         codeAddress(&heliartLittleEndianGlueTraps[2])};
}

GlueEntryPair cacheFlushStub()
{
    return GlueEntryPair{codeAddress(heliartCacheFlushStubCode),
                         codeAddress(&heliartLittleEndianGlueTraps[3])};
}

}  // namespace glue
