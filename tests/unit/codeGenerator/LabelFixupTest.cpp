// Labels and fix-ups: resolution at block end, trampolines, failure codes, table reset.
#include "BackEndTestSupport.h"

#include <sys/mman.h>

// Resolved forms, assembled at the distances the tests use.
ASSEMBLER_ORACLE(linkBeqCr7Ahead, "bc 12,30,.+0x7ffc");
// One branch per condition in the order of the condition numbers, all on CR field 3 except bdnz,
// which tests the count register.
ASSEMBLER_ORACLE(linkCondTable,
                 "beq 3,.+8\n bne 3,.+8\n bgt 3,.+8\n ble 3,.+8\n blt 3,.+8\n bge 3,.+8\n"
                 " bso 3,.+8\n bns 3,.+8\n bdnz .+8");
// The trampoline overwrites r11 and CTR, so code that branches to a label must not keep live
// values there.
ASSEMBLER_ORACLE(linkTrampolineToLowTarget, "li 11,0x40\n mtctr 11\n bctr");
// An address load always takes five words; what a short address does not need is filled with nops.
ASSEMBLER_ORACLE(linkAddressLoadLow, "li 5,0x100\n nop\n nop\n nop\n nop");
// The lower half is built in r5 and the upper in r10, which is overwritten; rldimi joins them. An
// upper half of 0x1234 fits a single li, so one nop remains.
ASSEMBLER_ORACLE(linkAddressLoadHigh,
                 "lis 5,0x5678\n ori 5,5,0x9ab0\n li 10,0x1234\n rldimi 5,10,32,0\n nop");
// The upper half 0x12345678 needs lis and ori, which uses all five words. The sign extension from
// lis 5,0x9abc does no harm, as rldimi replaces those bits.
ASSEMBLER_ORACLE(linkAddressLoadFull,
                 "lis 5,0x9abc\n ori 5,5,0xdef0\n lis 10,0x1234\n ori 10,10,0x5678\n"
                 " rldimi 5,10,32,0");

namespace {

// Emits branch, address store and address load sites, then compares the words after endBlock. A
// site is written first as a placeholder and recorded as a fix-up; a label gets its address before
// or after that. endBlock walks the fix-ups, patches each site, appends trampolines where a branch
// cannot reach, and empties the table. Nothing is run here, so labels may be bound to addresses
// that hold no code.
class LabelFixupTest : public WordBufferFixture {};

TEST_F(LabelFixupTest, LabelsStartAtOneAfterEveryBlock)
{
    backEnd_.beginBlock(nullptr, true);
    EXPECT_EQ(1, backEnd_.newLabel());
    EXPECT_EQ(2, backEnd_.newLabel());
    backEnd_.endBlock();
    // Numbering restarts at endBlock, so a label kept from an earlier block would name a different
    // one in the next.
    EXPECT_EQ(1, backEnd_.newLabel());
}

TEST_F(LabelFixupTest, ForwardAndBackwardBranchesResolveToTheirLabels)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel back = backEnd_.newLabel(), ahead = backEnd_.newLabel();
    // Address 0 binds the label to the current cursor, here base.
    backEnd_.defineLabel(back, 0);
    backEnd_.plantNop();
    backEnd_.plantBranchToLabel(ahead);    // at base + 4
    backEnd_.plantBranchPlaceholder(back); // at base + 8
    backEnd_.defineLabel(ahead, 0);        // base + 12
    EXPECT_EQ(12, backEnd_.endBlock());
    // From base + 4 to base + 12 is 8; from base + 8 back to base is -8.
    EXPECT_EQ(PpcInstructions::b(8), wordAt(base() + 4));
    EXPECT_EQ(PpcInstructions::b(-8), wordAt(base() + 8));
}

// The second binding is ignored without an error, so the branch goes 16 bytes ahead and not 32.
TEST_F(LabelFixupTest, ALabelBoundTwiceKeepsItsFirstAddress)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.defineLabel(l, base() + 16);
    backEnd_.defineLabel(l, base() + 32);
    backEnd_.plantBranchPlaceholder(l);
    backEnd_.endBlock();
    EXPECT_EQ(PpcInstructions::b(16), wordAt(base()));
}

