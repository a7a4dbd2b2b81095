#include "runLoop/loop/TranslationInstall.h"

#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "codeGenerator/Tppc/CodeCheckServices.h"
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/CodeGenController.h"
#include "runLoop/loop/CodeGenerationSteps.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GroupCodeGenerationSteps.h"
#include "runLoop/loop/GroupShortCutMakers.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <stddef.h>

namespace {

// The saved-code header as the back end sees it and as the run loop keeps it: one record.
static_assert(sizeof(CodeCheckRecord) == sizeof(SubjectCodeBackup), "one saved-code header");
static_assert(offsetof(CodeCheckRecord, stamp) == offsetof(SubjectCodeBackup, codeStamp),
              "generated code refreshes the stamp at +4");
static_assert(offsetof(CodeCheckRecord, first) == offsetof(SubjectCodeBackup, lowestAddress),
              "saved range start");
static_assert(offsetof(CodeCheckRecord, last) == offsetof(SubjectCodeBackup, highestEnd),
              "saved range end");

bool compareWithBackup(BasicBlock* block, CodeCheckRecord* record)
{
    return verifySubjectCodeBackup(block, reinterpret_cast<SubjectCodeBackup*>(record));
}

// Any non-zero code asks for the retry; this one tells the fault data apart in a debugger.
constexpr uint32_t kOversizedFaultDataCategory = 15;


CodeGenerationSteps* installedSteps = nullptr;
GroupCodeGenerationSteps* installedGroupSteps = nullptr;

// More fault sites than a fault map holds: a basic block is retried with fewer instructions,
// a group block with fewer members.
void refuseFaultDataOverCapacity(uint8_t)
{
    if (codeGenFallBackRequest == 0)
        codeGenFallBackRequest = makeFailureCode(kOversizedFaultDataCategory, 0);
}

}  // namespace

void installTranslation(X86FrontEnd* frontEnd, IRContext* context, CodeGenController* codeGen)
{
    removeTranslation();
    // The fault mapper reads the IR and the code generator through these, and the fault data
    // goes into the code buffer through them.
    installFaultAnalysisHooks();
    // Nodes made from here on get the classes that generate code.
    installGeneratedNodeClasses();
    refuseOversizedFaultData = refuseFaultDataOverCapacity;
    installedSteps = new CodeGenerationSteps(frontEnd, context, codeGen, glue::backEnd());
    blockTranslationSteps = installedSteps;
    installedGroupSteps = new GroupCodeGenerationSteps(installedSteps, codeGen, glue::backEnd());
    groupTranslationSteps = installedGroupSteps;
    installGroupShortCutMakers(true);
    // The code generator reports its failures into the controller and reads its partition.
    genControllerRecord = &genController;
    codeCheckServices.verifySubjectCode = compareWithBackup;
}

void removeTranslation()
{
    if (installedSteps == nullptr)
        return;
    if (blockTranslationSteps == installedSteps)
        blockTranslationSteps = nullptr;
    if (groupTranslationSteps == installedGroupSteps)
        groupTranslationSteps = nullptr;
    installGroupShortCutMakers(false);
    delete installedGroupSteps;
    installedGroupSteps = nullptr;
    if (genControllerRecord == &genController)
        genControllerRecord = nullptr;
    delete installedSteps;
    installedSteps = nullptr;
}
