// The two ends of the translator process: the subject's exit and the tear-down.
#ifndef HELIART_RUNLOOP_TRANSLATOREXIT_H
#define HELIART_RUNLOOP_TRANSLATOREXIT_H

#include <stdint.h>

class Fuse;
class ThreadContext;
struct HintMap;

// The exit system calls end the process here.
[[noreturn]] void exitTranslatorProcess(ThreadContext* t, int status, bool notifyDaemon);
void sendExitHintsToDaemon(ThreadContext* t, int status, bool notifyDaemon);
// Destroys the global objects in order unless FAST_EXIT is on, then ends the process.
[[noreturn]] void shutDownTranslator(int status);
// The records every end of the process leaves (block counts, statistics); start-up makes it the
// writer that a death by signal runs too.
void writeExitRecords();
// In the child of a fork.
void refreshAfterFork();

// The hints a process leaves for its next run: {0: precise level, 1: memory-consistency hint}.
HintMap buildExitHints();
// Where the exit hints go (the program's daemon channel); replaceable for tests.
extern void (*exitHintsSender)(uint64_t key, const HintMap& hints);

#endif
