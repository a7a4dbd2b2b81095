// The known-fault-site table: a fixed array searched linearly, filled at start-up before any
// subject thread runs and only read afterwards (signal handlers among the readers).
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

namespace {

KnownFaultSite sites[KnownFaultSiteTable::kEntries];

} // namespace

bool KnownFaultSiteTable::add(uint64_t address, uint32_t kind)
{
    if (address == 0)
        return false;
    for (KnownFaultSite& site : sites) {
        if (site.address == address)
            return true;
        if (site.address == 0) {
            site.kind = kind;
            site.address = address;
            return true;
        }
    }
    return false;
}

bool KnownFaultSiteTable::find(uint64_t address, uint32_t* kind)
{
    if (address == 0)
        return false;
    for (const KnownFaultSite& site : sites) {
        if (site.address == address) {
            *kind = site.kind;
            return true;
        }
    }
    return false;
}

const KnownFaultSite* KnownFaultSiteTable::entries()
{
    return sites;
}
