// The decoded fault data of one block: its fault sites with their absolute addresses and states.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTMAPCACHE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FAULTMAPCACHE_H

#include <stdint.h>

// Owned by the caller (on its stack); decoding the same block again leaves it unchanged.
struct FaultMapCache {
    static constexpr uint32_t kCapacity = 4096;

    struct Entry {
        uint32_t subjectAddress;
        uint64_t targetAddress;
        uint64_t stateWord;
    };

    uint32_t count = 0;
    uint64_t codeStart = 0;
    const uint8_t* terminator = nullptr; // the lazy-definition groups begin 4 bytes after it
    Entry entries[kCapacity];
    uint8_t hasLazyDefinitions = 0;
};

#endif
