/*
 * Turns the numeric switches of the global translationSettings into one plain value for the
 * scheduling passes. It is built afresh on each call, so a caller that keeps its copy does not see
 * later changes.
 */
#include "codeGenerator/common/TraversalPassSettings.h"

#include "translationDataManager/common/TranslationSettings.h"

TraversalPassSettings currentTraversalPassSettings()
{
    const TranslationSettings& s = translationSettings;
    TraversalPassSettings p;
    p.sinking = s.partialDeadCodeNcb != 0 || s.partialDeadCodeCj != 0;
    p.partialDeadCodeNcb = s.partialDeadCodeNcb;
    p.inOrder = s.gbInOrderGenerate != 0;
    p.aggressiveReuse = s.aggressiveRegReuse != 0;
    p.splitLoadOrdering = s.preciseTraversal != 0;
    p.definitionsByRegister = s.elideRegisterWrites != 0;
    p.preciseOrdering = s.preciseGenerationOrder != 0;
    p.faultsFindOldValues = s.recordRectification != 0;
    return p;
}
