// What the precise-exception level changes in a translation. Level 63 makes every subject state
// exact at any fault; levels 1 and 63 keep dead code and record the rectification points.
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {

constexpr uint32_t kRecordedLevel = 1;
constexpr uint32_t kFullyPreciseLevel = 63;

void makeFullyPrecise(TranslationSettings& s)
{
    s.preciseAtomics = 1;
    s.preciseLevel63Flag = 1;
    s.elideRegisterWrites = 0;
    s.preciseTraversal = 0;
    s.preciseGenerationOrder = 1;
    s.preciseFrontEnd = 0;
    s.preciseStateLoads = 1;
    s.preciseSubstitutes = 1;
    s.preciseDivide64 = 1;
    s.relaxedLevelFlag = 0;
    s.preciseStringOps = 1;
    s.recordRectification = 1;
    s.recordRectificationDetail = 1;
    s.preciseChainedExits = 1;
    s.peCodeReduction = 1;
    s.loadStoreAliasing = 0;
    s.loadStoreComplexAliasing = 0;
    s.loadStoreAliasingLal = 0;
    s.loadStoreAliasingLas = 0;
    s.loadStoreAliasingSal = 0;
    s.loadStoreAliasingSas = 0;
}

} // namespace

void configurePreciseOptionsForLevel(ThreadContext*, bool)
{
    if (!preciseExceptionsEnabled)
        return;
    uint32_t level = preciseExceptionLevel;
    if (level != kRecordedLevel && level != kFullyPreciseLevel)
        return;
    TranslationSettings& s = translationSettings;
    if (level == kFullyPreciseLevel)
        makeFullyPrecise(s);
    s.deadCodeEliminationLevel = 0;
    s.partialDeadCodeNcb = 0;
    s.partialDeadCodeCj = 0;
    s.recordRectification = 1;
    // A divide that may fault ends its block, so that the fault's state is the block's.
    FE_INT_DIVS_IN_OWN_BLOCK = true;
    FE_INT_DIVS_IN_SUBSTITUTES = false;
}
