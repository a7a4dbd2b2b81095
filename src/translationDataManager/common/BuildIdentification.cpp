// The build identification: a hash of the program's code, where its sections end, and a hash
// of the settings this run applied (code made under other switch values is never shared).
#include "translationDataManager/common/BuildIdentification.h"

#include "configuration/VellocConfig.h"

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
    uint64_t settings = 0xcbf29ce484222325ull;
    if (vellocConfig != nullptr)
        for (const AppliedSetting* s = vellocConfig->appliedSettings(); s != nullptr; s = s->next)
            for (const char* c = s->text; c != nullptr && *c != '\0'; c++) {
                settings ^= uint8_t(*c);
                settings *= 0x100000001b3ull;
            }
    snprintf(identification, sizeof identification,
             "heliart code %016llx text %llx-%llx data %llx bss %llx settings %016llx",
             static_cast<unsigned long long>(hash),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(__executable_start)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(etext)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(edata)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(end)),
             static_cast<unsigned long long>(settings));
}

} // namespace

const char* buildIdentificationText()
{
    pthread_once(&once, computeIdentification);
    return identification;
}
