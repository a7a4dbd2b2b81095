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

// b reaches 32 MiB either way.
static uint32_t directBranchWord(TargetAddress site, TargetAddress target)
{
    const int64_t displacement = int64_t(target - site);
    if ((displacement & 3) != 0 || displacement < -(int64_t(1) << 25) ||
        displacement >= (int64_t(1) << 25))
        return 0;
    return PpcInstructions::b(int32_t(displacement));
}

void installBackEndCommitHooks()
{
    targetCodeCommitHooks.reverseTargetCode = reverseThroughBackEnd;
    targetCodeCommitHooks.flushTargetCode = flushThroughBackEnd;
    targetCodeCommitHooks.directBranchWord = directBranchWord;
}
