// The code stores' commit hooks into the process's back end (glue::backEnd, defined with the
// code-generation controller that owns it).
#include "codeGenerator/Tppc/BackEndNeighbours.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/TargetCodeCommitHooks.h"

static void reverseThroughBackEnd(TargetAddress start, TargetAddress end)
{
    glue::backEnd()->reverseTargetCode(start, end);
}

static void flushThroughBackEnd(TargetAddress start, uint64_t length)
{
    glue::backEnd()->flushTargetCode(start, length);
}

void installBackEndCommitHooks()
{
    targetCodeCommitHooks.reverseTargetCode = reverseThroughBackEnd;
    targetCodeCommitHooks.flushTargetCode = flushThroughBackEnd;
}
