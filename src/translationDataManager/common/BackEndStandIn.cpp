// Stand-in for the process's one back end object until start-up creates it; weak, so that the
// owner's definition replaces it.
#include "translationDataManager/common/RunLoopGlueStandIns.h"

#include "codeGenerator/Tppc/BackEnd.h"

namespace glue {

__attribute__((weak)) BackEnd* backEnd()
{
    static BackEnd theBackEnd;
    return &theBackEnd;
}

}  // namespace glue
