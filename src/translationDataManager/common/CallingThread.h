// The calling thread's context, for operations whose caller passes none.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_CALLINGTHREAD_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_CALLINGTHREAD_H

#include "subjectMachineStateManager/common/ThreadManager.h"

// Made (and entered in the thread map) when the thread has none yet.
inline ThreadContext* callingThreadContext()
{
    return threadManager->getCurrentContext(true);
}

#endif