TEST_F(LabelFixupTest, EveryConditionBecomesItsBranch)
{
    backEnd_.beginBlock(nullptr, true);
    for (uint16_t condition = 0; condition <= kBranchDecrementNotZero; ++condition) {
        Tlabel l = backEnd_.newLabel();
        // The site is the current address, so the fix-up has to be recorded before the condition
        // word is emitted there.
        backEnd_.addConditionalBranchFixup(backEnd_.getCurrentAddress(), l);
        backEnd_.plantConditionWord(condition, 3);
        // The cursor is already one word past the site, so adding 4 makes every distance 8, as in
        // the oracle.
        backEnd_.defineLabel(l, backEnd_.getCurrentAddress() + 4);
    }
    backEnd_.endBlock();
    EXPECT_EQ(ORACLE_WORDS(linkCondTable), emitted());
}

// A conditional branch has a signed 16-bit byte offset, so 0x7FFC is the last instruction it
// reaches forward and 0x8000 is one too far.
TEST_F(LabelFixupTest, ConditionalBranchesReach7FFCDirectlyAnd8000ThroughATrampoline)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel near = backEnd_.newLabel(), far = backEnd_.newLabel();
    backEnd_.addConditionalBranchFixup(base(), near);
    backEnd_.plantConditionWord(kBranchEqual, 7);
    backEnd_.addConditionalBranchFixup(base() + 4, far);
    backEnd_.plantConditionWord(kBranchEqual, 7);
    backEnd_.defineLabel(near, base() + 0x7FFC);
    backEnd_.defineLabel(far, base() + 4 + 0x8000);
    // Moves the block end to base + 64, so the trampoline is 60 bytes from the far site.
    for (int i = 0; i < 14; ++i)
        backEnd_.plantNop();
    TargetAddress blockEnd = backEnd_.getCurrentAddress();
    int32_t length = backEnd_.endBlock();
    EXPECT_EQ(ORACLE_WORDS(linkBeqCr7Ahead)[0], wordAt(base()));
    // The far one goes to a trampoline after the block's last instruction.
    EXPECT_EQ(PpcInstructions::bc(12, 30, int32_t(blockEnd - (base() + 4))), wordAt(base() + 4));
    std::vector<uint32_t> trampoline = emittedSince(blockEnd);
    // Loading a heap address may take more than one word, so only the minimum size and the last
    // two instructions are fixed.
    ASSERT_GE(trampoline.size(), 3u);
    EXPECT_EQ(PpcInstructions::mtctr(Gpr(11)), trampoline[trampoline.size() - 2]);
    EXPECT_EQ(PpcInstructions::bctr(), trampoline.back());
    EXPECT_EQ(int32_t(backEnd_.getCurrentAddress() - base()), length)
        << "trampolines count in the block's length";
    EXPECT_EQ(0u, genControllerRecord_.failureCode);
}

TEST_F(LabelFixupTest, TwoFarFixupsGetTwoTrampolinesInFixupOrder)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel first = backEnd_.newLabel(), second = backEnd_.newLabel();
    backEnd_.defineLabel(first, 0x40);
    backEnd_.defineLabel(second, 0x80);
    backEnd_.addConditionalBranchFixup(base(), second);
    backEnd_.plantConditionWord(kBranchNotEqual, 0);
    backEnd_.addConditionalBranchFixup(base() + 4, first);
    backEnd_.plantConditionWord(kBranchLess, 0);
    backEnd_.endBlock();
    // The block ends at base + 8, where the first trampoline starts, 8 from its site. It is three
    // words long, so the second starts at base + 20, 16 from the site at base + 4.
    std::vector<uint32_t> expected = {PpcInstructions::bc(4, 2, 8), PpcInstructions::bc(12, 0, 16)};
    std::vector<uint32_t> toSecond = ORACLE_WORDS(linkTrampolineToLowTarget);
    // The oracle was assembled for target 0x40; only the li differs for 0x80.
    toSecond[0] = PpcInstructions::li(Gpr(11), 0x80);
    std::vector<uint32_t> toFirst = ORACLE_WORDS(linkTrampolineToLowTarget);
    expected.insert(expected.end(), toSecond.begin(), toSecond.end());
    expected.insert(expected.end(), toFirst.begin(), toFirst.end());
    EXPECT_EQ(expected, emitted());
}

