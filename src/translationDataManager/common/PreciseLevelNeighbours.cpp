// The precise level as the code manager sees it, and the code manager and region list as the
// precise mechanism reaches them.
#include "translationDataManager/common/PreciseLevelNeighbours.h"

#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TargetCodeRegionList.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

namespace neighbours {

void storePreciseCode(LibraryDescriptor* descriptor)
{
    descriptor->notePreciseCodeMode();
}

} // namespace neighbours

namespace {

uint32_t currentConsistencyMode()
{
    return memoryConsistencyMode;
}

// Descriptors note the translator's modes; the daemon, which shares their code, has none.
struct DescriptorModeInstaller {
    DescriptorModeInstaller() { setDescriptorModeSources(&preciseCodeWord, &currentConsistencyMode); }
} descriptorModeInstaller;

} // namespace

namespace {

bool inGeneratedCode(uint64_t address)
{
    bool groupCode = false;
    return TargetCodeRegionList::contains(address, &groupCode);
}

void requestFlush()
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->requestFlush();
}

void refreshPreciseCode()
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->refreshPreciseCode();
}

bool flushIfRequested(ThreadContext* t)
{
    return subjectCodeManager != nullptr && subjectCodeManager->flushIfRequested(t);
}

} // namespace

void connectPreciseMechanismToTranslationData()
{
    preciseMechanismServices.inGeneratedCode = inGeneratedCode;
    preciseMechanismServices.requestFlush = requestFlush;
    preciseMechanismServices.refreshPreciseCode = refreshPreciseCode;
    preciseMechanismServices.flushIfRequested = flushIfRequested;
}
