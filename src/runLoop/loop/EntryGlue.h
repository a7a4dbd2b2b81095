// The glue routines, big-endian (EntryGlue.S) and little-endian (EntryGlueLE.S), and the
// handlers their stubs call.
#ifndef HELIART_RUNLOOP_LOOP_ENTRYGLUE_H
#define HELIART_RUNLOOP_LOOP_ENTRYGLUE_H

#include <stdint.h>

class BasicBlock;
class ThreadContext;

extern "C" {
// The argument order is a contract with the assembly: under the 64-bit PowerPC calling convention
// these five arrive in r3 to r7, so reordering them here means changing the glue too.
BasicBlock* heliartEnterTargetCode(BasicBlock* block, ThreadContext* t, uint32_t* registerBlock,
                                   uint64_t aidWord, void* pageRangeTable);
// Takes the same arguments in the same order as the big-endian entry, so the two C++ wrappers
// differ in nothing but the symbol they call.
BasicBlock* heliartEnterTargetCodeLE(BasicBlock* block, ThreadContext* t, uint32_t* registerBlock,
                                     uint64_t aidWord, void* pageRangeTable);
// Code entries (not function descriptors): stored as target-code pointers.
extern const uint32_t heliartBlockEntryGlue[];
// Arrays of unknown bound: the address is usable, but sizeof is not, so code here cannot learn a
// stub's length.
extern const uint32_t heliartBlockMissStubCode[];
extern const uint32_t heliartLeaveStubCode[];
extern const uint32_t heliartCacheFlushStubCode[];
extern const uint32_t heliartInterpreterEntryStubCode[];
extern const uint32_t heliartHotTriggerStubCode[];
extern const uint32_t heliartRetranslateBlockStubCode[];
extern const uint32_t heliartRetranslateGroupMemberStubCode[];
extern const uint32_t heliartPlainBorderTrampoline[];
extern const uint32_t heliartPreciseBorderTrampoline[];
extern const uint32_t heliartLookupSuccessorGlue[];
// Has no big-endian counterpart in this list, and glue::blockEntry() does not return it: that pair
// uses heliartBlockEntryGlueLE.
extern const uint32_t heliartBlockEntryStubLE[];
// From here on each symbol mirrors a big-endian one above, and the accessors in EntryGlue.cpp need
// both halves to build a pair.
extern const uint32_t heliartBlockEntryGlueLE[];
extern const uint32_t heliartBlockMissStubCodeLE[];
extern const uint32_t heliartLeaveStubCodeLE[];
extern const uint32_t heliartCacheFlushStubCodeLE[];
extern const uint32_t heliartInterpreterEntryStubCodeLE[];
extern const uint32_t heliartHotTriggerStubCodeLE[];
extern const uint32_t heliartRetranslateBlockStubCodeLE[];
extern const uint32_t heliartRetranslateGroupMemberStubCodeLE[];
extern const uint32_t heliartPlainBorderTrampolineLE[];
extern const uint32_t heliartPreciseBorderTrampolineLE[];
extern const uint32_t heliartLookupSuccessorGlueLE[];

BasicBlock* heliartHandleBlockEntry(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartHandleBlockMiss(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartLeaveRunLoopFromStub(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartExecCacheFlush(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartEnterInterpreterAtBlock(BasicBlock* block, ThreadContext* t);
// This handler and the two after it are not among the wrappers in EntryGlue.cpp, but must keep the
// same signature and C linkage.
BasicBlock* heliartHandleHotBlockTrigger(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartRetranslateBlockMC(BasicBlock* block, ThreadContext* t);
BasicBlock* heliartRetranslateGroupMemberMC(BasicBlock* block, ThreadContext* t);
}

#endif
