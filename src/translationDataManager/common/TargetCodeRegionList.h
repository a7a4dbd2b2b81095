// The process-wide list of host memory that holds generated code; fault handlers ask it whether
// an address is generated code, and whether group-block code.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEREGIONLIST_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEREGIONLIST_H

#include <stdint.h>

class TargetCodeRegionList {
public:
    // Appends {group flag, start, end}; the list keeps the order of creation.
    static void add(bool groupCode, uint64_t start, uint64_t end);
    // Removes the first entry with this start; false when there is none.
    static bool remove(uint64_t start);
    // Whether the address lies in a listed region; *groupCode tells which kind.
    static bool contains(uint64_t address, bool* groupCode);
    // The end (exclusive) of the region holding the address; false when none holds it.
    static bool endOfRegionHolding(uint64_t address, uint64_t* end);
    static uint32_t count();
    // The list's lock, held across a fork so that the child never finds it taken.
    static void holdForFork();
    static void releaseAfterFork();
};

#endif
