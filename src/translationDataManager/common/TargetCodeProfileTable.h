// The process-wide table that ties a block to the access profile the fault handler of generated
// code collects for it: 8192 four-way sets keyed by block pointer, then 4 shared victims.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILETABLE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILETABLE_H

#include <stdint.h>

class TargetCodeProfile;

struct TargetCodeProfileEntry {
    uint64_t key;    // the BasicBlock pointer
    uint64_t value;  // its access profile
};

class TargetCodeProfileTable {
public:
    static constexpr uint32_t kSets = 8192;
    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kEntries = kSets * kWays + 4;

    static uint32_t setIndexOf(uint64_t block) { return (block >> 5) & (kSets - 1); }

    // The profile of a block, made empty and entered on a miss: into the first empty way of
    // its set while way 3 is empty, otherwise into a pseudo-random way whose old entry moves to
    // the victim entry of the same number. A victim hit swaps the victim with a pseudo-random
    // way of the set. The caller holds the translation lock.
    static TargetCodeProfile* findOrCreate(uint64_t block);

    // Every entry starts as a copy of this one {all ones, 0}; a miss answers it.
    static TargetCodeProfileEntry emptyEntry;
    static TargetCodeProfileEntry* table;
};

#endif
