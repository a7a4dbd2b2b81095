#include "runLoop/loop/BlockCounts.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"

#include <inttypes.h>

bool LOG_BLOCK_COUNTS = false;

namespace {

// Every thread of the process adds to the same counts.
uint64_t interpretedBlocks = 0;
uint64_t translatedBlocks = 0;

}  // namespace

// Only counted when they will be logged: a shared counter would be a contended line on every
// block entry of every thread.
void BlockCounts::noteInterpreted()
{
    if (LOG_BLOCK_COUNTS)
        __atomic_fetch_add(&interpretedBlocks, 1, __ATOMIC_RELAXED);
}

void BlockCounts::noteTranslated()
{
    if (LOG_BLOCK_COUNTS)
        __atomic_fetch_add(&translatedBlocks, 1, __ATOMIC_RELAXED);
}

uint64_t BlockCounts::interpreted()
{
    return __atomic_load_n(&interpretedBlocks, __ATOMIC_RELAXED);
}

uint64_t BlockCounts::translated()
{
    return __atomic_load_n(&translatedBlocks, __ATOMIC_RELAXED);
}

void BlockCounts::logAtExit()
{
    if (!LOG_BLOCK_COUNTS)
        return;
    logFileHandler.printf("blocks interpreted: %" PRIu64 ", blocks translated: %" PRIu64 "\n",
                          interpreted(), translated());
    logFileHandler.printf("consistency mode at exit: %u, consistency switches: %u, "
                          "generated-code faults: %u, retranslations: %u\n",
                          unsigned(memoryConsistencyMode), unsigned(memoryConsistencySwitchCount()),
                          unsigned(generatedCodeFaultCount()),
                          unsigned(memoryConsistentRetranslationCount()));
}
