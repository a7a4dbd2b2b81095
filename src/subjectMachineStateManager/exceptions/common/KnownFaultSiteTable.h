// Host instructions outside generated code that may fault on subject memory, or may be
// interrupted in a way the signal path must understand, each with what it is (the kind).
// The owners of such instructions enter them at start-up; the signal path looks a host
// program counter up here.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_KNOWNFAULTSITETABLE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_KNOWNFAULTSITETABLE_H

#include <stddef.h>
#include <stdint.h>

// An empty entry has address 0 and kind 0.
struct KnownFaultSite {
    uint64_t address;
    uint32_t kind;
};

class KnownFaultSiteTable {
public:
    static constexpr size_t kEntries = 256;

    enum Kind : uint32_t {
        // Loads, stores and the compare-exchange of the page-mapped subject accessors: the
        // thread's subject registers are current.
        kPageMappedAccess = 0,
        // Subject memory accesses of the x86 interpreter (7: its code fetch).
        kInterpreterAccess = 1,
        kInterpreterFetch = 7,
        // The `sc` of an interruptible host-call wrapper: the call is skipped and the signal
        // deferred (skipInterruptedHostSyscall).
        kInterruptibleSyscall = 2,
        // The instruction right after that `sc`: the signal is deferred.
        kAfterInterruptibleSyscall = 3,
        kDeferred = 4,
        // The fenced little-endian subject accessors (the fault prefilter's business).
        kFencedAccess = 9,
        // The block pointer is in r3.
        kBlockInR3 = 10,
        // The decoder's load of a subject code byte: a fault there (a page past a file's end,
        // one unmapped meanwhile) only tells the decoder that the byte cannot be read; the
        // prefilter sets r10 and skips the load.
        kDecoderFetch = 11,
    };

    // Enters a site in the first empty entry. An address already entered keeps its first kind
    // (registration may run more than once). False when the table is full or the address 0.
    static bool add(uint64_t address, uint32_t kind);
    // True, with the kind, when the address is in the table.
    static bool find(uint64_t address, uint32_t* kind);
    // All kEntries entries, empty ones included.
    static const KnownFaultSite* entries();
};

#endif