TEST_F(LabelFixupTest, AnUnreachableTrampolineRecordsTheLinkerFailureOnce)
{
    // A 1 MB buffer: the conditional site at its start cannot reach the block end.
    std::vector<uint32_t> big(0x40000, 0);
    TargetAddress start = reinterpret_cast<TargetAddress>(big.data());
    buffer_.init(start, start + big.size() * 4);
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.addConditionalBranchFixup(start, l);
    backEnd_.plantConditionWord(kBranchEqual, 0);
    // The block now ends at start + 0x9004, beyond the 0x7FFC reach of the first site, while the
    // second site is right before it.
    backEnd_.setCurrentAddress(start + 0x9000);
    backEnd_.addConditionalBranchFixup(start + 0x9000, l);
    backEnd_.plantConditionWord(kBranchEqual, 0);
    backEnd_.defineLabel(l, start + 0x20000);
    backEnd_.endBlock();
    EXPECT_EQ(makeFailureCode(132, 1), genControllerRecord_.failureCode);
    EXPECT_EQ(-1, genControllerRecord_.failingMemberIndex);
    // The word is still the placeholder, which for CR field 0 is just the condition number.
    EXPECT_EQ(uint32_t(kBranchEqual), loadBigEndianWord(start)) << "left unresolved";
    EXPECT_EQ(PpcInstructions::bc(12, 2, 4), loadBigEndianWord(start + 0x9000))
        << "linking goes on with the next fix-up";

    // A failure recorded earlier must survive: the second block fails to link in the same way, yet
    // the code stays as preset.
    genControllerRecord_.failureCode = makeFailureCode(2, 2);
    backEnd_.setCurrentAddress(start);
    backEnd_.beginBlock(nullptr, true);
    l = backEnd_.newLabel();
    backEnd_.addConditionalBranchFixup(start, l);
    backEnd_.plantConditionWord(kBranchEqual, 0);
    backEnd_.defineLabel(l, start + 0x20000);
    backEnd_.setCurrentAddress(start + 0x10000);
    backEnd_.endBlock();
    EXPECT_EQ(makeFailureCode(2, 2), genControllerRecord_.failureCode) << "the first code stays";
}

TEST_F(LabelFixupTest, AFarUnconditionalBranchGoesThroughATrampoline)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.defineLabel(l, 0x40); // far below the heap
    backEnd_.plantBranchPlaceholder(l);
    backEnd_.endBlock();
    // The site is the block's only word, so its trampoline follows directly, 4 bytes on.
    std::vector<uint32_t> expected = {PpcInstructions::b(4)};
    std::vector<uint32_t> trampoline = ORACLE_WORDS(linkTrampolineToLowTarget);
    expected.insert(expected.end(), trampoline.begin(), trampoline.end());
    EXPECT_EQ(expected, emitted());
}

TEST_F(LabelFixupTest, AnUnconditionalSiteMoreThan32MBBeforeTheBlockEndFails)
{
    // 33 MB, enough to put the block end 0x2000000 past the site. Anonymous pages take up memory
    // only once touched, so the gap costs little.
    const size_t bytes = 0x2100000;
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, area);
    TargetAddress start = reinterpret_cast<TargetAddress>(area);
    buffer_.init(start, start + bytes);
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.defineLabel(l, 0x40);
    backEnd_.plantBranchPlaceholder(l);
    // One word more than the farthest forward branch of 0x1FFFFFC, so not even a trampoline at the
    // block end can be reached.
    backEnd_.setCurrentAddress(start + 0x2000000);
    backEnd_.endBlock();
    EXPECT_EQ(makeFailureCode(132, 1), genControllerRecord_.failureCode);
    EXPECT_EQ(kNopWord, loadBigEndianWord(start)) << "left unresolved";
    EXPECT_EQ(start + 0x2000000, backEnd_.getCurrentAddress()) << "no trampoline";
    munmap(area, bytes);
}

