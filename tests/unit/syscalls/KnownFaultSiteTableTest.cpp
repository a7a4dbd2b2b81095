// The known-fault-site table: first kind kept, address 0 refused, and a full table says so.
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

// In a child process: the table is process-wide, and filling it must not reach other tests.
int fillTheTable()
{
    size_t free = 0;
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries; ++i)
        free += KnownFaultSiteTable::entries()[i].address == 0;
    const uint64_t base = 0x7f0000000000u;
    if (KnownFaultSiteTable::add(0, 1))
        return 10;
    for (size_t i = 0; i < free; ++i) {
        if (!KnownFaultSiteTable::add(base + 4 * i, 1 + i % 9))
            return 11;
    }
    if (KnownFaultSiteTable::add(base - 4, 1))
        return 12;  // full
    if (!KnownFaultSiteTable::add(base, 7))
        return 13;  // already entered: accepted, first kind kept
    uint32_t kind = 0;
    if (!KnownFaultSiteTable::find(base, &kind) || kind != 1)
        return 14;
    if (!KnownFaultSiteTable::find(base + 4 * (free - 1), &kind) || kind != 1 + (free - 1) % 9)
        return 15;
    if (KnownFaultSiteTable::find(base - 4, &kind) || KnownFaultSiteTable::find(0, &kind))
        return 16;
    return 0;
}

TEST(KnownFaultSiteTable, FillsUpToItsSizeAndKeepsTheFirstKind)
{
    EXPECT_EXIT(exit(fillTheTable()), ::testing::ExitedWithCode(0), "");
}

} // namespace
