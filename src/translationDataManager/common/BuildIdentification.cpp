// The build identification: the linker's hash of the program (or, for a program linked without
// one, a hash of its code), where its sections end, and a hash of the settings this run applied
// (code made under other switch values is never shared).
#include "translationDataManager/common/BuildIdentification.h"

#include "configuration/VellocConfig.h"

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {
extern const char __executable_start[];
extern const char etext[];
extern const char edata[];
extern const char end[];
}

namespace {

char identification[512];
pthread_once_t once = PTHREAD_ONCE_INIT;

// The GNU build-id note of the program's own loaded image, as lower-case hex.
struct BuildIdSearch {
    char hex[2 * 64 + 1];
    bool found;
};

size_t alignedNoteField(size_t n)
{
    return (n + 3) & ~size_t(3);
}

bool findBuildIdInNotes(const char* notes, size_t size, BuildIdSearch* search)
{
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        memcpy(&header, notes + at, sizeof header);
        const size_t name = at + sizeof header;
        const size_t desc = name + alignedNoteField(header.n_namesz);
        const size_t next = desc + alignedNoteField(header.n_descsz);
        if (next > size || next <= at)
            return false;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            memcmp(notes + name, "GNU", 4) == 0 && header.n_descsz > 0 &&
            header.n_descsz <= 64) {
            // Digits by table: a formatted print per byte cost more than the rest of the
            // identification.
            static const char kDigits[] = "0123456789abcdef";
            const uint8_t* id = reinterpret_cast<const uint8_t*>(notes + desc);
            for (uint32_t i = 0; i < header.n_descsz; i++) {
                search->hex[2 * i] = kDigits[id[i] >> 4];
                search->hex[2 * i + 1] = kDigits[id[i] & 15];
            }
            search->hex[2 * header.n_descsz] = '\0';
            search->found = true;
            return true;
        }
        at = next;
    }
    return false;
}

int searchObject(struct dl_phdr_info* info, size_t, void* data)
{
    BuildIdSearch* search = static_cast<BuildIdSearch*>(data);
    // The first object is the program itself.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const char* notes = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        if (findBuildIdInNotes(notes, segment.p_memsz, search))
            break;
    }
    return 1;
}

// FNV-1a over 64-bit words of the whole text: only for a program without a build-id.
unsigned long long hashOfOwnCode()
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const uint64_t* word = reinterpret_cast<const uint64_t*>(
        reinterpret_cast<uintptr_t>(__executable_start) & ~uintptr_t(7));
    const uint64_t* last = reinterpret_cast<const uint64_t*>(etext);
    for (; word + 1 <= last; word++) {
        hash ^= *word;
        hash *= 0x100000001b3ull;
    }
    return static_cast<unsigned long long>(hash);
}

void computeIdentification()
{
    BuildIdSearch search;
    memset(&search, 0, sizeof search);
    dl_iterate_phdr(searchObject, &search);
    char code[sizeof search.hex + 8];
    if (search.found)
        snprintf(code, sizeof code, "id %s", search.hex);
    else
        snprintf(code, sizeof code, "%016llx", hashOfOwnCode());
    uint64_t settings = 0xcbf29ce484222325ull;
    if (vellocConfig != nullptr)
        for (const AppliedSetting* s = vellocConfig->appliedSettings(); s != nullptr; s = s->next)
            for (const char* c = s->text; c != nullptr && *c != '\0'; c++) {
                settings ^= uint8_t(*c);
                settings *= 0x100000001b3ull;
            }
    snprintf(identification, sizeof identification,
             "heliart code %s text %llx-%llx data %llx bss %llx settings %016llx", code,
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
