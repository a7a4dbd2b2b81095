// The settings record each translation starts from.
#include "RunLoopTestSupport.h"

#include <array>

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {

// Fills the global translationSettings record through prepareTranslationSettings and checks how
// switches, partition volatility, consistency mode and precise-exception level shape it.
// Preparation also looks up the block's profile into genController, and it can change some global
// switches, so the result is not confined to the record. The fixtures therefore put switches back
// after each test. PreciseLevelTest builds on the first fixture and adds the precise-exception
// state and the aliasing switches.
class TranslationSettingsTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        block = blockAt(0x08080000);
        // The tests' one partition would count as volatile: only the cases that ask for it do.
        FORCE_PARTITIONS_NEVER_VOLATILE_SW = true;
    }
    // These switches are process-wide, so they go back to fixed values here and a test may change
    // them without cleaning up itself.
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
    // The two flags say whether a group block is being built and whether the block was translated
    // before; thread and block always come from the fixture.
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
    // Zero because SetUp forces partitions never to be volatile; without that the single test
    // partition would count as volatile.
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
    // The LAL switch alone is enough to turn this on; when it is off, the LAS switch decides.
    EXPECT_EQ(LOAD_STORE_ALIASING_LAL ? 1 : LOAD_STORE_ALIASING_LAS,
              s.anyLoadAliasing);
    // The block has no profile entry, so preparation leaves the pair that means no profile.
    EXPECT_EQ(~uint64_t(0), genController.currentBlockProfile[0]);
    EXPECT_EQ(0u, genController.currentBlockProfile[1]);
}

TEST_F(TranslationSettingsTest, VolatilePartitionWithoutGroupBlocksMakesNoGroupCandidates)
{
    // The never-volatile switch from SetUp is still on, so the result of 1 below also shows that
    // forcing volatility takes precedence over it.
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = true;
    SELF_CHECKING_CODE_ALLOWS_GB = false;
    prepare(false, false);
    EXPECT_EQ(1, translationSettings.volatilePartition);
    EXPECT_EQ(0, translationSettings.groupBlock);
    EXPECT_EQ(0, translationSettings.extendedBlock);
    EXPECT_EQ(20u, translationSettings.maxHardcodedComputedSuccessors);
    // The partition is still volatile here; allowing group blocks for self-checking code is enough
    // to make the block a candidate again.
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

// The first three fields are the inputs and the last two the expected record fields. The limit of
// 50 members is the ordinary start value.
struct ConsistencyCase {
    uint32_t mode;
    bool volatilePartition;
    bool retranslation;
    uint8_t memoryConsistent;
    uint32_t maxMembers;
};

TEST_F(TranslationSettingsTest, ModeThreeLimitsAVolatileGroupRetranslationToOneMember)
{
    // The limit drops to 1 only when mode 3, a volatile partition and a retranslation come
    // together; the next two rows each take one of these away and get 50 again. Modes 1 and 0
    // leave memoryConsistent at 0 even for a volatile retranslation.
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
        // With self-checking off the record's own volatilePartition field is 0, so the limit has
        // to follow from the partition itself and not from that field.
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
    // The switch turns on only if at least two threads exist, so the expectation is taken from the
    // thread manager and holds for either count.
    EXPECT_EQ(threadManager->getThreadCount() >= 2, MC_DEFAULT_TO_BASE_SELECTORS);
    // Set by hand so that the last step does not depend on the number of threads: preparing in
    // mode 0 must not clear it.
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
    // The victim entries lie behind all the sets, so this index is the third victim slot. The rest
    // of the table is empty, which leaves this as the only place where the key can be found.
    entries[TargetCodeProfileTable::kSets * TargetCodeProfileTable::kWays + 2] = {key, 0x4242};
    TargetCodeProfileEntry* saved = TargetCodeProfileTable::table;
    TargetCodeProfileTable::table = entries;
    prepare(false, false);
    prepare(false, false);  // the second lookup finds it in a way of its set
    // The shared table pointer goes back before the checks, which read the local array directly.
    TargetCodeProfileTable::table = saved;
    EXPECT_EQ(key, genController.currentBlockProfile[0]);
    EXPECT_EQ(0x4242u, genController.currentBlockProfile[1]);
    bool inAWay = false;
    // The set index times the number of ways gives the first entry of the key's set, and the loop
    // below accepts the key in any way of it.
    TargetCodeProfileEntry* set =
        &entries[TargetCodeProfileTable::setIndexOf(key) * TargetCodeProfileTable::kWays];
    for (uint32_t w = 0; w < TargetCodeProfileTable::kWays; ++w)
        inAWay = inAWay || set[w].key == key;
    EXPECT_TRUE(inAWay);
}

}  // namespace

