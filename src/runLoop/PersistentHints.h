// The program's persistent hints, fetched at start-up: a precise-exception level and a
// memory-consistency mode from an earlier run.
#ifndef HELIART_RUNLOOP_PERSISTENTHINTS_H
#define HELIART_RUNLOOP_PERSISTENTHINTS_H

#include <stdint.h>

class Fuse;
class ThreadContext;
struct HintAnswer;

// Applies an answer: key 0 only as a level that exists (1 or 63), key 1 only as a mode that
// exists (0 to 4); a missing or unusable key 1 gives mode 0.
void applyPersistentHints(const HintAnswer* answer);

// Asks the program's daemon channel for its hints and applies them (ZVD_HINTS on).
void fetchPersistentHints(Fuse* fuse, ThreadContext* t);

#endif
