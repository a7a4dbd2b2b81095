// STAND-IN bodies of StartupNeighbours.h: the least that start-up and exit need.
#include "runLoop/StartupNeighbours.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#define STAND_IN __attribute__((weak))

STAND_IN void setPreciseExceptionLevel(uint32_t level)
{
    preciseExceptionLevel = level;
    if (subjectCodeManager != nullptr)
        subjectCodeManager->refreshPreciseCode();
}

STAND_IN void initialiseMemoryConsistency(ThreadContext*, uint32_t mode)
{
    if (mode > 0)
        setPreciseExceptionLevel(63);
}

namespace standin {

CodeGenController* codeGenController = nullptr;
uint8_t codeGeneratorReady = 0;

ExceptionMechanism* createFullyPreciseExceptionMechanism()
{
    // Until the precise mechanism exists the classic one delivers; the precise state is set as
    // the precise mechanism's construction sets it.
    preciseExceptionsEnabled = true;
    preciseExceptionLevel = PRECISE_MODE ? 63 : 0;
    return new ClassicExceptionMechanism();
}

CodeGenController* createCodeGenController()
{
    return new CodeGenController{0};
}

} // namespace standin
