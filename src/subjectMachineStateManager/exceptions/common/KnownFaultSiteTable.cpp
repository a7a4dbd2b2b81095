// The known-fault-site table: a fixed array filled in order at start-up before any subject
// thread runs and only read afterwards (signal handlers among the readers), with an open
// addressing index over it. Start-up enters a few hundred sites: a linear search per entry
// cost more than the rest of the table's work together.
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

namespace {

constexpr uint32_t kIndexBits = 9;
constexpr uint32_t kIndexSize = 1u << kIndexBits;
static_assert(kIndexSize >= 2 * KnownFaultSiteTable::kEntries, "the index stays half empty");

KnownFaultSite sites[KnownFaultSiteTable::kEntries];
// Entry number + 1 of the site whose address probes to each slot; 0 for none.
uint16_t index[kIndexSize];
uint32_t used = 0;

uint32_t slotOf(uint64_t address)
{
    return uint32_t((address * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
}

// The slot that holds `address`, or the empty slot where it would go.
uint32_t probe(uint64_t address)
{
    uint32_t slot = slotOf(address);
    for (;;) {
        const uint16_t entry = __atomic_load_n(&index[slot], __ATOMIC_ACQUIRE);
        if (entry == 0 || sites[entry - 1].address == address)
            return slot;
        slot = (slot + 1) & (kIndexSize - 1);
    }
}

} // namespace

bool KnownFaultSiteTable::add(uint64_t address, uint32_t kind)
{
    if (address == 0)
        return false;
    const uint32_t slot = probe(address);
    if (index[slot] != 0)
        return true;
    if (used == kEntries)
        return false;
    sites[used].kind = kind;
    sites[used].address = address;
    ++used;
    // The entry is complete before a reader can reach it.
    __atomic_store_n(&index[slot], uint16_t(used), __ATOMIC_RELEASE);
    return true;
}

bool KnownFaultSiteTable::find(uint64_t address, uint32_t* kind)
{
    if (address == 0)
        return false;
    const uint16_t entry = __atomic_load_n(&index[probe(address)], __ATOMIC_ACQUIRE);
    if (entry == 0)
        return false;
    *kind = sites[entry - 1].kind;
    return true;
}

const KnownFaultSite* KnownFaultSiteTable::entries()
{
    return sites;
}
