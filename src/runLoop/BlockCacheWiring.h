// Connects the block-cache repository to what start-up owns: the run-time builds flag, the
// subject executable's path, the daemon channel and its listener.
#ifndef HELIART_RUNLOOP_BLOCKCACHEWIRING_H
#define HELIART_RUNLOOP_BLOCKCACHEWIRING_H

// Once, right after the repository is made.
void wireBlockCacheRepository();

#endif
