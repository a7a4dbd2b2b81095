// The inode of the program that start-up loaded: the key of its persistent hints.
#ifndef HELIART_RUNLOOP_PROGRAMINODE_H
#define HELIART_RUNLOOP_PROGRAMINODE_H

#include <stdint.h>

class Fuse;

// Stats the (jailed) program path that start-up loaded and caches the inode in Fuse; 0 with a
// warning when the file cannot be taken (its hints are then skipped).
uint64_t getInode(Fuse* fuse);

#endif
