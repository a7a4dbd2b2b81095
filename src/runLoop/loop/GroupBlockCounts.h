// What group-block translation did in this process: group blocks made, their members, failed
// attempts by cause, and hot blocks given up. Written to the log at exit with the block counts.
#ifndef HELIART_RUNLOOP_LOOP_GROUPBLOCKCOUNTS_H
#define HELIART_RUNLOOP_LOOP_GROUPBLOCKCOUNTS_H

#include <stdint.h>

class GroupBlockCounts {
public:
    static void noteMade(uint32_t members);
    // By the failure code's category.
    static void noteFailedAttempt(uint32_t failureCode);
    static void noteGiveUp();

    static uint64_t made();
    static uint64_t members();
    static uint64_t failedAttempts(uint32_t category); // 0: any other category
    static uint64_t giveUps();
    static void reset();
    // "group blocks made: N, members: M, failed attempts: store S, link L, changed code C,
    // other O, give-ups: G, nodes sunk into exits: S, short cuts made: K, short-cut calls after
    // made: A, registers reserved: R, loop heads: H, loop-head returns: B", when
    // LOG_BLOCK_COUNTS is on.
    static void logAtExit();
};

#endif
