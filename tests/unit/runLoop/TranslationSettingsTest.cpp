// The settings record each translation starts from.
#include "RunLoopTestSupport.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationControlStandIns.h"
#include "subjectMachineStateManager/common/StandIns.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {

class TranslationSettingsTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        block = blockAt(0x08080000);
        // The tests' one partition would count as volatile: only the cases that ask for it do.
        FORCE_PARTITIONS_NEVER_VOLATILE_SW = true;
    }
    void TearDown() override
    {
        FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
        FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
        SELF_CHECKING_CODE_ALLOWS_GB = true;
        VOLATILE_SELF_CHECKING_CODE_SW = true;
        memoryConsistencyMode = 0;
        MC_DEFAULT_TO_BASE_SELECTORS = false;
        RunLoopTest::TearDown();
    }
    void prepare(bool forGroupBlock, bool retranslation)
    {
        // Garbage first: every field must be written.
        memset(&translationSettings, 0xa5, sizeof translationSettings);
        prepareTranslationSettings(nullptr, thread, block, forGroupBlock, retranslation);
    }
    BasicBlock* block = nullptr;
};

TEST_F(TranslationSettingsTest, StartValuesComeFromTheSwitches)
{
    prepare(false, true);
    const TranslationSettings& s = translationSettings;
    EXPECT_EQ(2u, s.deadCodeEliminationLevel);
    EXPECT_EQ(1u, s.partialDeadCodeNcb);
    EXPECT_EQ(1u, s.partialDeadCodeCj);
    EXPECT_EQ(1, s.groupBlock);
    EXPECT_EQ(50u, s.groupBlockMaxMembers);
    EXPECT_EQ(1, s.retranslation);
    EXPECT_EQ(0, s.volatilePartition);
    EXPECT_EQ(0, s.memoryConsistent);
    EXPECT_EQ(1, s.elideRegisterWrites);
    EXPECT_EQ(1, s.preciseTraversal);
    EXPECT_EQ(1, s.preciseFrontEnd);
    EXPECT_EQ(1, s.relaxedLevelFlag);
    EXPECT_EQ(0, s.preciseAtomics);
    EXPECT_EQ(0, s.preciseChainedExits);
    EXPECT_EQ(0, s.preciseLevel63Flag);
    EXPECT_EQ(0, s.recordRectification);
    EXPECT_EQ(LOAD_STORE_ALIASING_LAL ? 1 : LOAD_STORE_ALIASING_LAS,
              s.anyLoadAliasing);
    EXPECT_EQ(~uint64_t(0), genController.currentBlockProfile[0]);
    EXPECT_EQ(0u, genController.currentBlockProfile[1]);
}

TEST_F(TranslationSettingsTest, VolatilePartitionWithoutGroupBlocksMakesNoGroupCandidates)
{
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = true;
    SELF_CHECKING_CODE_ALLOWS_GB = false;
    prepare(false, false);
    EXPECT_EQ(1, translationSettings.volatilePartition);
    EXPECT_EQ(0, translationSettings.groupBlock);
    EXPECT_EQ(0, translationSettings.extendedBlock);
    EXPECT_EQ(20u, translationSettings.maxHardcodedComputedSuccessors);
    SELF_CHECKING_CODE_ALLOWS_GB = true;
    prepare(false, false);
    EXPECT_EQ(1, translationSettings.groupBlock);
    // Without self-checking code a volatile partition translates as any other.
    VOLATILE_SELF_CHECKING_CODE_SW = false;
    SELF_CHECKING_CODE_ALLOWS_GB = false;
    prepare(false, false);
    EXPECT_EQ(0, translationSettings.volatilePartition);
    EXPECT_EQ(1, translationSettings.groupBlock);
}

struct ConsistencyCase {
    uint32_t mode;
    bool volatilePartition;
    bool retranslation;
    uint8_t memoryConsistent;
    uint32_t maxMembers;
};

TEST_F(TranslationSettingsTest, ModeThreeLimitsAVolatileGroupRetranslationToOneMember)
{
    const ConsistencyCase cases[] = {
        {3, true, true, 1, 1}, {3, true, false, 1, 50}, {3, false, true, 1, 50},
        {1, true, true, 0, 50}, {0, true, true, 0, 50},
    };
    for (const ConsistencyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << c.volatilePartition << c.retranslation);
        memoryConsistencyMode = c.mode;
        FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.volatilePartition;
        // The one-member rule holds whatever the self-checking switch says.
        VOLATILE_SELF_CHECKING_CODE_SW = false;
        prepare(true, c.retranslation);
        EXPECT_EQ(c.memoryConsistent, translationSettings.memoryConsistent);
        EXPECT_EQ(c.maxMembers, translationSettings.groupBlockMaxMembers);
    }
}

TEST_F(TranslationSettingsTest, BaseSelectorsBecomeTheDefaultOnceAndStay)
{
    memoryConsistencyMode = 0;
    prepare(false, false);
    EXPECT_FALSE(MC_DEFAULT_TO_BASE_SELECTORS);
    memoryConsistencyMode = 3;
    prepare(true, false);  // not for a group block
    EXPECT_FALSE(MC_DEFAULT_TO_BASE_SELECTORS);
    prepare(false, false);
    EXPECT_EQ(threadManager->getThreadCount() >= 2, MC_DEFAULT_TO_BASE_SELECTORS);
    MC_DEFAULT_TO_BASE_SELECTORS = true;
    memoryConsistencyMode = 0;
    prepare(true, false);
    EXPECT_TRUE(MC_DEFAULT_TO_BASE_SELECTORS);
}

TEST_F(TranslationSettingsTest, ProfileOfTheBlockIsFoundAmongTheVictims)
{
    static TargetCodeProfileEntry entries[TargetCodeProfileTable::kEntries];
    for (TargetCodeProfileEntry& e : entries)
        e = TargetCodeProfileTable::emptyEntry;
    const uint64_t key = reinterpret_cast<uint64_t>(block);
    entries[TargetCodeProfileTable::kSets * TargetCodeProfileTable::kWays + 2] = {key, 0x4242};
    TargetCodeProfileEntry* saved = TargetCodeProfileTable::table;
    TargetCodeProfileTable::table = entries;
    prepare(false, false);
    prepare(false, false);  // the second lookup finds it in a way of its set
    TargetCodeProfileTable::table = saved;
    EXPECT_EQ(key, genController.currentBlockProfile[0]);
    EXPECT_EQ(0x4242u, genController.currentBlockProfile[1]);
    bool inAWay = false;
    TargetCodeProfileEntry* set =
        &entries[TargetCodeProfileTable::setIndexOf(key) * TargetCodeProfileTable::kWays];
    for (uint32_t w = 0; w < TargetCodeProfileTable::kWays; ++w)
        inAWay = inAWay || set[w].key == key;
    EXPECT_TRUE(inAWay);
}

}  // namespace
