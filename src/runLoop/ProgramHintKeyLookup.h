// The key of the persistent hints of the program that start-up loaded.
#ifndef HELIART_RUNLOOP_PROGRAMINODE_H
#define HELIART_RUNLOOP_PROGRAMINODE_H

#include <stdint.h>

class Fuse;

// Stats the (jailed) program path that start-up loaded and caches its hint key in Fuse; 0 with
// a warning when the file cannot be taken (its hints are then skipped).
uint64_t getProgramHintKey(Fuse* fuse);

#endif
