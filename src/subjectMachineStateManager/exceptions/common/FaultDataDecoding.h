// Reads the fault data behind a block's code back into a FaultMapCache. Reads only the code
// store and the caller's cache; safe in a signal handler.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATADECODING_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATADECODING_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"

#include <stdint.h>

class ThreadContext;

class FaultDataDecoding {
public:
    // The fault data marker of the block whose code holds `address`: the first word after the
    // block's end-of-code word and region data, or null when that word is no marker (a block
    // translated without fault data) or no end word is found before an unreadable page or the
    // longest code a block can have.
    static const uint8_t* findMarker(uint64_t address);
    // Fills the cache for the block whose code holds `address`; an empty cache when the block
    // has no fault data. A cache already holding the block is left as it is.
    static void decodeBlock(uint64_t address, FaultMapCache* cache);
    // The index of the entry for exactly this target address, or -1.
    static int findEntry(const FaultMapCache& cache, uint64_t targetAddress);
    // Writes the lazily kept registers of entry `index` into the thread's register file.
    static void rectifyGroup(const FaultMapCache& cache, unsigned index,
                             SubjectExecutionState& state, ThreadContext* thread,
                             ExceptionState* context);
};

#endif
