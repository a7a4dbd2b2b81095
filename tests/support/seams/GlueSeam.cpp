// Test seam: the glue addresses that block records take, for tests that link no run loop. Every
// address is a distinct trap, so a block entered by mistake stops at once. Weak, so a test that
// links the run loop (or the process environment's region list) gets the real ones.
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

extern "C" {
extern const uint32_t heliartGlueSeamTraps[];
}

__asm__(
    "\t.pushsection .text\n"
    "\t.balign 16\n"
    "\t.globl heliartGlueSeamTraps\n"
    "heliartGlueSeamTraps:\n"
    "\t.rept 18\n"
    "\ttrap\n"
    "\t.endr\n"
    "\t.popsection\n");

namespace {

GlueEntryPair trapPair(int index)
{
    return GlueEntryPair{reinterpret_cast<uint64_t>(&heliartGlueSeamTraps[2 * index]),
                         reinterpret_cast<uint64_t>(&heliartGlueSeamTraps[2 * index + 1])};
}

}  // namespace

namespace glue {

__attribute__((weak)) GlueEntryPair blockEntry() { return trapPair(0); }
__attribute__((weak)) GlueEntryPair leaveStub() { return trapPair(1); }
__attribute__((weak)) GlueEntryPair blockMissStub() { return trapPair(2); }
__attribute__((weak)) GlueEntryPair cacheFlushStub() { return trapPair(3); }
__attribute__((weak)) GlueEntryPair plainBorderTrampoline() { return trapPair(4); }
__attribute__((weak)) GlueEntryPair preciseBorderTrampoline() { return trapPair(5); }
__attribute__((weak)) GlueEntryPair lookupSuccessor() { return trapPair(6); }
__attribute__((weak)) GlueEntryPair retranslateBlockStub() { return trapPair(7); }
__attribute__((weak)) GlueEntryPair retranslateGroupMemberStub() { return trapPair(8); }
__attribute__((weak)) void resetSubjectRegions() {}
__attribute__((weak)) bool preciseChainedExits() { return false; }
__attribute__((weak)) void forceTranslationNext() {}

}  // namespace glue
