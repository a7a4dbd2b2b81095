// The subject region list: the ordered areas of the subject address space between two sentinel
// areas, its lock, its lookup cache and the descriptor bank, all process-wide.
#ifndef HELIART_FUSE_SLINUX_SX86_RANGEMEMORYMANAGER_H
#define HELIART_FUSE_SLINUX_SX86_RANGEMEMORYMANAGER_H

#include "fuse/Slinux-Sx86/VMArea.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"

#include <stdint.h>

class ThreadContext;

// Bit 0 read, bit 1 write, bit 2 execute; used for the initial stack and its growth.
extern uint32_t stackProtection;

// Try first; a thread that must wait gives up its cached partition and asks for a restart.
void lockSubjectRegions(ThreadContext* thread);
void unlockSubjectRegions(ThreadContext* thread);

class RangeMemoryManager {
public:
    static constexpr uint32_t kCacheSlots = 4;
    static constexpr uint32_t kBankEntries = 512;

    struct BankEntry {
        int32_t recordedDescriptor;  // -1 once invalidated
        int32_t hostDescriptor;
        uint32_t references;         // 0 = free entry
    };

    // Error codes of changeProtection.
    enum ProtectionChangeError : int {
        PROTECT_OK = 0,
        PROTECT_NO_AREA = 1,
        PROTECT_GAP = 3,
        PROTECT_SHORT = 6,
        PROTECT_NOT_IN_FULL_USE = 7,
    };

    // The x86 process's space ends here; mappings without a fixed address go below the ceiling,
    // under the stack.
    static constexpr uint64_t kSubjectSpaceEnd = 0xC0000000u;
    static constexpr uint32_t kPlacementCeiling = 0xBF000000u;

    // Empties the list (only the sentinels remain), the cache and the bank; frees the lock.
    static void reset();

    static VMArea* head();
    static VMArea* tail();

    // The area whose extent holds the address, through the lookup cache; null when none.
    static VMArea* findArea(uint32_t address);
    // True when no real area's extent overlaps [start, end).
    static bool isRangeFree(uint64_t start, uint64_t end);
    // The bytes of the areas' parts in use that lie in [start, end): the process's size over
    // the whole space, what a fixed mapping replaces over its range.
    static uint64_t mappedBytes(uint64_t start = 0, uint64_t end = kSubjectSpaceEnd);
    // The same for the private writable areas but the stack: what Linux counts as data.
    static uint64_t dataBytes(uint64_t start = 0, uint64_t end = kSubjectSpaceEnd);

    // Removes [start, start + length) from the list; the caller holds the lock and has found the
    // areas that bracket the range.
    static void chopRange(uint32_t start, uint32_t length, VMArea** before, VMArea** after);
    // Records a new area over [start, start + length), clearing what was there first.
    static void addArea(uint32_t start, uint32_t length, bool readable, bool writable,
                        bool executable, uint32_t kind, bool shared, const char* name,
                        int32_t descriptor, uint64_t fileOffset, uint64_t inode);
    // Removes [start, end) from the list, finding the areas that bracket it itself.
    static void clearRange(uint64_t start, uint64_t end);
    // Top-down first fit: the top of the highest gap below the ceiling that holds `length`
    // (already whole host pages), gaps measured from the lower area's end rounded up to the host
    // page. False when no gap is long enough.
    static bool findFreeRange(uint64_t length, uint32_t* start);
    static bool findFreeRange(uint64_t length, uint64_t hostPageSize, uint32_t* start);
    // A hint (rounded down to the host page) when it is not 0 and [hint, hint + length) is free
    // and inside the subject space; otherwise findFreeRange. False when there is no room.
    static bool placeWithHint(uint64_t hint, uint64_t length, uint32_t* start);
    static bool placeWithHint(uint64_t hint, uint64_t length, uint64_t hostPageSize,
                              uint32_t* start);
    // Re-records the area holding oldStart over [newStart, newStart + newLength) after the
    // mapping moved or changed size; a heap area merges with a heap neighbour.
    static void moveArea(uint32_t oldStart, uint32_t newStart, uint32_t oldLength,
                         uint32_t newLength);
    // Cuts the fixed area that holds `address` into two there (nothing when the address is its
    // start or lies in no area). A growable area stays whole: its reserve cannot be split.
    static void splitAreaAt(uint32_t address);
    // Gives the areas over the host-page-aligned range the new protection through the memory
    // mapper; the caller holds the region lock and the code manager's lock.
    static int changeProtection(ThreadContext* thread, uint32_t start, uint32_t length,
                                bool readable, bool writable, bool executable,
                                uint64_t hostPageMask);

    // Descriptor bank.
    static BankEntry* bank();
    static void addBankReference(int32_t recordedDescriptor, int32_t hostDescriptor);
    // The first entry recorded for the descriptor loses its number (it becomes -1).
    static void invalidateBankDescriptor(int32_t recordedDescriptor);

    // The cache, for tests of its behaviour.
    static VMArea* const* cacheSlots();
    static uint32_t cacheCursor();

private:
    static VMArea* newArea();
    static void freeArea(VMArea* area);
    static void releaseDescriptor(int32_t hostDescriptor);
    static void chopWithinOneArea(VMArea* area, uint64_t start, uint64_t end);
    // A new fixed area for [at, end) of `area`, with its attributes, linked after it.
    static VMArea* splitOffUpperPart(VMArea* area, uint64_t at, uint64_t end);
    // The last area starting below `start` and the first from there that ends after `end`.
    static void bracket(uint64_t start, uint64_t end, VMArea** before, VMArea** after);
    static void linkAfter(VMArea* previous, VMArea* area);
    static void unlink(VMArea* area);
};

#endif
