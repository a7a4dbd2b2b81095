/*
 * Answers the front end's questions while a block is translated by reading the global
 * translationSettings and genController at each call, so the answers follow those globals and
 * nothing is cached here. The one piece of state the object owns is the thread given through
 * setThread, which is used when the subject bytes are saved. faultHistoryAt also writes: it leaves
 * its result in genController, where copyTranslationSettingsToIR finds the latest value when it
 * fills the IR's options.
 */
#include "runLoop/loop/ControlledTranslationServices.h"

#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "irConstructor/common/IRNeighbours.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TranslationSettings.h"

ControlledTranslationServices controlledTranslationServices;

bool ControlledTranslationServices::wantsSubjectCodeCopy()
{
    return translationSettings.volatilePartition != 0;
}

bool ControlledTranslationServices::groupBlockInProgress()
{
    return genController.groupBlockInProgress != 0;
}

bool ControlledTranslationServices::orderedLoads()
{
    return translationSettings.preciseLevel63Flag != 0;
}

bool ControlledTranslationServices::subjectMemoryIsDirect()
{
    // Under the key captured for this translation no page window is in use (the same test the
    // code generator's base selection makes).
    return currentSubjectMemoryModeKey[0] == genController.subjectMemoryModeKey[0];
}

uint32_t ControlledTranslationServices::lookUpAnnotation(uint32_t subjectAddress)
{
    return genController.annotations.lookUp(subjectAddress);
}

// The profile is a pair of words: all ones in the first means there is none, and the second is the
// profile's address. Both are read before either is tested, so currentBlockProfile must point at
// two readable words.
uint32_t ControlledTranslationServices::faultHistoryAt(uint32_t subjectAddress)
{
    const uint64_t* pair = genController.currentBlockProfile;
    const TargetCodeProfile* profile = reinterpret_cast<const TargetCodeProfile*>(pair[1]);
    const uint32_t kinds = pair[0] != ~uint64_t(0) && profile != nullptr
                               ? profile->kindsOf(subjectAddress)
                               : 0;
    // Stored even when it is 0, so an instruction without history clears what the previous one
    // left.
    genController.currentFaultHistory = kinds;
    return kinds;
}

void ControlledTranslationServices::storeSubjectCode(BasicBlock* block,
                                                     const X86CodeRecorder& recorder)
{
    SubjectCodeChunkList list;
    for (const X86CodeRecorder::Chunk* c = recorder.firstChunk(); c != nullptr; c = c->next)
        list.append(c->bytes, c->start, c->used);
    // The list has one entry per recorder chunk, in chain order, and is empty when nothing was
    // recorded. This store must stay ahead of the barrier, since lwsync orders stores already made
    // before later ones.
    block->subjectCodeBackup = copySubjectCodeToBackup(&list, thread_, 0);
    // The record is complete before generated code that reads it can be reached.
    __asm__ volatile("lwsync" ::: "memory");
}

void copyTranslationSettingsToIR(IRTranslationSettings* settings)
{
    const TranslationSettings& s = translationSettings;
    // Comparing with 0 makes a plain bool of each numeric option: 1 and 2 both arrive as true.
    settings->loadStoreAliasing = s.loadStoreAliasing != 0;
    settings->loadStoreComplexAliasing = s.loadStoreComplexAliasing != 0;
    settings->loadStoreAliasingLAL = s.loadStoreAliasingLal != 0;
    settings->loadStoreAliasingLAS = s.loadStoreAliasingLas != 0;
    settings->loadStoreAliasingSAL = s.loadStoreAliasingSal != 0;
    settings->loadStoreAliasingSAS = s.loadStoreAliasingSas != 0;
    settings->peCodeReduction = s.peCodeReduction != 0;
    settings->irModifierBB = s.irModifierBb != 0;
    settings->irModifierGB = s.irModifierGb != 0;
    settings->extendedBlock = s.extendedBlock != 0;
    // The four relaxations the fully precise level (63) takes back.
    settings->noExactRegisterState = s.elideRegisterWrites != 0;
    settings->storeSplit = s.relaxedLevelFlag != 0;
    settings->flagIndependence = s.preciseFrontEnd != 0;
    settings->deferredFlagRecords = s.preciseTraversal != 0;
    settings->groupBlockInProgress = genController.groupBlockInProgress != 0;
    settings->fuseCompareBranches = false; // only the group's member steps turn it on
    // A snapshot: later faultHistoryAt calls update the controller but not these settings.
    settings->faultHistoryType = genController.currentFaultHistory;
    // Cleared on every call so that pointers from an earlier use of the same settings object do
    // not carry over.
    settings->copiesMovedFlag = nullptr;
    settings->exitSuccessors[0] = settings->exitSuccessors[1] = nullptr;
}
