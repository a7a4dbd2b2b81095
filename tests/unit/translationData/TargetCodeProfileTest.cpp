// Access profiles of translated blocks and the table that finds them.
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"

#include <gtest/gtest.h>

namespace {

TEST(TargetCodeProfileTest, MergesKindsOfOneInstruction)
{
    struct Case {
        uint32_t first;
        uint32_t second;
        uint32_t merged;
        bool changed;
    } cases[] = {
        {1, 2, 3, true}, {2, 1, 3, true}, {1, 1, 1, false}, {3, 1, 4, true},
        {3, 4, 4, true}, {4, 1, 4, false}, {4, 4, 4, false}, {2, 4, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        TargetCodeProfile profile;
        EXPECT_TRUE(profile.merge(0x40, c.first));
        EXPECT_EQ(profile.merge(0x40, c.second), c.changed);
        EXPECT_EQ(profile.kindsOf(0x40), c.merged);
        EXPECT_EQ(profile.count(), 1u);
    }
}

TEST(TargetCodeProfileTest, AppendsEachNewInstruction)
{
    TargetCodeProfile profile;
    for (uint64_t key = 0; key < 20; ++key)
        EXPECT_TRUE(profile.merge(key * 8, 1 + key % 2));
    EXPECT_EQ(profile.count(), 20u);
    EXPECT_EQ(profile.kindsOf(13 * 8), 2u);
    EXPECT_EQ(profile.kindsOf(7), 0u);
}

// Blocks of one set: addresses 32 * 8192 bytes apart share (address >> 5) & 0x1fff.
uint64_t blockOfSet(uint32_t set, uint32_t n)
{
    return 0x7000000000ull + uint64_t(set) * 32 + uint64_t(n) * 32 * TargetCodeProfileTable::kSets;
}

TEST(TargetCodeProfileTableTest, FillsEmptyWaysThenEvictsIntoTheVictimsAndFindsThemAgain)
{
    const uint32_t set = 77;
    TargetCodeProfile* profiles[6];
    for (uint32_t n = 0; n < 4; ++n) {
        profiles[n] = TargetCodeProfileTable::findOrCreate(blockOfSet(set, n));
        EXPECT_EQ(TargetCodeProfileTable::table[set * 4 + n].key, blockOfSet(set, n));
    }
    // A fifth block: a pseudo-random way's entry moves to the victim entry of that number.
    TargetCodeProfileEntry* victims = &TargetCodeProfileTable::table[TargetCodeProfileTable::kSets * 4];
    profiles[4] = TargetCodeProfileTable::findOrCreate(blockOfSet(set, 4));
    int inVictims = 0;
    for (uint32_t v = 0; v < 4; ++v)
        for (uint32_t n = 0; n < 4; ++n)
            if (victims[v].key == blockOfSet(set, n)) {
                ++inVictims;
                EXPECT_EQ(TargetCodeProfileTable::table[set * 4 + v].key, blockOfSet(set, 4));
            }
    EXPECT_EQ(inVictims, 1);
    // Every block still finds its own profile, the evicted one through the victims.
    for (uint32_t n = 0; n < 5; ++n)
        EXPECT_EQ(TargetCodeProfileTable::findOrCreate(blockOfSet(set, n)), profiles[n]) << n;
}

} // namespace
