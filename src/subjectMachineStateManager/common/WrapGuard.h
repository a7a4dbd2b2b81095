// The guard beside subject window 0: host memory without access that a 64-bit sum of two
// 32-bit subject address terms reaches when the x86 sum would wrap past 4 GB. Generated code
// may then leave such a sum uncropped; a fault in the guard is the wrapped access.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_WRAPGUARD_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_WRAPGUARD_H

#include <stdint.h>

class WrapGuard {
public:
    static constexpr uint64_t kStart = uint64_t(1) << 32;
    // Two terms below 4 GB sum below 8 GB; a displacement below the largest host page (64 KiB)
    // may follow.
    static constexpr uint64_t kLength = (uint64_t(1) << 32) + 0x10000;
    // Stepped guard faults after which sums are cropped again, everywhere.
    static constexpr uint32_t kFaultsBeforeGivingUp = 64;

    // Maps the guard; false (sums stay cropped) when any part of its place is taken.
    static bool reserve();
    // Unmaps it: memory-consistency mode 3 keeps subject pages in window 1.
    static void release();
    // Uncropped sums may be generated: the guard is mapped and not given up.
    static bool inForce();
    // Whether the host address lies in the mapped guard.
    static bool contains(uint64_t host);
    // The subject address a host data address stands for when an uncropped sum of clean terms
    // can produce it outside window 0: inside the guard (past 4 GB), or in the host's top page
    // (a sum plus a negative displacement below 0).
    static bool wrappedAddress(uint64_t host, uint32_t* subject);
    // One guard fault made good. True once the faults have given the guard up (new code crops
    // every sum) while the code made before is not yet on its way out (noteCodeDropped).
    static bool noteSteppedFault();
    static void noteCodeDropped();
    // Mode word folded into the keys of cached code: code made with and without the guard
    // differs.
    static uint32_t codeKeyBit();

    // For tests: the state as if the guard were (or were not) mapped.
    static void setReservedForTest(bool reserved);
};

#endif
