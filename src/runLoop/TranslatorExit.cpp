// The end of the translator process: hints for the next run, the code saved, the objects
// destroyed unless the process may simply end.
#include "runLoop/TranslatorExit.h"
#include "runLoop/MainThreadContext.h"
#include "runLoop/ProgramHintKeyLookup.h"
#include "runLoop/StartupNeighbours.h"
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/GroupBlockCounts.h"
#include "runLoop/loop/TranslationStatistics.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationInstall.h"

#include "codeGenerator/common/CodeGenController.h"

#include "configuration/VellocConfig.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "irConstructor/Sx86/X86FrontEnd.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRPooledList.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/ProcessEndRecords.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <unistd.h>

namespace {

void sendThroughDaemonChannel(uint64_t key, const HintMap& hints)
{
    // Without a daemon channel the hints are dropped silently.
    if (theFuse != nullptr && theFuse->getDaemonChannel() != nullptr)
        theFuse->getDaemonChannel()->setHints(key, hints);
}

// Takes the pointer by reference so that the owner's variable becomes null and later code cannot
// reach the deleted object. A null pointer is accepted, as delete ignores it.
template <typename T>
void destroy(T*& object)
{
    delete object;
    object = nullptr;
}

} // namespace

void (*exitHintsSender)(uint64_t key, const HintMap& hints) = sendThroughDaemonChannel;

// The keys match those applyPersistentHints reads: 0 for the precise level, 1 for the consistency
// mode. Level 63 with mode 2 gives the pairs (0, 63) and (1, 2). The next run ignores a level
// other than 1 or 63 and a mode above 4.
HintMap buildExitHints()
{
    HintMap hints;
    hints.keys[0] = 0;
    hints.values[0] = preciseExceptionLevel;
    hints.keys[1] = 1;
    hints.values[1] = getMemoryConsistencyHint();
    hints.count = 2;
    return hints;
}

// Hints go out whatever notifyDaemon says; the flag governs only the saving of code and the exit
// notice.
void sendExitHintsToDaemon(ThreadContext* t, int, bool notifyDaemon)
{
    // Key 0 means there is no program or its file could not be read, and no hints are sent.
    uint64_t key = theFuse != nullptr ? getProgramHintKey(theFuse) : 0;
    if (key != 0)
        exitHintsSender(key, buildExitHints());
    if (!notifyDaemon)
        return;
    if (subjectCodeManager != nullptr) {
        // Partitions are saved under the code manager's lock, which is released through the same
        // lock word.
        lockDroppingCachedPartition(subjectCodeManager->lockWord(), t);
        subjectCodeManager->saveAllPartitions();
        SpinLock::unlock(subjectCodeManager->lockWord(), t);
    }
    // The notice follows the save, so the daemon hears of the exit only after the partitions have
    // been handled.
    if (theFuse != nullptr && theFuse->getDaemonChannel() != nullptr)
        theFuse->getDaemonChannel()->notifyExit();
}

void exitTranslatorProcess(ThreadContext* t, int status, bool notifyDaemon)
{
    // Blocked first, so that no signal handler runs on this thread amid the saving and teardown.
    SignalManager::blockAllSignals(nullptr);
    sendExitHintsToDaemon(t, status, notifyDaemon);
    shutDownTranslator(status);
}

void writeExitRecords()
{
    BlockCounts::logAtExit();
    GroupBlockCounts::logAtExit();
    TranslationStatistics::reportAtExit();
}

// Records are written while the translator's objects still exist. With FAST_EXIT the teardown is
// skipped and the kernel reclaims the memory when the process ends.
void shutDownTranslator(int status)
{
    processEndRecordsWriter = writeExitRecords;
    writeProcessEndRecords();
    if (!FAST_EXIT) {
        removeTranslation();
        destroy(startupObjects.frontEnd);
        destroy(startupObjects.codeGenController);
        destroy(startupObjects.irContext);
        destroy(startupObjects.irListPool);
        destroy(subjectCodeManager);
        destroy(startupObjects.repository);
        // destroy cleared only startupObjects.repository; the installed pointer is cleared
        // separately so that it does not outlive the object.
        SbcRepository::install(nullptr);
        destroy(subjectRectificationTable);
        destroy(exceptionMechanism);
        if (vellocConfig != nullptr)
            destroyConfiguration();
        destroy(threadManager);
        destroy(signalManager);
    }
    Utility::terminateProcess(status);
}

void refreshAfterFork()
{
    // Affinity mode is left only where the mode can change at run time.
    if (DYNAMIC_MEMORY_CONSISTENCY)
        leaveAffinityModeInChild();
    // The child's only thread: its id is the process id.
    mainThreadId = uint32_t(getpid());
}
