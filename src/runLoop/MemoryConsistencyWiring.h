// Connects the memory-consistency modes to what lies above them: the daemon's CPU load
// monitor, the subject region list and the subject code manager.
#ifndef HELIART_RUNLOOP_MEMORYCONSISTENCYWIRING_H
#define HELIART_RUNLOOP_MEMORYCONSISTENCYWIRING_H

// Once, after the code manager and the system-call layer exist.
void wireMemoryConsistency();

#endif
