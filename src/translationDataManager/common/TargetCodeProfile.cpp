/*
 * Keeps one growing array of key and kinds pairs, searched from the front by both merging and
 * lookup, so a key has a single entry and entries stay in the order they first arrived. Appending
 * may move the array, so a pointer taken from entries() must not be kept across a merge.
 */
#include "translationDataManager/common/TargetCodeProfile.h"

#include "utility/pools/PoolErrors.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kBothWindows = 3;
constexpr uint32_t kRepointed = 4;

} // namespace

TargetCodeProfile::~TargetCodeProfile()
{
    free(entries_);
}

bool TargetCodeProfile::merge(uint64_t key, uint32_t kind)
{
    for (uint32_t i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (entry.key != key)
            continue;
        // Merging kind 1 and then 2 gives 3; one more merge turns 3 into 4, even if it only
        // repeats kind 1.
        uint32_t merged = entry.kinds == kRepointed   ? kRepointed
                          : entry.kinds == kBothWindows ? kRepointed
                                                        : entry.kinds | kind;
        bool changed = merged != entry.kinds;
        entry.kinds = merged;
        return changed;
    }
    if (count_ == capacity_) {
        uint32_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
        Entry* larger = static_cast<Entry*>(realloc(entries_, sizeof(Entry) * grown));
        if (larger == nullptr)
            reportPoolExhausted();
        entries_ = larger;
        capacity_ = grown;
    }
    entries_[count_++] = Entry{key, kind};
    return true;
}

uint32_t TargetCodeProfile::kindsOf(uint64_t key) const
{
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i].key == key)
            return entries_[i].kinds;
    return 0;
}
