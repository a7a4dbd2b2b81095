#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"

#include <pthread.h>

void blockAsynchronousSignals(sigset_t* saved)
{
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    static const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
    for (int fault : kFaults)
        sigdelset(&asynchronous, fault);
    pthread_sigmask(SIG_BLOCK, &asynchronous, saved);
}
