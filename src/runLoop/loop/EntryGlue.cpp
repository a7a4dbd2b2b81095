// The dispatcher's entries into generated code and the glue addresses that block records take,
// big-endian (EntryGlue.S) and little-endian (EntryGlueLE.S).
#include "runLoop/loop/EntryGlue.h"

#include "runLoop/loop/BlockEntryHandlers.h"
#include "runLoop/loop/CacheFlushHandler.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/RunLoop.h"
#include "runLoop/loop/GlueOffsets.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"

#include <stddef.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Assembly cannot use offsetof, so the glue relies on the GLUE_ constants. Moving one of these
// fields without changing its constant stops the build here, instead of letting the glue load from
// the wrong place at run time.
static_assert(offsetof(BasicBlock, targetCodePtr) == GLUE_BLOCK_TARGET_CODE, "glue layout");
static_assert(offsetof(BasicBlock, subjectAddress) == GLUE_BLOCK_SUBJECT_ADDRESS, "glue layout");
static_assert(offsetof(BasicBlock, entryBorderGuard) == GLUE_BLOCK_ENTRY_BORDER_GUARD,
              "glue layout");
static_assert(offsetof(EntryBorderGuardBlock, ownerPartition) == GLUE_GUARD_PARTITION,
              "glue layout");
static_assert(offsetof(EntryBorderGuardBlock, targetBlock) == GLUE_GUARD_TARGET_BLOCK,
              "glue layout");
static_assert(offsetof(ThreadContext, cachedPartition) == GLUE_CONTEXT_CACHED_PARTITION,
              "glue layout");
#pragma GCC diagnostic pop

extern "C" {

// C linkage keeps the name unmangled so that assembly can call it. The handlers share one
// signature, block and thread in and a block out, so a stub can set up each call the same way.
BasicBlock* heliartHandleBlockEntry(BasicBlock* block, ThreadContext* t)
{
    return handleBlockEntry(block, t);
}

BasicBlock* heliartHandleBlockMiss(BasicBlock* block, ThreadContext* t)
{
    return handleBlockMiss(block, t);
}

// There is no return statement, so leaveRunLoopFromStub must not come back: running off the end of
// a non-void function is undefined. The same condition holds for the cache flush and interpreter
// wrappers below.
BasicBlock* heliartLeaveRunLoopFromStub(BasicBlock* block, ThreadContext* t)
{
    leaveRunLoopFromStub(block, t);
}

BasicBlock* heliartExecCacheFlush(BasicBlock* block, ThreadContext* t)
{
    execCacheFlush(block, t);
}

BasicBlock* heliartEnterInterpreterAtBlock(BasicBlock* block, ThreadContext* t)
{
    enterInterpreterAtBlock(block, t);
}

}

namespace {

// The symbol is declared as an array of instruction words, so it decays to the address of the
// first instruction. A function pointer would not do under the ELFv1 PowerPC ABI, where it
// addresses a descriptor instead of code.
uint64_t codeAddress(const uint32_t* entry)
{
    return reinterpret_cast<uint64_t>(entry);
}

}  // namespace

// The three thread fields are read afresh on each entry and passed by value, so a change made
// between two entries reaches the next one.
BasicBlock* enterTargetCode(BasicBlock* block, ThreadContext* t)
{
    return heliartEnterTargetCode(block, t, t->registerBlock, t->aidWord, t->pageRangeTable);
}

// An ordinary strong definition: when GlueEntryStandIns.cpp is linked as well, its weak function
// of the same name gives way to this one.
BasicBlock* enterTargetCodeLE(BasicBlock* block, ThreadContext* t)
{
    return heliartEnterTargetCodeLE(block, t, t->registerBlock, t->aidWord, t->pageRangeTable);
}

namespace glue {

// The pair is filled by position, big-endian first and little-endian second, as in the functions
// below. Both values are uint64_t, so swapping them would compile without complaint.
GlueEntryPair blockEntry()
{
    return GlueEntryPair{codeAddress(heliartBlockEntryGlue),
                         codeAddress(heliartBlockEntryGlueLE)};
}

GlueEntryPair blockMissStub()
{
    return GlueEntryPair{codeAddress(heliartBlockMissStubCode),
                         codeAddress(heliartBlockMissStubCodeLE)};
}

GlueEntryPair leaveStub()
{
    return GlueEntryPair{codeAddress(heliartLeaveStubCode),
                         codeAddress(heliartLeaveStubCodeLE)};
}

GlueEntryPair cacheFlushStub()
{
    return GlueEntryPair{codeAddress(heliartCacheFlushStubCode),
                         codeAddress(heliartCacheFlushStubCodeLE)};
}

GlueEntryPair interpreterEntryStub()
{
    return GlueEntryPair{codeAddress(heliartInterpreterEntryStubCode),
                         codeAddress(heliartInterpreterEntryStubCodeLE)};
}

// The plain and precise trampolines come back as the same type, so the compiler cannot catch a
// caller that picks the wrong one.
GlueEntryPair plainBorderTrampoline()
{
    return GlueEntryPair{codeAddress(heliartPlainBorderTrampoline),
                         codeAddress(heliartPlainBorderTrampolineLE)};
}

GlueEntryPair preciseBorderTrampoline()
{
    return GlueEntryPair{codeAddress(heliartPreciseBorderTrampoline),
                         codeAddress(heliartPreciseBorderTrampolineLE)};
}

GlueEntryPair hotTriggerStub()
{
    return GlueEntryPair{codeAddress(heliartHotTriggerStubCode),
                         codeAddress(heliartHotTriggerStubCodeLE)};
}

GlueEntryPair retranslateBlockStub()
{
    return GlueEntryPair{codeAddress(heliartRetranslateBlockStubCode),
                         codeAddress(heliartRetranslateBlockStubCodeLE)};
}

// Kept apart from retranslateBlockStub because a group member has its own handler,
// heliartRetranslateGroupMemberMC, rather than heliartRetranslateBlockMC.
GlueEntryPair retranslateGroupMemberStub()
{
    return GlueEntryPair{codeAddress(heliartRetranslateGroupMemberStubCode),
                         codeAddress(heliartRetranslateGroupMemberStubCodeLE)};
}

GlueEntryPair lookupSuccessor()
{
    return GlueEntryPair{codeAddress(heliartLookupSuccessorGlue),
                         codeAddress(heliartLookupSuccessorGlueLE)};
}

}  // namespace glue
