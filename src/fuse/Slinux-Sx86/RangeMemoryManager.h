// The subject region list: the ordered areas of the subject address space between two sentinel
// areas, its lock, its lookup cache and the descriptor bank, all process-wide.
#ifndef HELIART_FUSE_SLINUX_SX86_RANGEMEMORYMANAGER_H
#define HELIART_FUSE_SLINUX_SX86_RANGEMEMORYMANAGER_H

#include "fuse/Slinux-Sx86/VMArea.h"

#include <stdint.h>

class ThreadContext;

// Process-wide lock of the list, cache and descriptor bank, with the thread that holds it.
extern uint32_t subjectRegionLock;
extern ThreadContext* subjectRegionLockOwner;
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

    // Empties the list (only the sentinels remain), the cache and the bank; frees the lock.
    static void reset();

    static VMArea* head();
    static VMArea* tail();

    // The area whose extent holds the address, through the lookup cache; null when none.
    static VMArea* findArea(uint32_t address);
    // True when no real area's extent overlaps [start, end).
    static bool isRangeFree(uint64_t start, uint64_t end);

    // Removes [start, start + length) from the list; the caller holds the lock and has found the
    // areas that bracket the range.
    static void chopRange(uint32_t start, uint32_t length, VMArea** before, VMArea** after);
    // Records a new area over [start, start + length), clearing what was there first.
    static void addArea(uint32_t start, uint32_t length, bool readable, bool writable,
                        bool executable, uint32_t kind, bool shared, const char* name,
                        int32_t descriptor, uint64_t fileOffset, uint64_t inode);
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
    static void linkAfter(VMArea* previous, VMArea* area);
    static void unlink(VMArea* area);
};

#endif
