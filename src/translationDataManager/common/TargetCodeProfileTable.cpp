// The profile table, made before main and never freed.
#include "translationDataManager/common/TargetCodeProfileTable.h"

#include "utility/pools/PoolErrors.h"

#include <stdlib.h>

TargetCodeProfileEntry TargetCodeProfileTable::emptyEntry;
TargetCodeProfileEntry* TargetCodeProfileTable::table;

namespace {

struct ProfileTableInitialiser {
    ProfileTableInitialiser()
    {
        TargetCodeProfileTable::emptyEntry = TargetCodeProfileEntry{~0ull, 0};
        TargetCodeProfileEntry* entries = static_cast<TargetCodeProfileEntry*>(
            malloc(sizeof(TargetCodeProfileEntry) * TargetCodeProfileTable::kEntries));
        if (entries == nullptr) {
            reportPoolExhausted();
        }
        for (uint32_t i = 0; i < TargetCodeProfileTable::kEntries; ++i) {
            entries[i] = TargetCodeProfileTable::emptyEntry;
        }
        TargetCodeProfileTable::table = entries;
    }
};

ProfileTableInitialiser profileTableInitialiser;

}  // namespace
