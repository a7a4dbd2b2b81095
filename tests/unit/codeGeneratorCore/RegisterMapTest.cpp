// Register maps at block boundaries, checkpoints, and the register-definition operations.
#include "CodeGenCoreTestSupport.h"
#include "translationDataManager/common/TranslationFailureCode.h"

// Drives the register manager into a known allocation, applies an operation, then compares the
// words it planted with assembled oracles and checks the state left behind. holderOf maps a field
// to its register and occupantOf maps back; both answer 2046 when there is none. planted() hands
// over the words planted since its last call, so a bare call throws away what the setup produced.
// A field's home lies at four times its number from r12, so field 47 is at 188, while fields 0 to
// 7 are kept in r24 to r31.
ASSEMBLER_ORACLE(fillEipIntoR5, "lwz 5,188(12)");
ASSEMBLER_ORACLE(storeLiveEip, "stw 3,188(12)");
ASSEMBLER_ORACLE(constantInto64BitSlot, "lis 0,0x1234\n ori 0,0,0x5678\n std 0,368(12)");
ASSEMBLER_ORACLE(constantIntoR24, "lis 24,1\n ori 24,24,0x2345");

namespace {

class RegisterMapTest : public RegisterManagerFixture {
protected:
    void SetUp() override
    {
        RegisterManagerFixture::SetUp();
        startGroupBlock();
    }
};

TEST_F(RegisterMapTest, EnteringTheCurrentMapPlantsNothing)
{
    const ARegID t = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().allocateResultRegister(t, kNoRegister, kNoRegister);
    m().allocateTargetRegisterHeavy(47, true, false, kNoRegister, true, kNoRegister);
    m().allocateTargetRegisterHeavy(50, true, true, kNoRegister, true, kNoRegister);
    planted();
    BlockRegisterMap map;
    m().saveRegisterMap(&map);
    // With every field live, a dirty one that lost its register would have to be stored, so an
    // empty result shows that matching slots are left alone.
    uint32_t live[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    m().enterRegisterMap(&map, live, false);
    m().enterRegisterMap(&map, live, true);
    EXPECT_TRUE(planted().empty());
    EXPECT_EQ(47u, m().occupantOf(m().holderOf(47)));
}

TEST_F(RegisterMapTest, AMapSlotForEipDropsACleanTemporaryAndFillsIt)
{
    const ARegID t = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().allocateTargetRegisterHeavy(t, false, false, 5, true, kNoRegister);
    EXPECT_EQ(t, m().occupantOf(5));
    planted();
    BlockRegisterMap map;
    m().saveRegisterMap(&map);
    // Only this slot differs from the current allocation. The temporary in r5 is clean, so it is
    // dropped without a store, and the one word planted is the load of field 47.
    map.occupant[5] = 47;
    map.setDirty(5, false);
    m().enterRegisterMap(&map, nullptr, false);
    EXPECT_EQ(ORACLE_WORDS(fillEipIntoR5), planted());
    EXPECT_EQ(5u, m().holderOf(47));
    EXPECT_EQ(2046u, m().holderOf(t));
}

TEST_F(RegisterMapTest, DirtyFieldsAreStoredOnlyWhenLive)
{
    const TRegID t = m().allocateTargetRegisterHeavy(47, false, true, kNoRegister, true, kNoRegister);
    planted();
    BlockRegisterMap empty;
    empty.clear();
    // One bit per field, 32 to a word. A dirty field that is not live gets no store and keeps its
    // register, which the second call below depends on.
    uint32_t notLive[6] = {0, 0, 0, 0, 0, 0};
    m().enterRegisterMap(&empty, notLive, false);
    EXPECT_TRUE(planted().empty());
    EXPECT_EQ(t, m().holderOf(47));
    // Field 47 is bit 15 of word 1. Now that it is live, it is stored and gives up its register.
    uint32_t live[6] = {0, 1u << (47 - 32), 0, 0, 0, 0};
    m().enterRegisterMap(&empty, live, false);
    EXPECT_EQ(3u, t);
    EXPECT_EQ(ORACLE_WORDS(storeLiveEip), planted());
    EXPECT_EQ(2046u, m().holderOf(47));
}

TEST_F(RegisterMapTest, ConstantsGoThroughR0IntoHomesAndStraightIntoR24)
{
    // Field 92 is in no register, so the constant is built in r0 in two halves and written as 8
    // bytes to 92 * 4 = 368.
    m().storeConstant(92, 0x12345678);
    EXPECT_EQ(ORACLE_WORDS(constantInto64BitSlot), planted());
    // Field 0 lives in r24, so 0x12345 is built there as 1 << 16 | 0x2345. No store follows; the
    // register is marked dirty instead.
    m().storeConstant(0, 0x12345);
    EXPECT_EQ(ORACLE_WORDS(constantIntoR24), planted());
    EXPECT_TRUE(m().isDirty(24));
}

TEST_F(RegisterMapTest, AdoptingAMapTakesOverItsSubjectRegistersWithoutCode)
{
    BlockRegisterMap map;
    map.clear();
    for (TRegID t = 0; t < 64; ++t)
        if (!GenericRegisterManagement::isAllocatable(t))
            map.occupant[t] = 1983;
    // This has to follow the loop above, which would overwrite any of r24 to r31 that is not
    // allocatable.
    for (ARegID i = 0; i < 8; ++i) {
        map.occupant[24 + i] = i;
        map.setDirty(24 + i, true);
    }
    map.occupant[7] = 47;
    map.setDirty(7, true);
    // Indices from 32 up are floating registers, so 40 is f8. Its dirty bit stays unset, and
    // adoption must keep it clean.
    map.occupant[40] = 130;
    map.occupant[9] = 300; // a temporary: not taken over
    m().adoptRegisterMap(&map, false);
    EXPECT_TRUE(planted().empty());
    EXPECT_EQ(7u, m().holderOf(47));
    EXPECT_TRUE(m().isDirty(7));
    EXPECT_EQ(40u, m().holderOf(130));
    EXPECT_FALSE(m().isDirty(40));
    EXPECT_EQ(24u, m().holderOf(0));
    EXPECT_EQ(2046u, m().occupantOf(9));
}

TEST_F(RegisterMapTest, RollbackRestoresTheCheckpointedAllocation)
{
    const ARegID a = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().allocateResultRegister(a, kNoRegister, kNoRegister);
    m().checkpoint();
    BlockRegisterMap before;
    m().saveRegisterMap(&before);
    const ARegID b = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    m().allocateResultRegister(b, kNoRegister, kNoRegister);
    // One value is added and an older one removed after the checkpoint, so the rollback has to
    // undo both kinds of change.
    m().releaseTargetRegister(m().holderOf(a), true);
    m().rollback();
    BlockRegisterMap after;
    m().saveRegisterMap(&after);
    for (TRegID t = 0; t < 64; ++t)
        EXPECT_EQ(before.occupant[t], after.occupant[t]) << t;
    EXPECT_EQ(before.dirtyMask[0], after.dirtyMask[0]);
    EXPECT_EQ(b, m().allocateAbstractRegisterInPool(kFrontEndInteger32)) << "the cursor went back too";
}

TEST_F(RegisterMapTest, RebindingADefinitionTakesOverTheValuesRegister)
{
    const ARegID v = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    const TRegID t = m().allocateResultRegister(v, kNoRegister, kNoRegister);
    planted();
    // The register changes its occupant from v to field 47 without a copy. It stays dirty because
    // the home has not been written, and v is free for reuse, so it must not be read afterwards.
    m().rebindDefinition(47, v);
    EXPECT_TRUE(planted().empty());
    EXPECT_EQ(t, m().holderOf(47));
    EXPECT_TRUE(m().isDirty(t));
    EXPECT_FALSE(m().isInUse(v));
}

TEST_F(RegisterMapTest, AnX87SlotSetFromAnIntegerRegisterGoesHome)
{
    const ARegID v = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
    const TRegID t = m().allocateResultRegister(v, kNoRegister, kNoRegister);
    // The case needs the value in a general register, which means an index below 32.
    ASSERT_LT(t, 32u);
    planted();
    EXPECT_FALSE(m().rebindDefinition(158, v));
    EXPECT_FALSE(planted().empty()) << "stored into its home";
    EXPECT_NE(t, m().holderOf(158));
    EXPECT_NE(158u, m().occupantOf(t));
}

// Every general register pinned by the node being generated: the attempt fails with a code the
// group translation answers with fewer members, and generation goes on to its end.
TEST_F(RegisterMapTest, RunningOutOfPinnedRegistersFailsTheAttempt)
{
    GenControllerRecord record{};
    // The failure is reported through this global, so a local record catches it. The pointer must
    // be put back before the record goes out of scope, hence EXPECT rather than ASSERT below.
    GenControllerRecord* saved = genControllerRecord;
    genControllerRecord = &record;
    // 64 attempts exceed the 32 general registers, so the pool must run out before the loop ends.
    for (int i = 0; i < 64; ++i) {
        const ARegID a = m().allocateAbstractRegisterInPool(kFrontEndInteger32);
        m().allocateResultRegister(a, kNoRegister, kNoRegister);
        if (record.failureCode != 0)
            break;
    }
    EXPECT_EQ(makeFailureCode(kRegisterPoolFailureCategory, kTargetRegistersFailureType),
              record.failureCode);
    genControllerRecord = saved;
}

TEST_F(RegisterMapTest, ReservingEntryRegistersPicksTheFirstFreeAllowedOne)
{
    BlockRegisterMap map;
    map.clear();
    map.occupant[3] = 50;
    // r3 is taken and r4 is passed over, though nothing was put there. The choice is written into
    // the map as dirty, so later calls see it as occupied.
    EXPECT_EQ(5u, m().reserveEntryRegister(&map, 47));
    EXPECT_EQ(47u, map.occupant[5]);
    EXPECT_TRUE(map.isDirty(5));
    // Field 128 gets a floating register, 33 being f1. Field 170 gets none, which is reported as
    // 2046.
    EXPECT_EQ(33u, m().reserveEntryRegister(&map, 128));
    EXPECT_EQ(2046u, m().reserveEntryRegister(&map, 170));
}

} // namespace

namespace {

ASSEMBLER_ORACLE(flushEip, "stw 3,188(12)");
ASSEMBLER_ORACLE(refillLoopHead, "ld 5,736(12)\n lwz 6,188(12)");

class RegisterFlushTest : public RegisterManagerFixture {};

TEST_F(RegisterFlushTest, FlushingWritesDirtyFieldsHomeAndKeepsTheX86Registers)
{
    startGroupBlock();
    // The third argument decides whether the field starts out dirty: 47 does and needs a store, 50
    // does not.
    m().allocateTargetRegisterHeavy(47, false, true, kNoRegister, true, kNoRegister);
    m().allocateTargetRegisterHeavy(50, true, false, kNoRegister, true, kNoRegister);
    planted();
    m().flushSubjectRegisters();
    EXPECT_EQ(ORACLE_WORDS(flushEip), planted()) << "the clean field goes without a store";
    EXPECT_EQ(2046u, m().holderOf(47));
    EXPECT_EQ(2046u, m().holderOf(50));
    for (ARegID i = 0; i < 8; ++i)
        EXPECT_EQ(24 + i, m().holderOf(i));
}

TEST_F(RegisterFlushTest, TheLoopHeadMapIsRefilledIntoItsRegisters)
{
    startGroupBlock();
    // Temporaries are numbered two apart and have 8-byte homes, so u, number 184, is reloaded with
    // ld from 184 * 4 = 736.
    const ARegID t = m().allocateAbstractRegisterInPool(kFrontEndInteger32); // 182
    const ARegID u = m().allocateAbstractRegisterInPool(kFrontEndInteger32); // 184
    BlockRegisterMap loopHead;
    loopHead.clear();
    loopHead.occupant[5] = u;
    loopHead.occupant[6] = 47;
    loopHead.occupant[7] = 400; // given up since: nothing to refill
    loopHead.setDirty(5, true);
    // refillLoopHeadMap takes no argument and finds the map through this pointer, so it has to be
    // set first.
    groupBlockCodeState.loopHeadMap = &loopHead;
    m().refillLoopHeadMap();
    EXPECT_EQ(ORACLE_WORDS(refillLoopHead), planted());
    EXPECT_EQ(5u, m().holderOf(u));
    // The dirty bit comes from the map, even though the value was just loaded from its home.
    EXPECT_TRUE(m().isDirty(5));
    EXPECT_EQ(6u, m().holderOf(47));
    EXPECT_EQ(2046u, m().holderOf(t));
    EXPECT_EQ(2046u, m().occupantOf(7));
}

} // namespace
