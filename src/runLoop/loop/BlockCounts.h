// How many blocks the run loop handed to the interpreter and to the code generator. The counts
// show that a program really ran through the translator; with LOG_BLOCK_COUNTS on, the end of
// the process writes them to the log.
#ifndef HELIART_RUNLOOP_LOOP_BLOCKCOUNTS_H
#define HELIART_RUNLOOP_LOOP_BLOCKCOUNTS_H

#include <stdint.h>

extern bool LOG_BLOCK_COUNTS;

class BlockCounts {
public:
    static void noteInterpreted();
    static void noteTranslated();
    static uint64_t interpreted();
    static uint64_t translated();
    // Writes "blocks interpreted: N, blocks translated: M" to the log when LOG_BLOCK_COUNTS is
    // on; nothing otherwise, so that ordinary runs leave no log file behind.
    static void logAtExit();
};

#endif
