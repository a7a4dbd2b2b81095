// Fills the hooks through which lower floors reach fault analysis.
#include "targetInterpreter/FaultAnalysisHooks.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/TrailerBytes.h"
#include "codeGenerator/common/CodeGenRectificationView.h"
#include "irConstructor/common/IRRectification.h"
#include "subjectMachineStateManager/exceptions/common/RectificationNeighbours.h"
#include "targetInterpreter/BlockRegionMap.h"
#include "targetInterpreter/FaultAccessDecoder.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

namespace {

// Wraps the member call in a free function so that its address can be stored in the hook. The
// buffer pointer is dereferenced unchecked, so callers must pass a live buffer.
uint64_t cursorOf(TargetCodeBuffer* out)
{
    return out->cursor();
}

} // namespace

void installFaultAnalysisHooks()
{
    codeBufferPosition = cursorOf;
    FaultInspector::install();
    appendToCodeBuffer = appendTrailerBytes;
    rectificationIRView = &irRectificationView;
    rectificationCodeGenView = &codeGenRectificationView;
    // Gives the back end its stub lookup through a pointer, so it needs no knowledge of the block
    // region map.
    BackEnd::farBranchStubForSite = BlockRegionMap::stubForSite;
}