TEST_F(LabelFixupTest, AddressStoreWritesTheBoundAddressOrZero)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel bound = backEnd_.newLabel(), unbound = backEnd_.newLabel();
    // The site is 8 bytes wide, so two nops hold its place; the address is stored high word first.
    backEnd_.addAddressFixup(base(), bound);
    backEnd_.plantNop();
    backEnd_.plantNop();
    // This label is never defined. Its site becomes zero rather than a failure, and the nops do
    // not remain.
    backEnd_.addAddressFixup(base() + 8, unbound);
    backEnd_.plantNop();
    backEnd_.plantNop();
    backEnd_.defineLabel(bound, 0x123456789ABCDEF0ull);
    backEnd_.endBlock();
    EXPECT_EQ((std::vector<uint32_t>{0x12345678u, 0x9ABCDEF0u, 0, 0}), emitted());
}

// The address is unknown when the load is planted, so the full five words are reserved and later
// code does not have to move.
TEST_F(LabelFixupTest, AddressLoadFillsAsManyOfItsFiveWordsAsTheAddressNeeds)
{
    backEnd_.beginBlock(nullptr, true);
    Tlabel low = backEnd_.newLabel(), high = backEnd_.newLabel(), full = backEnd_.newLabel();
    backEnd_.plantLabelAddressLoad(5, low);
    // Linking has to know which register to load, and the first reserved word is where it is kept
    // until then.
    EXPECT_EQ(5u, wordAt(base())) << "the placeholder holds the register";
    backEnd_.plantLabelAddressLoad(5, high);
    backEnd_.plantLabelAddressLoad(5, full);
    backEnd_.defineLabel(low, 0x100);
    backEnd_.defineLabel(high, 0x123456789AB0ull);
    backEnd_.defineLabel(full, 0x123456789ABCDEF0ull);
    backEnd_.endBlock();
    std::vector<uint32_t> expected = ORACLE_WORDS(linkAddressLoadLow);
    for (const std::vector<uint32_t>& words :
         {ORACLE_WORDS(linkAddressLoadHigh), ORACLE_WORDS(linkAddressLoadFull)})
        expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(expected, emitted()) << "no trampoline or extra word after the sites";
}

// The site needs neither a label nor a fix-up from the caller; until something overwrites it, it
// simply falls through.
TEST_F(LabelFixupTest, AFixedBranchSiteBranchesToTheNextInstruction)
{
    backEnd_.beginBlock(nullptr, true);
    backEnd_.plantFixedBranchSite();
    backEnd_.endBlock();
    EXPECT_EQ(std::vector<uint32_t>{PpcInstructions::b(4)}, emitted());
}

TEST_F(LabelFixupTest, ABufferThatOverflowedIsNotLinkedButTheTableIsEmptied)
{
    // Room for exactly two words, so the third emit turns ok off before endBlock.
    uint32_t two[2];
    TargetAddress start = reinterpret_cast<TargetAddress>(two);
    buffer_.init(start, start + 8);
    backEnd_.beginBlock(nullptr, true);
    Tlabel l = backEnd_.newLabel();
    backEnd_.defineLabel(l, start);
    backEnd_.plantBranchPlaceholder(l);
    backEnd_.plantNop();
    backEnd_.plantNop(); // outside
    backEnd_.endBlock();
    EXPECT_EQ(kNopWord, loadBigEndianWord(start)) << "not linked";
    // The table has to be emptied even when linking is skipped, or the next block would inherit
    // fix-ups for sites that are not its own.
    EXPECT_EQ(0u, backEnd_.labelTable().bindingCount());
    EXPECT_EQ(0u, backEnd_.labelTable().fixupCount());
    EXPECT_EQ(1, backEnd_.newLabel());
}

// Identity is decided by the pointer here: handing over the same record again adds nothing. The
// test does not delete the record, since the table takes it over.
TEST_F(LabelFixupTest, AFixupRecordIsListedOnce)
{
    LabelFixup* record = new LabelFixup{kBranchFixup, 1, base()};
    backEnd_.labelTable().addFixup(record);
    backEnd_.labelTable().addFixup(record);
    EXPECT_EQ(1u, backEnd_.labelTable().fixupCount());
}

