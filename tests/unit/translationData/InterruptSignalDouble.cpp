// Test double of the interrupt signal's handler: note the request, drop the cached partition.
#include "InterruptSignalDouble.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <signal.h>
#include <string.h>

namespace {

void dropCachedPartition(int, siginfo_t*, void*)
{
    ThreadContext* t =
        threadManager != nullptr ? threadManager->lookupCurrentContextUnlocked() : nullptr;
    if (t == nullptr) {
        return;
    }
    // Tells a thread that waits for the interrupted ones that this one has seen its request.
    __atomic_store_n(&t->interruptStamp, static_cast<uint32_t>(threadManager->interruptWord()),
                     __ATOMIC_RELEASE);
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
}

}  // namespace

void installInterruptSignalDouble()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = dropCachedPartition;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(INTERP_ONLY_SIGNAL, &action, nullptr);
}
