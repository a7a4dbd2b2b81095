// What translation cost and how often the run loop took control, counted in the run loop and
// the translation controller only (generated code carries no counters), and the blocks taken
// from loaded block caches, which this process did not translate. The counts are kept
// while warnings are shown, and the end of the process reports them as one warning line.
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONSTATISTICS_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONSTATISTICS_H

#include <stdint.h>

class TranslationStatistics {
public:
    struct Counts {
        uint64_t blocksTranslated;
        uint64_t instructionsTranslated;
        uint64_t codeBytes;
        uint64_t translatingMicroseconds;
        uint64_t interpreterEntries;
        uint64_t dispatcherReturns;
    };

    // Whether counting is on: warnings are shown, so the line will be written.
    static bool counting();
    // A monotonic clock in nanoseconds, read when a translation starts (0 while not counting).
    static uint64_t startTranslation();
    static void noteTranslation(uint64_t started, uint32_t instructions, uint64_t codeBytes);
    static void noteInterpreterEntry();
    static void noteDispatcherReturn();

    static Counts counts();
    static void reset();
    // "translation statistics: blocks translated N, ..." as a warning; nothing while warnings
    // are not shown.
    static void reportAtExit();
};

#endif
