// The profile table, ready before main and never freed.
#include "translationDataManager/common/TargetCodeProfileTable.h"

#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/TargetCodeProfile.h"

TargetCodeProfileEntry TargetCodeProfileTable::emptyEntry{~0ull, 0};

namespace {

// Every entry starts as the empty entry. Evaluated by the compiler: the table lies ready in the
// program's data, and no start spends a fill of its half megabyte.
struct ProfileTableStorage {
    constexpr ProfileTableStorage() : entries{}
    {
        for (TargetCodeProfileEntry& entry : entries)
            entry = TargetCodeProfileEntry{~0ull, 0};
    }
    TargetCodeProfileEntry entries[TargetCodeProfileTable::kEntries];
};

__constinit ProfileTableStorage profileTableStorage;

}  // namespace

TargetCodeProfileEntry* TargetCodeProfileTable::table = profileTableStorage.entries;

TargetCodeProfile* TargetCodeProfileTable::findOrCreate(uint64_t block)
{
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
