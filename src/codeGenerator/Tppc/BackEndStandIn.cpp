// Stand-in for the process's one back end object until start-up creates it; weak, so that the
// owner's definition replaces it. Also the code stores' commit hooks into that back end.
#include "codeGenerator/Tppc/BackEndStandIn.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/TargetCodeCommitHooks.h"

namespace glue {

// STAND-IN
__attribute__((weak)) BackEnd* backEnd()
{
    static BackEnd theBackEnd;
    return &theBackEnd;
}

}  // namespace glue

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