namespace {

// The record after preparation at a precise level: "-" fields keep their start values.
struct LevelCase {
    bool enabled;
    uint32_t level;
    bool rewritten;   // dead code kept, rectification recorded, divides in their own block
    // Implies the field before it: level 1 rewrites only part of the record, level 63 the whole of
    // what is checked here.
    bool fullyPrecise;
};

// Level 5 leaves the record alone although it lies between 1 and 63, so the level is matched by
// value and not against a threshold. With precise exceptions disabled the level has no effect.
const LevelCase kLevelCases[] = {
    {true, 63, true, true},
    {true, 1, true, false},
    {true, 0, false, false},
    {true, 5, false, false},
    {false, 63, false, false},
    {false, 1, false, false},
};

class PreciseLevelTest : public TranslationSettingsTest {
protected:
    void SetUp() override
    {
        TranslationSettingsTest::SetUp();
        // The positions matter, because TearDown writes the four values back by index.
        saved = {LOAD_STORE_ALIASING, LOAD_STORE_ALIASING_LAL, LOAD_STORE_ALIASING_SAS,
                 PE_CODE_REDUCTION};
    }
    void TearDown() override
    {
        LOAD_STORE_ALIASING = saved[0];
        LOAD_STORE_ALIASING_LAL = saved[1];
        LOAD_STORE_ALIASING_SAS = saved[2];
        PE_CODE_REDUCTION = saved[3];
        preciseExceptionsEnabled = false;
        preciseExceptionLevel = 0;
        setRectificationLevel(0);
        // Preparing at level 1 or 63 flips these two divide switches themselves, so they must be
        // put back even though no test wants to keep them.
        FE_INT_DIVS_IN_OWN_BLOCK = false;
        FE_INT_DIVS_IN_SUBSTITUTES = true;
        TranslationSettingsTest::TearDown();
    }
    // Values of the aliasing and code reduction switches from before the test, in the order SetUp
    // lists them.
    std::array<bool, 4> saved{};
};

TEST_F(PreciseLevelTest, LevelsOneAndSixtyThreeRewriteTheRecordOnlyWhileEnabled)
{
    for (const LevelCase& c : kLevelCases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " level " + std::to_string(c.level));
        preciseExceptionsEnabled = c.enabled;
        preciseExceptionLevel = c.level;
        // The divide switches would otherwise carry over from the previous case: level 1 turns the
        // first on, and the level 0 case after it would then find it on and fail.
        FE_INT_DIVS_IN_OWN_BLOCK = false;
        FE_INT_DIVS_IN_SUBSTITUTES = true;
        // Aliasing starts on and code reduction off, the opposite of what level 63 demands, so a
        // field that matches at that level was really rewritten.
        LOAD_STORE_ALIASING = LOAD_STORE_ALIASING_LAL = LOAD_STORE_ALIASING_SAS = true;
        PE_CODE_REDUCTION = false;
        for (bool forGroupBlock : {false, true}) {
            prepare(forGroupBlock, false);
            const TranslationSettings& s = translationSettings;
            // One expected value serves both groups of fields below. At level 1 it is 0, so the
            // first group must stay 0 and the second 1, even though dead code elimination is
            // already off.
            const uint8_t p = c.fullyPrecise ? 1 : 0;
            EXPECT_EQ(c.rewritten ? 0u : 2u, s.deadCodeEliminationLevel);
            EXPECT_EQ(c.rewritten ? 0u : 1u, s.partialDeadCodeNcb);
            EXPECT_EQ(c.rewritten ? 0u : 1u, s.partialDeadCodeCj);
            EXPECT_EQ(c.rewritten ? 1 : 0, s.recordRectification);
            EXPECT_EQ(c.rewritten, FE_INT_DIVS_IN_OWN_BLOCK);
            EXPECT_EQ(!c.rewritten, FE_INT_DIVS_IN_SUBSTITUTES);
            // Set at 63 only.
            for (uint8_t field : {s.preciseAtomics, s.preciseLevel63Flag, s.preciseGenerationOrder,
                                  s.preciseStateLoads, s.preciseSubstitutes, s.preciseDivide64,
                                  s.preciseStringOps, s.recordRectificationDetail,
                                  s.preciseChainedExits, s.peCodeReduction})
                EXPECT_EQ(p, field);
            // Cleared at 63 only.
            for (uint8_t field : {s.elideRegisterWrites, s.preciseTraversal, s.preciseFrontEnd,
                                  s.relaxedLevelFlag, s.loadStoreAliasing,
                                  s.loadStoreAliasingLal, s.loadStoreAliasingSas})
                EXPECT_EQ(1 - p, field);
            // Aliasing on for loads: any-load aliasing follows the rewritten fields.
            EXPECT_EQ(1 - p, s.anyLoadAliasing);
            // The fault data of the translation: block entries wherever rectification is
            // recorded, every faulting instruction with its registers at 63 only.
            EXPECT_EQ(c.rewritten, rectificationSettings.recordFaultSites);
            EXPECT_EQ(c.fullyPrecise, rectificationSettings.trackRegisterDefinitions);
            EXPECT_EQ(c.fullyPrecise, rectificationSettings.recordLazyDefinitions);
        }
    }
}

// A second thread (reason 8) raises the level to 63 from where it stood: the next translation is
// made with atomic operations that stay precise, and no switch had to change for it.
TEST_F(PreciseLevelTest, SecondThreadMakesTheNextTranslationsAtomicsPrecise)
{
    // Level 1 already rewrites part of the record, so starting from it as well as from 0 shows
    // that atomics stay relaxed until the level reaches 63.
    for (uint32_t before : {0u, 1u}) {
        SCOPED_TRACE("level before " + std::to_string(before));
        preciseExceptionsEnabled = true;
        preciseExceptionLevel = before;
        prepare(false, false);
        EXPECT_EQ(0, translationSettings.preciseAtomics);
        raisePreciseExceptionLevel(8u);
        EXPECT_EQ(63u, preciseExceptionLevel);
        // The record has to be prepared again, since that is the step that carries the raised
        // level into the settings.
        prepare(false, false);
        EXPECT_EQ(1, translationSettings.preciseAtomics);
        EXPECT_EQ(1, translationSettings.preciseChainedExits);
    }
}

} // namespace
