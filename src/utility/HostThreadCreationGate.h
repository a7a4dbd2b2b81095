// The host's own thread making, kept apart from fork. qemu user mode, under which the
// translator runs on hosts that are not PowerPC, holds a lock of its own while it makes a
// thread; a child forked meanwhile inherits it held and can never make a thread. Host threads
// made outside the thread-creation lock (the daemon listener's) hold this gate until the new
// thread runs, and a fork holds it around the host call.
#ifndef HELIART_UTILITY_HOSTTHREADCREATIONGATE_H
#define HELIART_UTILITY_HOSTTHREADCREATIONGATE_H

#include <stdint.h>

namespace hostThreadCreationGate {

void enter();
void leave();
// The gate's word (a SimpleSpinLock), for tests.
uint32_t* word();

} // namespace hostThreadCreationGate

#endif
