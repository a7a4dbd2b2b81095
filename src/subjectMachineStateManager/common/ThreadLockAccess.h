// The thread layer's side of the translator locks' hooks: the fields of a ThreadContext that a
// lock reads and changes.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADLOCKACCESS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_THREADLOCKACCESS_H

#include <stdint.h>

class ThreadContext;

// Fills the lock hooks that read a context's thread id, held-lock count, signal queue and
// pending signal. The replay of deferred signals is filled by ThreadContext itself, whose
// code a program without real thread contexts does not need.
void installThreadLockAccess();

// Takes the subject region lock or the subject code manager lock: a thread that has to wait
// drops its cached partition first and marks its run loop for a restart.
void lockDroppingCachedPartition(uint32_t* word, ThreadContext* t);

#endif
