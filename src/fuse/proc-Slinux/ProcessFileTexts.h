// The texts of a process's synthesised files built from the host's text and the subject's
// facts; pure functions, so that fixtures can drive them.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCESSFILETEXTS_H
#define HELIART_FUSE_PROC_SLINUX_PROCESSFILETEXTS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct TextFileBuffer;

// What the subject's own process looks like from inside.
struct ProcessFacts {
    pid_t pid;
    char commandName[17];
    bool tracedAndStopped;    // shown as state T
    bool parentOutsideWorld;  // the parent is shown as pid 1
    uint32_t stackRoot;
    uint64_t virtualSize;     // the subject's mappings, in bytes
    int32_t threadCount;      // the subject's threads (the translator's own are not shown)
    bool haveBreak;
    uint32_t initialBreak;
    uint32_t currentBreak;
    // The subject's memory and signals, for its own status; false where no subject thread asks.
    bool haveSubjectState;
    uint64_t residentSize;    // bytes of the subject's mappings in memory
    uint64_t residentFileSize; // of those, in mappings of files
    uint64_t textSize;        // executable segments of the loaded programs
    uint64_t dataSize;        // private writable bytes but the stack
    uint64_t stackSize;
    uint64_t blockedSignals;  // bit n-1 for signal n, as the status file shows them
    uint64_t ignoredSignals;
    uint64_t caughtSignals;
    // Pending signals the translator holds (the host shows its own): the thread's, the process's.
    uint64_t threadPendingSignals;
    uint64_t sharedPendingSignals;
};

// The facts of the calling process for a path naming `pid`.
ProcessFacts currentProcessFacts(pid_t pid);

// The stat line: the host's numbers after the state letter, rewritten. `own` replaces the head
// (the state letter stays the host's, T for a tracing stop) and the thread count and size. The result is in the buffer's storage; its length through `length`.
void rewriteStatText(TextFileBuffer* text, const ProcessFacts& facts, bool own,
                     uint32_t* length);
// The status text edited in place.
void rewriteStatusText(TextFileBuffer* text, const ProcessFacts& facts, bool own);

// One line of the maps file.
struct MapsRecord {
    uint32_t start;
    uint32_t length;
    bool read, write, execute, shared;
    uint64_t device;
    uint64_t offset;
    uint64_t inode;
    const char* name;  // a host path, "[stack]", "[heap]" or null
};
// Writes the lines into `out` (room enough: mapsTextSize); returns the bytes written. Names
// lose the world root at their front.
size_t formatMapsLines(const MapsRecord* records, size_t count, const char* worldRoot,
                       char* out);
size_t mapsTextSize(const MapsRecord* records, size_t count);

// The argument area as the subject's cmdline shows it: argv[0] without the world root, and the
// first string only when the area no longer ends in a NUL. Works in place; returns the length.
size_t cmdlineFromArgumentArea(char* bytes, size_t length, const char* worldRoot);

#endif
