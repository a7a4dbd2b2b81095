// Weak bodies of the start-up floor's process ends (ProcessNeighbours.h), for programs that
// link the system-call layer without the run loop; the run loop's own ones replace them.
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "utility/Utility.h"

#include <unistd.h>

#define WEAK_DEFAULT __attribute__((weak))

// Without the run loop there are no hints and no code to save: only the goodbye.
WEAK_DEFAULT void sendExitHintsToDaemon(ThreadContext*, int, bool notifyDaemon)
{
    if (notifyDaemon && theFuse != nullptr && theFuse->getDaemonChannel() != nullptr)
        theFuse->getDaemonChannel()->notifyExit();
}

WEAK_DEFAULT void exitTranslatorProcess(ThreadContext* t, int status, bool notifyDaemon)
{
    SignalManager::blockAllSignals(nullptr);
    sendExitHintsToDaemon(t, status, notifyDaemon);
    Utility::terminateProcess(status);
}

// Without the run loop there is no consistency mode to leave: the child's only thread has the
// process id.
WEAK_DEFAULT void refreshAfterFork()
{
    mainThreadId = uint32_t(getpid());
}
