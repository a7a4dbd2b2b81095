// The lock of the subject region list and the thread that holds it (the region code of the
// system-call layer, the fork lock set and the mode switches take it).
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTREGIONLOCK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTREGIONLOCK_H

#include <stdint.h>

class ThreadContext;

extern uint32_t subjectRegionLock;
extern ThreadContext* subjectRegionLockOwner;

#endif
