/*
 * Edits signal masks in place so that a thread's own faults stay deliverable, and tests a mask for
 * blocked ones.
 */
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"

#include <pthread.h>

void openFaultSignals(sigset_t* mask)
{
    for (int fault : kFaultSignals)
        sigdelset(mask, fault);
}

void openSentFaultSignals(sigset_t* mask)
{
    sigdelset(mask, SIGILL);
    sigdelset(mask, SIGFPE);
}

bool blocksTranslatorFaults(const sigset_t* mask, const sigset_t* subjectMask)
{
    for (int fault : kFaultSignals) {
        if (sigismember(mask, fault) != 1)
            continue;
        // A SIGTRAP blocked in both masks does not count; a SIGSEGV does.
        if (fault == SIGSEGV || fault == SIGBUS || sigismember(subjectMask, fault) != 1)
            return true;
    }
    return false;
}

void blockAsynchronousSignals(sigset_t* saved)
{
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    openFaultSignals(&asynchronous);
    // SIG_BLOCK adds to the current mask, so what was blocked before stays blocked.
    pthread_sigmask(SIG_BLOCK, &asynchronous, saved);
}
