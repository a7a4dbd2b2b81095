// STAND-IN bodies of the start-up floor's process ends (ProcessNeighbours.h), weak so that the
// real ones replace them wherever that floor is linked.
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"

#include "subjectMachineStateManager/common/SignalManager.h"
#include "utility/Utility.h"

#include <unistd.h>

#define STAND_IN __attribute__((weak))

// STAND-IN: no daemon, nothing to tear down.
STAND_IN void exitTranslatorProcess(ThreadContext*, int status, bool)
{
    SignalManager::blockAllSignals(nullptr);
    Utility::terminateProcess(status);
}

// STAND-IN: no daemon to tell.
STAND_IN void sendExitHintsToDaemon(ThreadContext*, int, bool) {}

// STAND-IN: the child's only thread has the process id.
STAND_IN void refreshAfterFork()
{
    mainThreadId = uint32_t(getpid());
}
