// The profile table, made at the first profile and never freed.
#include "translationDataManager/common/TargetCodeProfileTable.h"

#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "utility/pools/PoolErrors.h"

#include <stdlib.h>

TargetCodeProfileEntry TargetCodeProfileTable::emptyEntry{~0ull, 0};
TargetCodeProfileEntry* TargetCodeProfileTable::table;

namespace {

// Most processes never fault in generated code: the table is made at the first profile.
TargetCodeProfileEntry* makeTable()
{
    TargetCodeProfileEntry* entries = static_cast<TargetCodeProfileEntry*>(
        malloc(sizeof(TargetCodeProfileEntry) * TargetCodeProfileTable::kEntries));
    if (entries == nullptr) {
        reportPoolExhausted();
    }
    for (uint32_t i = 0; i < TargetCodeProfileTable::kEntries; ++i) {
        entries[i] = TargetCodeProfileTable::emptyEntry;
    }
    return entries;
}

}  // namespace

TargetCodeProfile* TargetCodeProfileTable::findOrCreate(uint64_t block)
{
    if (table == nullptr)
        __atomic_store_n(&table, makeTable(), __ATOMIC_RELEASE);
    TargetCodeProfileEntry* set = &table[setIndexOf(block) * kWays];
    TargetCodeProfileEntry* victims = &table[kSets * kWays];
    for (uint32_t w = 0; w < kWays; ++w)
        if (set[w].key == block)
            return reinterpret_cast<TargetCodeProfile*>(set[w].value);
    for (uint32_t v = 0; v < 4; ++v) {
        if (victims[v].key == block) {
            TargetCodeProfileEntry found = victims[v];
            uint32_t way = nextPseudoRandomWay();
            victims[v] = set[way];
            set[way] = found;
            return reinterpret_cast<TargetCodeProfile*>(found.value);
        }
    }
    TargetCodeProfile* profile = new TargetCodeProfile();
    TargetCodeProfileEntry entry{block, reinterpret_cast<uint64_t>(profile)};
    if (set[kWays - 1].key == emptyEntry.key) {
        uint32_t w = 0;
        while (set[w].key != emptyEntry.key)
            ++w;
        set[w] = entry;
        return profile;
    }
    uint32_t way = nextPseudoRandomWay();
    victims[way] = set[way];
    set[way] = entry;
    return profile;
}
