// Writes the fault-site records and lazy-definition groups of one block in their compact form.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATAENCODING_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTDATAENCODING_H

#include "subjectMachineStateManager/exceptions/common/ByteStream.h"

#include <stdint.h>

// One instruction that may fault (or the block's entry) and the subject state there.
struct FaultSiteRecord {
    uint64_t targetAddress;
    uint64_t stateWord;
    uint64_t subjectWord; // the subject address in the upper 32 bits
};

// Where one lazily kept register lives at a fault site; endOfGroup closes the site's group.
struct LazyDefinitionEntry {
    uint8_t endOfGroup;
    int32_t kind; // RegMapState: 1 immediate, 2 target register, 3 abstract register's home
    uint32_t reg;
    uint32_t value;
};

class FaultDataEncoding {
public:
    // Appends one record relative to the previous one: the smallest header that holds both
    // deltas, then the numbers of the state bits that flip when the state changed.
    static void putRecord(ByteStream& out, const FaultSiteRecord& previous,
                          const FaultSiteRecord& record);
    static void putLazyEntry(ByteStream& out, const LazyDefinitionEntry& entry);
};

#endif
