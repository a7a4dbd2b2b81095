// The build identification: a hash of the program's code and read-only data, and where its
// sections end.
#include "translationDataManager/common/BuildIdentification.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {
extern const char __executable_start[];
extern const char etext[];
extern const char edata[];
extern const char end[];
}

namespace {

char identification[512];
pthread_once_t once = PTHREAD_ONCE_INIT;

void computeIdentification()
{
    // FNV-1a over 64-bit words: the code is long, and this runs only when a cache is used.
    uint64_t hash = 0xcbf29ce484222325ull;
    const uint64_t* word = reinterpret_cast<const uint64_t*>(
        reinterpret_cast<uintptr_t>(__executable_start) & ~uintptr_t(7));
    const uint64_t* last = reinterpret_cast<const uint64_t*>(etext);
    for (; word + 1 <= last; word++) {
        hash ^= *word;
        hash *= 0x100000001b3ull;
    }
    snprintf(identification, sizeof identification, "heliart code %016llx text %llx-%llx data %llx bss %llx",
             static_cast<unsigned long long>(hash),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(__executable_start)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(etext)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(edata)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(end)));
}

} // namespace

const char* buildIdentificationText()
{
    pthread_once(&once, computeIdentification);
    return identification;
}