// Records kept in the list's nodes and records handed over are walked in the order they came,
// each its own, and both kinds go at the block's end.
TEST_F(LabelFixupTest, HeldAndHandedOverRecordsKeepTheirOrder)
{
    LabelTable& table = backEnd_.labelTable();
    table.addFixup(LabelFixup{kBranchFixup, 1, base()});
    table.addFixup(new LabelFixup{kAddressStoreFixup, 2, base() + 4});
    table.addFixup(LabelFixup{kConditionalBranchFixup, 3, base() + 8});
    table.addFixup(LabelFixup{kBranchFixup, 3, base() + 8}); // a second site of one label
    const LabelFixup expected[] = {{kBranchFixup, 1, base()},
                                   {kAddressStoreFixup, 2, base() + 4},
                                   {kConditionalBranchFixup, 3, base() + 8},
                                   {kBranchFixup, 3, base() + 8}};
    EXPECT_EQ(4u, table.fixupCount());
    uint32_t i = 0;
    // The position of the walk is kept inside the table: firstFixup restarts it and nextFixup
    // moves it on, so two walks cannot be interleaved.
    for (LabelFixup* f = table.firstFixup(); f != nullptr; f = table.nextFixup(), ++i) {
        // Stops before expected[] is read past its end if the list holds too many records; the
        // check after the loop catches too few.
        ASSERT_LT(i, 4u);
        EXPECT_EQ(expected[i].kind, f->kind) << i;
        EXPECT_EQ(expected[i].label, f->label) << i;
        EXPECT_EQ(expected[i].site, f->site) << i;
    }
    EXPECT_EQ(4u, i);
    table.reset();
    EXPECT_EQ(0u, table.fixupCount());
    EXPECT_EQ(nullptr, table.firstFixup());
}

// Labels 1 to 0xFFFF are handed out, and the next request gets 0, which is no valid label, with
// failure (132, 2) recorded. Only the end of the block makes numbers available again.
TEST_F(LabelFixupTest, RunningOutOfLabelsFailsTheBlockInsteadOfReusingOne)
{
    backEnd_.beginBlock(nullptr, true);
    for (uint32_t i = 1; i <= 0xFFFF; ++i)
        ASSERT_EQ(i, backEnd_.newLabel());
    EXPECT_EQ(0u, genControllerRecord_.failureCode);
    EXPECT_EQ(0, backEnd_.newLabel());
    EXPECT_EQ(makeFailureCode(132, 2), genControllerRecord_.failureCode);
    EXPECT_EQ(-1, genControllerRecord_.failingMemberIndex);
    backEnd_.endBlock();
    EXPECT_EQ(1, backEnd_.newLabel());
}

TEST_F(LabelFixupTest, AnUnknownConditionIsFatal)
{
    // The condition numbers end at 8, so 9 is the first unknown one. The whole block is inside the
    // statement, so the test does not settle which call exits.
    EXPECT_EXIT(
        {
            backEnd_.beginBlock(nullptr, true);
            Tlabel l = backEnd_.newLabel();
            backEnd_.addConditionalBranchFixup(base(), l);
            backEnd_.plantConditionWord(9, 0);
            backEnd_.defineLabel(l, 0);
            backEnd_.endBlock();
        },
        ::testing::ExitedWithCode(1), "");
}

// The table's pools recycle records across many blocks.
TEST_F(LabelFixupTest, ManyBlocksReuseThePools)
{
    for (int block = 0; block < 50; ++block) {
        // Without the rewind, 50 blocks of 100 words would need 5000 words and overflow the
        // 4096-word buffer.
        backEnd_.setCurrentAddress(base());
        backEnd_.beginBlock(nullptr, true);
        for (int i = 0; i < 100; ++i) {
            Tlabel l = backEnd_.newLabel();
            backEnd_.plantBranchPlaceholder(l);
            // Bound right behind its own branch, so every site resolves to a distance of 4.
            backEnd_.defineLabel(l, 0);
        }
        backEnd_.endBlock();
        // The hundredth and last site of the block; it is only right if linking got through the
        // whole list.
        ASSERT_EQ(PpcInstructions::b(4), wordAt(base() + 4 * 99));
    }
}

} // namespace
