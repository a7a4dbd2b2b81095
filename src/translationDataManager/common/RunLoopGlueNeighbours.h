// Hooks by which the block records reach the run loop's glue and translation control: the
// addresses of its glue routines and stubs, and a few of its settings. This floor may not include
// the run loop, so it declares each operation here; the bodies are the run loop's (EntryGlue.cpp,
// BlockEntryHandlers.cpp, TranslationSettingsPreparation.cpp) and the process environment's
// (resetSubjectRegions), and tests link seams of their own in their place.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_RUNLOOPGLUENEIGHBOURS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_RUNLOOPGLUENEIGHBOURS_H

#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <stdint.h>

// The two code addresses of a glue routine or stub.
struct GlueEntryPair {
    uint64_t bigEndian;
    uint64_t littleEndian;
};


namespace glue {
// blockEntryGlue / blockEntryGlueLE.
GlueEntryPair blockEntry();
// The leave stub (leaveRunLoopFromStub).
GlueEntryPair leaveStub();
// The block-miss stub (handleBlockMiss).
GlueEntryPair blockMissStub();
// The cache-flush stub (execCacheFlush).
GlueEntryPair cacheFlushStub();
// The border trampolines.
GlueEntryPair plainBorderTrampoline();
GlueEntryPair preciseBorderTrampoline();
// Frees the subject region lock and empties the subject-region list (the process
// environment's; only their initial state is set at start-up).
void resetSubjectRegions();
// The retranslation stubs of memory-consistent code (retranslateBlockMC,
// retranslateGroupMemberMC): a block whose access profile grew is entered through them.
GlueEntryPair retranslateBlockStub();
GlueEntryPair retranslateGroupMemberStub();
// The successor look-up glue (lookupSuccessorGlue), entered with the ThreadContext in r14.
GlueEntryPair lookupSuccessor();
// The translation setting preciseChainedExits.
bool preciseChainedExits();
// GenericSubjectInterpreter::forceTranslationNext: translate address 0 at the next miss.
void forceTranslationNext();
}  // namespace glue

// The entry of the current byte order.
inline uint64_t currentOrderEntry(const GlueEntryPair& pair)
{
    return runLittleEndian ? pair.littleEndian : pair.bigEndian;
}

#endif
