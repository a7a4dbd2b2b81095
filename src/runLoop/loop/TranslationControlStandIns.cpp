// STAND-IN bodies: without a front end and code generator installed the controller only counts
// its translations and points the block at the code pointer that tests choose. Without one there
// is no code to run: the block would come back to its entry glue for ever, so the request ends
// the process instead.
#include "runLoop/loop/TranslationControlStandIns.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/BasicBlock.h"

GenController genController;

namespace standin {
uint32_t basicBlockTranslations = 0;
uint64_t translatedCodePointer = 0;

BasicBlock* translateWithoutCodeGeneration(BasicBlock* block)
{
    ++standin::basicBlockTranslations;
    if (standin::translatedCodePointer == 0)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "GenController::translateBasicBlock:No translation of "
                                         "the block at 0x%x yet",
                                         unsigned(block->subjectAddress));
    block->setTargetCodePtr(standin::translatedCodePointer);
    return block;
}
}  // namespace standin
