// Memory-consistency mode 3: each instruction's memory accesses take the form its entry in the
// block's fault profile asks for, so that an access that faulted on a page of another window
// is retranslated into one that reaches the page where it now lives.
#include "X86BlockHarness.h"

#include "subjectMachineStateManager/common/MemoryConsistency.h"

#include <set>

namespace {

using E = ExpressionType;

// The block's memory nodes of a type, each once (the harness keeps loads in order, and a load
// may stand in the list more than once).
size_t distinctNodes(const X86BlockHarness& h, ExpressionType type)
{
    std::set<const void*> seen;
    for (uint32_t i = 0; i < h.ir->loadStores.count; ++i)
        if (h.ir->loadStores.items[i] && h.ir->loadStores.items[i]->expressionType == type)
            seen.insert(h.ir->loadStores.items[i]);
    return seen.size();
}

struct HistoryRow {
    const char* name;
    uint32_t kinds;  // the profile's entry for the second and third instructions
    ExpressionType load, store;
};

// The block: mov eax,[ebx]; mov [ecx],eax; mov edx,[esi]. The first instruction never faulted.
const HistoryRow kRows[] = {
    {"no entry", 0, E::Load, E::Store},
    {"shared window", 1, E::LoadAid, E::StoreAid},
    {"private window", 2, E::Load, E::Store},
    {"both windows", 3, E::LoadAid, E::StoreAid},
    {"re-pointed register", 4, E::LoadAid, E::StoreAid},
};

TEST(X86FaultHistory, EachInstructionTakesTheFormOfItsOwnProfileEntry)
{
    const uint32_t saved = memoryConsistencyMode;
    for (const HistoryRow& row : kRows) {
        SCOPED_TRACE(row.name);
        X86BlockHarness h;
        if (row.kinds != 0) {
            h.services.faultHistory[kCaseStart + 2] = row.kinds;
            h.services.faultHistory[kCaseStart + 4] = row.kinds;
        }
        memoryConsistencyMode = 3;
        h.buildBytes({0x8B, 0x03, 0x89, 0x01, 0x8B, 0x16});
        memoryConsistencyMode = saved;
        const bool sameForm = row.load == E::Load;
        EXPECT_EQ(distinctNodes(h, E::Load), sameForm ? 2u : 1u) << "the first load stays plain";
        EXPECT_EQ(distinctNodes(h, E::LoadAid), sameForm ? 0u : 1u);
        EXPECT_EQ(distinctNodes(h, row.store), 1u);
    }
}

} // namespace
