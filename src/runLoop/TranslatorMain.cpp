// The main routine: each step needs what the steps before it made.
#include "runLoop/MainThreadContext.h"
#include "runLoop/PersistentHints.h"
#include "runLoop/StartupNeighbours.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/TranslatorExit.h"
#include "runLoop/TranslatorStartup.h"

#include "configuration/SubjectDebugManager.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/RegisterNames.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/ProcessEndRecords.h"
#include "utility/Utility.h"

int runTranslator(int argc, char** argv, char** envp)
{
    mainThreadId = uint32_t(Utility::getThreadId());
    translatorMain(argc, argv, envp);
    return 0;
}

void translatorMain(int argc, char** argv, char** envp)
{
    // The little-endian glue is assembled in the byte order it runs in: nothing to convert.
    setUpConfiguration(argc, argv, envp);
    // A death by signal leaves the same records as an exit.
    processEndRecordsWriter = writeExitRecords;
    // Before the signal manager installs any SIGSEGV handler: the probe needs its own.
    probeHostFaultFrames();
    probeHostBusAddress();
    globalMissBlock.initToMissBlock();
    validateRegisterIdNames();
    ThreadContext* main = createMainThreadContext();
    // Only the precise mechanism steps a faulting instruction of generated code.
    if (startupObjects.preciseMechanism)
        WrapGuard::reserve();
    subjectDebugManager = new SubjectDebugManager();
    CrashCatch::install();

    SubjectExecutionState state = theFuse->initialiseSubjectMachineState(main);
    uint64_t stateWord = state.stateWord;
    main->setResumePoint(state.subjectAddress(), &stateWord);
    subjectReady = 1;

    SbcRepository::instance()->initialise();
    if (ZVD_HINTS)
        fetchPersistentHints(theFuse, main);
    initialiseMemoryConsistency(main, memoryConsistencyMode);
    subjectCodeManager->preloadPartitions(main, state.subjectAddress());
    ExceptionMechanism::initialiseProgramMask(main);

    runLoop(&main->resumePoint, main);
    threadManager->removeContext(main);
}
