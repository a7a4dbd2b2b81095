// Register management: numbering, allocation on the Lite and Heavy paths, victims, spills and
// fills, specific registers, and the abstract-register pools with their bounds.
#include "CodeGenCoreTestSupport.h"

#include <memory>

ASSEMBLER_ORACLE(spillOldestTemporary, "std 3,728(12)");
ASSEMBLER_ORACLE(fillSlot47, "lwz 3,188(12)");
ASSEMBLER_ORACLE(spillSlot47, "stw 3,188(12)");
ASSEMBLER_ORACLE(fillSlot92, "ld 5,368(12)");
ASSEMBLER_ORACLE(spillSlot92, "std 5,368(12)");
ASSEMBLER_ORACLE(floatTempRoundTrip, "lfd 1,728(12)\n stfd 1,728(12)");
ASSEMBLER_ORACLE(moveIntoWanted, "std 5,736(12)\n mr 5,3");
ASSEMBLER_ORACLE(moveEaxFromTemp, "mr 24,3");

namespace {

typedef GenericRegisterManagement G;
class RegisterManagementTest : public RegisterManagerFixture {};

TEST_F(RegisterManagementTest, SubjectRegistersAreBoundToTheirHomesAndHomesNumberedFrom64)
{
    for (ARegID i = 0; i < 8; ++i) {
        EXPECT_EQ(i, m().getAbstractRegister(24 + i));
        EXPECT_TRUE(m().isDirty(24 + i));
    }
    EXPECT_EQ(6u, m().getAbstractRegister(70)); // the memory home of ESI
    EXPECT_EQ(2046u, m().getAbstractRegister(3));
    EXPECT_EQ(1983u, m().getAbstractRegister(12));
    EXPECT_EQ(kIntegerScratchCount, m().freeIntegerCount());
    EXPECT_EQ(31u, m().freeFloatingCount());
    EXPECT_EQ(3u, G::getTargetRegisterClass(70));
    EXPECT_EQ(4u, G::getTargetRegisterClass(2046));
}

TEST_F(RegisterManagementTest, TemporariesGoToR3ThenR5OnBothPaths)
{
    startGroupBlock();
    EXPECT_EQ(3u, m().allocateAbstractRegister(kFrontEndInteger32));
    EXPECT_EQ(5u, m().allocateAbstractRegister(kFrontEndInteger32));
    EXPECT_EQ(33u, m().allocateAbstractRegister(kFrontEndX87));

    m().reset();
    m().bindSubjectHomes();
    groupBlockCodeState.inProgress = 0;
    const ARegID a = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    const ARegID b = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    const ARegID c = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_EQ((std::vector<ARegID>{182, 184, 186}), (std::vector<ARegID>{a, b, c}));
    EXPECT_EQ(3u, m().allocateResultRegisterLite(a));
    EXPECT_EQ(5u, m().allocateResultRegisterLite(b));
    EXPECT_EQ(6u, m().allocateResultRegisterLite(c));
    EXPECT_TRUE(planted().empty());
}

TEST_F(RegisterManagementTest, AValueAlreadyInARegisterStaysAndAWriteMakesItDirty)
{
    const ARegID a = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    const TRegID t = m().allocateTargetRegisterLite(a, false, false, kNoRegister, true, kNoRegister);
    EXPECT_FALSE(m().isDirty(t));
    const uint32_t stamp = m().stampOf(t);
    EXPECT_EQ(t, m().allocateTargetRegisterLite(a, true, false, kNoRegister, true, kNoRegister));
    EXPECT_GT(m().stampOf(t), stamp);
    EXPECT_FALSE(m().isDirty(t));
    EXPECT_EQ(t, m().allocateTargetRegisterLite(a, true, true, kNoRegister, true, kNoRegister));
    EXPECT_TRUE(m().isDirty(t));
    EXPECT_TRUE(planted().empty());
}

TEST_F(RegisterManagementTest, InABasicBlockAWantedRegisterIsIgnored)
{
    const ARegID a = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_EQ(3u, m().allocateTargetRegisterHeavy(a, false, true, 17, true, kNoRegister));
}

TEST_F(RegisterManagementTest, WithEveryScratchRegisterTakenTheLeastRecentlyUsedIsSpilled)
{
    std::vector<ARegID> temps;
    for (int i = 0; i < int(kIntegerScratchCount); ++i) {
        temps.push_back(m().allocateAbstractRegisterLite(kFrontEndInteger32));
        m().allocateResultRegisterLite(temps.back());
        m().clearPinned(); // each as the result of a node of its own
    }
    EXPECT_EQ(0u, m().freeIntegerCount());
    EXPECT_TRUE(planted().empty());
    const ARegID next = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_EQ(3u, m().allocateResultRegisterLite(next)); // r3 holds the oldest (dirty) value
    EXPECT_EQ(ORACLE_WORDS(spillOldestTemporary), planted());
    EXPECT_EQ(2046u, m().holderOf(temps[0]));
    // Touching r5's value makes r6 the least recently used.
    m().allocateTargetRegisterLite(temps[1], true, false, kNoRegister, true, kNoRegister);
    m().clearPinned();
    const ARegID another = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_EQ(6u, m().allocateResultRegisterLite(another));
}

// One node holding every scratch register cannot have one taken from under it: its code would
// name a register that no longer holds its value. The attempt fails instead (the block is tried
// again with fewer instructions) and generation runs on to its end inside the tables.
TEST_F(RegisterManagementTest, ARegisterPinnedForTheCurrentNodeIsNeverTheVictim)
{
    for (int i = 0; i < int(kIntegerScratchCount); ++i)
        m().allocateResultRegisterLite(m().allocateAbstractRegisterLite(kFrontEndInteger32));
    const ARegID fifteenth = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_EQ(0u, genControllerRecord->failureCode);
    EXPECT_LT(m().allocateResultRegisterLite(fifteenth), 24u);
    EXPECT_EQ(makeFailureCode(kRegisterPoolFailureCategory, kTargetRegistersFailureType),
              genControllerRecord->failureCode);
    genControllerRecord->failureCode = 0;
    m().clearPinned();
    const ARegID sixteenth = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    EXPECT_LT(m().allocateResultRegisterLite(sixteenth), 24u);
    EXPECT_EQ(0u, genControllerRecord->failureCode);
}

TEST_F(RegisterManagementTest, CleanVictimsAndAliasedVictimsAreNotStored)
{
    std::vector<ARegID> temps;
    for (int i = 0; i < int(kIntegerScratchCount); ++i) {
        temps.push_back(m().allocateAbstractRegisterLite(kFrontEndInteger32));
        m().allocateTargetRegisterLite(temps.back(), false, false, kNoRegister, true, kNoRegister);
    }
    m().clearPinned();
    m().allocateResultRegisterLite(m().allocateAbstractRegisterLite(kFrontEndInteger32));
    EXPECT_TRUE(planted().empty()) << "a clean victim goes without a store";

    m().reset();
    m().bindSubjectHomes();
    startGroupBlock();
    const ARegID copy = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().recordRegisterCopy(47, copy);
    m().allocateResultRegister(copy, kNoRegister, kNoRegister);
    EXPECT_TRUE(m().isDirty(m().holderOf(copy)));
    m().releaseTargetRegister(m().holderOf(copy), true);
    EXPECT_TRUE(planted().empty()) << "its value is already in ESI's home";
}

TEST_F(RegisterManagementTest, FillsAndSpillsUseTheWidthOfTheHome)
{
    EXPECT_EQ(3u, m().allocateTargetRegisterLite(47, true, true, kNoRegister, true, kNoRegister));
    EXPECT_EQ(ORACLE_WORDS(fillSlot47), planted());
    m().releaseTargetRegister(3, true);
    EXPECT_EQ(ORACLE_WORDS(spillSlot47), planted());
    EXPECT_EQ(3u, m().allocateTargetRegisterLite(47, false, false, kNoRegister, true, kNoRegister));
    m().allocateTargetRegisterLite(92, true, true, kNoRegister, true, kNoRegister); // MMX: 64 bits
    EXPECT_EQ(ORACLE_WORDS(fillSlot92), planted());
    m().releaseTargetRegister(5, true);
    EXPECT_EQ(ORACLE_WORDS(spillSlot92), planted());

    const ARegID f = m().allocateAbstractRegisterLite(kFrontEndX87);
    EXPECT_EQ(33u, m().allocateTargetRegisterLite(f, true, true, kNoRegister, true, kNoRegister));
    m().releaseTargetRegister(33, true);
    EXPECT_EQ(ORACLE_WORDS(floatTempRoundTrip), planted());
}

TEST_F(RegisterManagementTest, AnUnclassedAbstractRegisterHasNoTargetRegister)
{
    EXPECT_EXIT(m().allocateTargetRegisterLite(300, false, false, kNoRegister, true, kNoRegister),
                ::testing::ExitedWithCode(1), "No Target Register was available.");
    startGroupBlock();
    EXPECT_EXIT(m().allocateTargetRegisterHeavy(300, false, false, kNoRegister, true, kNoRegister),
                ::testing::ExitedWithCode(1), "No Target Register was available.");
}

TEST_F(RegisterManagementTest, TheLitePoolStopsAtTheTableWithAFailureCode)
{
    ARegID a = 0;
    for (int i = 0; i < 900; ++i) {
        a = m().allocateAbstractRegisterLite(kFrontEndInteger32);
        m().releaseAbstractRegister(a);
    }
    EXPECT_EQ(1980u, a);
    EXPECT_EQ(0u, genControllerRecord->failureCode);
    EXPECT_EQ(182u, m().allocateAbstractRegisterLite(kFrontEndInteger32));
    EXPECT_EQ(makeFailureCode(2, 2), genControllerRecord->failureCode);
    EXPECT_EQ(1982u, m().poolSize());
    EXPECT_EQ(182u, m().liteCursor());
}

TEST_F(RegisterManagementTest, TheGroupBlockPoolStopsAtTheTableAndFailsTheGroupBlock)
{
    startGroupBlock();
    ARegID last = 0;
    for (int i = 0; i < 900; ++i)
        last = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    EXPECT_EQ(1980u, last);
    EXPECT_EQ(0u, genControllerRecord->failureCode);
    const ARegID overflow = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    EXPECT_LT(overflow, kAbstractRegisterTableSize);
    EXPECT_EQ(makeFailureCode(kRegisterPoolFailureCategory, kRegisterPoolFailureType), genControllerRecord->failureCode);
    EXPECT_EQ(-1, genControllerRecord->failingMemberIndex);
    EXPECT_EQ(1982u, m().poolSize());
    // Generation can go on (the attempt is thrown away) without leaving the tables.
    EXPECT_LT(m().allocateResultRegister(overflow, kNoRegister, kNoRegister), 24u);
    EXPECT_LT(m().allocateAbstractRegisterInPool(kFrontEndX87), kAbstractRegisterTableSize);
    // Released ids are reused before the pool grows.
    m().releaseAbstractRegister(500);
    genControllerRecord->failureCode = 0;
    EXPECT_EQ(500u, m().allocateAbstractRegisterInPool(kFrontEndInteger32));
    EXPECT_EQ(0u, genControllerRecord->failureCode);
}

// A reset restores only the ids a translation touched: whatever the last one did (a pool grown
// and rolled back to a smaller checkpoint, high ids bound to registers and memory homes, copies
// recorded), every id reads afterwards as in a manager that never translated.
TEST_F(RegisterManagementTest, AResetLeavesEveryIdAsANewManagerHasIt)
{
    std::unique_ptr<G> fresh(new G(&backEnd_));
    const auto expectAsFresh = [&](const char* after) {
        for (ARegID a = 0; a < kAbstractRegisterTableSize; ++a) {
            ASSERT_EQ(fresh->isInUse(a), m().isInUse(a)) << after << ", id " << a;
            ASSERT_EQ(fresh->holderOf(a), m().holderOf(a)) << after << ", id " << a;
            ASSERT_EQ(fresh->classOf(a), m().classOf(a)) << after << ", id " << a;
            ASSERT_EQ(fresh->aliasOf(a), m().aliasOf(a)) << after << ", id " << a;
        }
        EXPECT_EQ(fresh->poolSize(), m().poolSize()) << after;
    };
    struct Case {
        const char* name;
        bool group;
        bool rollBack;
    };
    const Case cases[] = {
        {"a basic block", false, false},
        {"a group block", true, false},
        {"a group block rolled back to its checkpoint", true, true},
    };
    for (const Case& c : cases) {
        if (c.group)
            startGroupBlock();
        m().checkpoint();
        ARegID last = 0;
        for (int i = 0; i < 400; ++i) {
            last = c.group ? m().allocateAbstractRegisterInPool(kFrontEndInteger32)
                           : m().allocateAbstractRegisterLite(kFrontEndInteger32);
            if (i % 50 == 0) {
                m().allocateResultRegister(last, kNoRegister, kNoRegister);
                m().recordRegisterCopy(8 + ARegID(i / 50), last);
                m().clearPinned();
            }
        }
        ASSERT_GT(last, 900u) << c.name;
        m().bindTargetRegister(last, 64 + last, false, false, false, 0); // a memory home
        if (c.rollBack)
            m().rollback();
        m().reset();
        expectAsFresh(c.name);
        groupBlockCodeState = GroupBlockCodeState();
    }
    // A checkpoint of a grown pool, taken back after a reset, writes its ids again.
    startGroupBlock();
    for (int i = 0; i < 400; ++i)
        m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().checkpoint();
    m().reset();
    m().rollback();
    EXPECT_GT(m().poolSize(), 900u);
    m().reset();
    expectAsFresh("a checkpoint rolled back after a reset");
}

// A reset forgets every copy of the translation before, however many were recorded: no id
// keeps an alias, and no register still names an id as its copy, so forgetting that register
// later leaves a new copy of the id alone.
TEST_F(RegisterManagementTest, AResetForgetsEveryRecordedCopy)
{
    const ARegID laterHome = 150;
    for (uint32_t copies : {1u, 31u, 32u, 33u, 40u, 120u}) {
        m().reset();
        for (uint32_t i = 0; i < copies; ++i)
            m().recordRegisterCopy(8 + i, kFirstTemporary + 10 + i);
        m().reset();
        for (uint32_t i = 0; i < copies; ++i)
            ASSERT_EQ(m().aliasOf(kFirstTemporary + 10 + i), kNoRegister) << copies << ", " << i;
        for (uint32_t i = 0; i < copies; ++i) {
            m().recordRegisterCopy(laterHome, kFirstTemporary + 10 + i);
            m().forgetRegisterCopy(8 + i);
            ASSERT_EQ(m().aliasOf(kFirstTemporary + 10 + i), laterHome) << copies << ", " << i;
        }
    }
    m().reset();
}

TEST_F(RegisterManagementTest, ASpecificRequestMovesTheValueAndSpillsTheFormerOccupant)
{
    startGroupBlock();
    const ARegID a = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    const ARegID b = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    EXPECT_EQ(3u, m().allocateResultRegister(a, kNoRegister, kNoRegister));
    EXPECT_EQ(5u, m().allocateResultRegister(b, kNoRegister, kNoRegister));
    planted();
    // Without fill the old rule moved nothing and left r5 holding b: the value must still arrive.
    EXPECT_EQ(5u, m().allocateSpecificTargetRegister(a, false, false, 5, true));
    EXPECT_EQ(ORACLE_WORDS(moveIntoWanted), planted());
    EXPECT_EQ(5u, m().holderOf(a));
    EXPECT_EQ(a, m().occupantOf(5));
    EXPECT_TRUE(m().isDirty(5));
    EXPECT_EQ(2046u, m().occupantOf(3));
    EXPECT_EQ(2046u, m().holderOf(b));
    EXPECT_TRUE(m().isPinned(5));
}

TEST_F(RegisterManagementTest, AReservedOrForeignHomeRegisterIsACallerError)
{
    startGroupBlock();
    const ARegID a = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    for (TRegID reserved : {0u, 1u, 2u, 4u, 10u, 11u, 12u, 13u, 22u, 23u, 32u}) {
        EXPECT_EXIT(m().allocateSpecificTargetRegister(a, true, false, reserved, true),
                    ::testing::ExitedWithCode(1), "Reached an invalid code path.")
            << reserved;
    }
    EXPECT_EXIT(m().allocateSpecificTargetRegister(a, true, false, 24, true), ::testing::ExitedWithCode(1),
                "Reached an invalid code path.");
    EXPECT_EQ(24u, m().allocateSpecificTargetRegister(0, true, false, 24, true));
    EXPECT_TRUE(planted().empty());
}

TEST_F(RegisterManagementTest, AssigningToEaxMovesIntoR24UnlessTheValueIsThere)
{
    m().storeAssignedValueLite(0, 0);
    EXPECT_TRUE(planted().empty());
    const ARegID t = m().allocateAbstractRegisterLite(kFrontEndInteger32);
    m().allocateResultRegisterLite(t);
    m().storeAssignedValueLite(0, t);
    EXPECT_EQ(ORACLE_WORDS(moveEaxFromTemp), planted());
    // Other subject registers get the value in their home: a temporary's register is 64 bits,
    // but slot 47 is a 32-bit field.
    m().storeAssignedValueLite(47, t);
    EXPECT_EQ(ORACLE_WORDS(spillSlot47), planted());
}

// The oldest value is subject register 47; thirteen temporaries fill the rest of the integer
// scratch bank. Inside a group block a reserved subject register is never the victim; the
// basic-block path has no such exclusion. The furthest-use choice skips it as well.
TEST_F(RegisterManagementTest, AReservedSubjectRegisterIsNoVictimInsideAGroupBlock)
{
    struct Row {
        bool groupBlock;
        bool reserve47;
        const char* policy;
        bool spills47;
    } rows[] = {
        {true, false, "0", true}, {true, true, "0", false}, {true, true, "1", false},
        {false, true, "0", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "group block " << row.groupBlock << ", reserved "
                                          << row.reserve47 << ", policy " << row.policy);
        m().reset();
        m().bindSubjectHomes();
        groupBlockCodeState = GroupBlockCodeState();
        groupBlockCodeState.inProgress = row.groupBlock ? 1 : 0;
        if (row.reserve47) {
            groupBlockCodeState.reserved[0] = 47;
            groupBlockCodeState.reservedCount = 1;
        }
        ASSERT_EQ(1, setSwitchInGroup(&codeGeneratorSwitchGroup, "SPILL_POLICY", row.policy,
                                      CONFIG_SOURCE_PROGRAM));
        const TRegID home47 = m().allocateTargetRegisterHeavy(47, false, false, kNoRegister, true, kNoRegister);
        ASSERT_LT(home47, 24u);
        std::vector<ARegID> temps;
        for (int i = 0; i < int(kIntegerScratchCount) - 1; ++i) {
            temps.push_back(m().allocateAbstractRegisterInPool(kFrontEndInteger32));
            m().allocateResultRegister(temps.back(), kNoRegister, kNoRegister);
        }
        m().clearPinned();
        ASSERT_EQ(0u, m().freeIntegerCount());
        const ARegID fresh = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
        m().allocateResultRegister(fresh, kNoRegister, kNoRegister);
        EXPECT_EQ(row.spills47 ? kNoRegister : home47, m().holderOf(47));
        planted();
        SPILL_POLICY = 0;
    }
}

// Adopting a map touches the stamps of reserved subject registers only when asked to: the touch
// takes one more tick of the stamp counter, which starts again at every adoption.
TEST_F(RegisterManagementTest, AdoptingAMapTouchesOnlyReservedRegistersWhenAsked)
{
    startGroupBlock();
    groupBlockCodeState.reserved[0] = 47;
    groupBlockCodeState.reservedCount = 1;
    BlockRegisterMap map;
    map.clear();
    map.occupant[7] = 47;
    map.occupant[8] = 46;
    for (bool consultReserved : {false, true}) {
        m().adoptRegisterMap(&map, consultReserved);
        ASSERT_EQ(7u, m().holderOf(47));
        ASSERT_EQ(8u, m().holderOf(46));
        EXPECT_EQ(consultReserved ? 2u : 1u, m().stampOf(7)) << consultReserved;
        EXPECT_EQ(m().stampOf(7) + 1, m().stampOf(8)) << "46 is not reserved";
    }
    EXPECT_TRUE(planted().empty());
}

} // namespace
