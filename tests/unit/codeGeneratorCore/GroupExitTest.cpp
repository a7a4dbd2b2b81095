// Exits of a group member, run under qemu: an exit to a member lands at its label, an exit to a
// block outside the group leaves through the block, and a computed exit compares the target with
// its member successors, hottest first, up to the limit; the short cut into a member's group code.
#include "CallHarness.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/CodeGenController.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "codeGenerator/common/NodeList.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRPassSwitches.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/GroupShortCutExits.h"
#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

// The short cut's jump as the cross assembler makes it.
ASSEMBLER_ORACLE(shortCutToEntry, "lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");

namespace {

constexpr uint64_t kFellThrough = 0xFFFF;

// The cell makers of these tests: each call is recorded, and the first exit's maker points the
// cell at the code the test chose.
struct MakerCall {
    void* thread;
    BasicBlock* successor;
    BasicBlock* from;
    bool firstExit;
};
std::vector<MakerCall> makerCalls;
uint64_t cellTarget = 0;

void recordMakerCall(ThreadContext* thread, BasicBlock* successor, BasicBlock* from, bool firstExit)
{
    makerCalls.push_back(MakerCall{thread, successor, from, firstExit});
    if (cellTarget != 0)
        *from->codeInfo->shortCutCell(firstExit) = cellTarget;
}
extern "C" void testFirstExitMaker(ThreadContext* t, BasicBlock* s, BasicBlock* from)
{
    recordMakerCall(t, s, from, true);
}
extern "C" void testSecondExitMaker(ThreadContext* t, BasicBlock* s, BasicBlock* from)
{
    recordMakerCall(t, s, from, false);
}

class GroupExitTest : public CallHarnessFixture {
protected:
    void TearDown() override
    {
        currentGroupMember = nullptr;
        NON_COMPUTED_SUCCESSOR_SHORTCUTS = false;
        COMPUTED_SUCCESSOR_SHORTCUTS = false;
        groupShortCutMakers = GroupShortCutMakers{0, 0, 0};
        makerCalls.clear();
        cellTarget = 0;
        for (BasicBlockCodeInfo& info : infos_)
            info.freeOwnedBuffers();
        CallHarnessFixture::TearDown();
    }
    BasicBlockCodeInfo* giveCodeInfo(BasicBlock* block)
    {
        infos_.emplace_back();
        infos_.back().initialise();
        block->codeInfo = &infos_.back();
        return block->codeInfo;
    }
    BasicBlock* newBlock(uint32_t address)
    {
        storage_.emplace_back(16, 0);
        BasicBlock* b = reinterpret_cast<BasicBlock*>(storage_.back().data());
        std::memcpy(reinterpret_cast<uint8_t*>(b) + 0x20, &address, 4);
        return b;
    }
    GroupMemberRecord* newRecord(BasicBlock* block, uint32_t flags)
    {
        records_.emplace_back();
        GroupMemberRecord* r = &records_.back();
        std::memset(r, 0, sizeof *r);
        r->block = block;
        r->flags = flags;
        if (flags & GroupMemberRecord::kMember)
            r->label = backEnd_.newLabel();
        return r;
    }
    // The member's code: r3 := its mark, then back to the test through `done`.
    void plantMemberCode(GroupMemberRecord* r, uint64_t mark, Tlabel done)
    {
        backEnd_.defineLabel(r->label, 0);
        backEnd_.plantLoadImmediate(3, mark);
        backEnd_.plantBranchToLabel(done);
    }

    uint64_t runComputedExit(GroupMemberRecord* current, uint32_t target, uint32_t limit,
                             uint32_t maxOutside, uint64_t* comparesBytes,
                             const std::function<void()>& beforeCompares = nullptr);
    GroupMemberRecord* computedExitTo(const std::vector<bool>& members);

    std::vector<std::vector<uint64_t>> storage_;
    std::deque<std::vector<GroupSuccessorLink>> links_;
    std::vector<GroupMemberRecord> records_ = std::vector<GroupMemberRecord>();
    std::deque<BasicBlockCodeInfo> infos_;
    uint64_t thread_[0x80] = {};
    CallHarnessResult lastResult_ = {};
};

TEST_F(GroupExitTest, AnExitToAMemberLandsAtItsLabelAndAnyOtherLeavesThroughTheBlock)
{
    records_.reserve(4);
    BasicBlock* memberBlock = newBlock(0x08048100);
    BasicBlock* outside = newBlock(0x08048200);
    GroupMemberRecord* member = newRecord(memberBlock, GroupMemberRecord::kMember);
    GroupMemberRecord* exit = newRecord(outside, GroupMemberRecord::kExit);
    GroupMemberRecord* current = newRecord(newBlock(0x08048000), GroupMemberRecord::kMember);
    current->firstSuccessor = member;
    current->secondSuccessor = exit;
    struct Row {
        BasicBlock* successor;
        uint64_t expected;
    } rows[] = {{memberBlock, 0x4D454D}, {outside, reinterpret_cast<uint64_t>(outside)}};
    for (const Row& row : rows) {
        member->label = backEnd_.newLabel();
        plantEntry();
        currentGroupMember = current;
        backEnd_.plantExitToBlock(row.successor);
        currentGroupMember = nullptr;
        const Tlabel done = backEnd_.newLabel();
        plantMemberCode(member, 0x4D454D, done);
        // The block outside: its code reports the block it was entered with.
        backEnd_.defineLabel(done, 0);
        outside->targetCodePtr = plantExit();
        EXPECT_EQ(row.expected, run(thread_).r3);
    }
    // Outside a group the member is an ordinary successor.
    plantEntry();
    backEnd_.plantExitToBlock(memberBlock);
    memberBlock->targetCodePtr = plantExit();
    EXPECT_EQ(reinterpret_cast<uint64_t>(memberBlock), run(thread_).r3);
}

// A computed exit of `current` on the target address in r7: the compares, the exit to the
// look-up (here: r3 := kFellThrough), the exit stubs, then each member's code. Blocks outside
// the group report themselves through their code pointer. The run's r3, and the bytes of the
// compares through `comparesBytes`.
uint64_t GroupExitTest::runComputedExit(GroupMemberRecord* current, uint32_t target, uint32_t limit,
                                        uint32_t maxOutside, uint64_t* comparesBytes,
                                        const std::function<void()>& beforeCompares)
{
    // Labels live until the code is linked: each run takes its own.
    for (GroupSuccessorLink* l = current->computedSuccessors; l != nullptr; l = l->next)
        if (l->record->isMember())
            l->record->label = backEnd_.newLabel();
    plantEntry();
    backEnd_.plantLoadImmediate(7, target);
    currentGroupMember = current;
    if (beforeCompares)
        beforeCompares();
    const TargetAddress from = backEnd_.getCurrentAddress();
    groupBlockExits::plantSuccessorCompares(backEnd_, 7, limit, maxOutside);
    *comparesBytes = backEnd_.getCurrentAddress() - from;
    currentGroupMember = nullptr;
    backEnd_.plantLoadImmediate(3, kFellThrough);
    const Tlabel done = backEnd_.newLabel();
    backEnd_.defineLabel(done, 0);
    const TargetAddress leave = plantExit();
    BlockRegisterMap::flushPendingLabels();
    uint64_t mark = 0;
    for (GroupSuccessorLink* l = current->computedSuccessors; l != nullptr; l = l->next, ++mark) {
        if (l->record->isMember())
            plantMemberCode(l->record, mark, done);
        else
            l->record->block->targetCodePtr = leave;
    }
    lastResult_ = run(thread_);
    return lastResult_.r3;
}

// The successors of a computed exit, hottest first: a member or a block outside the group each.
GroupMemberRecord* GroupExitTest::computedExitTo(const std::vector<bool>& members)
{
    records_.reserve(records_.size() + members.size() + 1);
    GroupMemberRecord* current = newRecord(newBlock(0x08050000), GroupMemberRecord::kMember |
                                                                     GroupMemberRecord::kExit);
    links_.emplace_back(members.size());
    std::vector<GroupSuccessorLink>& links = links_.back();
    for (uint32_t i = 0; i < members.size(); ++i) {
        const uint32_t flags = members[i] ? GroupMemberRecord::kMember : GroupMemberRecord::kExit;
        links[i].record = newRecord(newBlock(0x08060000 + 0x40 * i), flags);
        links[i].next = i + 1 < members.size() ? &links[i + 1] : nullptr;
    }
    current->computedSuccessors = &links[0];
    return current;
}

// 26 successors, the fourth outside the group: with no stubs allowed the first 20 members are
// compared and the block outside falls through to the look-up with the rest; with stubs the
// block outside is one of the 20 compares and leaves through its own stub.
TEST_F(GroupExitTest, AComputedExitComparesTwentySuccessorsHottestFirst)
{
    std::vector<bool> members(26, true);
    members[3] = false;
    GroupMemberRecord* current = computedExitTo(members);
    for (uint32_t maxOutside : {0u, 4096u}) {
        for (uint32_t i = 0; i < 26; ++i) {
            SCOPED_TRACE(testing::Message() << "stubs " << maxOutside << " target " << i);
            uint64_t comparesBytes = 0;
            const uint64_t r3 = runComputedExit(current, 0x08060000 + 0x40 * i, 20, maxOutside,
                                                &comparesBytes);
            uint64_t expected = i;
            if (i == 3)
                expected = maxOutside == 0 ? kFellThrough
                                           : reinterpret_cast<uint64_t>(records_[4].block);
            else if (i >= (maxOutside == 0 ? 21u : 20u))
                expected = kFellThrough;
            EXPECT_EQ(expected, r3);
            EXPECT_LE(comparesBytes, 20u * 6u * 4u);
        }
    }
}

// A member entered without code is one conditional branch away from its compare: each of the
// compares is xoris, cmplwi and the branch to the member's label, nothing in between.
TEST_F(GroupExitTest, ACompareBranchesStraightToAMemberEnteredWithoutCode)
{
    GroupMemberRecord* current = computedExitTo(std::vector<bool>(4, true));
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        uint64_t comparesBytes = 0;
        const uint64_t r3 = runComputedExit(current, 0x08060000 + 0x40 * i, 20, 0, &comparesBytes);
        EXPECT_EQ(i < 4 ? uint64_t(i) : kFellThrough, r3);
        EXPECT_EQ(4u * 3u * 4u, comparesBytes);
    }
}

// EBX comes into the member with a dirty upper word and the member leaves it so: the hottest
// successor, which takes it dirty, gets it as it is; the other members, the stub of a block
// outside and the look-up get it cropped, whether the hottest was compared before them or not.
TEST_F(GroupExitTest, OnlyTheHottestComputedSuccessorIsEnteredDirty)
{
    const bool savedModifier = IR_MODIFIER_GB, savedCropping = OPTIMISE_ADDRESS_CROPPING;
    const TranslationSettings savedSettings = translationSettings;
    IR_MODIFIER_GB = OPTIMISE_ADDRESS_CROPPING = true;
    translationSettings.irModifierBb = translationSettings.irModifierGb = 1;
    constexpr uint64_t kDirty = 0x100000005ull;
    const uint32_t ebx = 1u << 3;
    GroupMemberRecord* current = computedExitTo({true, true, false, true});
    current->dirtyEntry = ebx;
    current->computedSuccessors->record->dirtyEntry = ebx;
    IRContext context;
    NodeList noneSunk;
    for (uint32_t limit : {20u, 0u})
        for (uint32_t maxOutside : {0u, 4u})
            for (uint32_t i = 0; i < 5; ++i) {
                SCOPED_TRACE(testing::Message() << "limit " << limit << " stubs " << maxOutside
                                                << " target " << i);
                uint64_t comparesBytes = 0;
                const uint64_t r3 = runComputedExit(current, 0x08060000 + 0x40 * i, limit, maxOutside,
                                                    &comparesBytes, [&] {
                    backEnd_.plantLoadImmediate(27, kDirty);
                    groupDirtyRegisters::beginMember(backEnd_, current, context);
                    groupDirtyRegisters::beginDefinitions(context, noneSunk, noneSunk);
                });
                groupDirtyRegisters::endMember();
                const bool hottest = limit != 0 && i == 0;
                EXPECT_EQ(hottest ? kDirty : (kDirty & 0xFFFFFFFFu), lastResult_.homes[3]) << r3;
            }
    IR_MODIFIER_GB = savedModifier;
    OPTIMISE_ADDRESS_CROPPING = savedCropping;
    translationSettings = savedSettings;
}

// 25 successors outside the group: 20 compares, each to its own stub that leaves for its block;
// the cap on blocks outside the group stops the compares early; with successor short cuts none
// is compared.
TEST_F(GroupExitTest, TwentyFiveSuccessorsOutsideTheGroupGetTwentyStubs)
{
    GroupMemberRecord* current = computedExitTo(std::vector<bool>(25, false));
    struct Row {
        uint32_t maxOutside;
        bool shortCuts;
        uint32_t compared; // successors 0 to compared-1 leave through stubs
    } rows[] = {{4096, false, 20}, {2, false, 2}, {0, false, 0}, {4096, true, 0}};
    for (const Row& row : rows) {
        COMPUTED_SUCCESSOR_SHORTCUTS = row.shortCuts;
        for (uint32_t i : {0u, 1u, 2u, 19u, 20u, 24u}) {
            SCOPED_TRACE(testing::Message() << "cap " << row.maxOutside << " short cuts "
                                            << row.shortCuts << " target " << i);
            uint64_t comparesBytes = 0;
            const uint64_t r3 = runComputedExit(current, 0x08060000 + 0x40 * i, 20, row.maxOutside,
                                                &comparesBytes);
            const uint64_t expected =
                i < row.compared ? reinterpret_cast<uint64_t>(records_[1 + i].block) : kFellThrough;
            EXPECT_EQ(expected, r3);
            EXPECT_LE(comparesBytes, row.compared * 4u * 4u);
        }
    }
}

// However many compares the settings allow, stubs stay within a conditional branch's reach.
TEST_F(GroupExitTest, StubsOfOneExitAreBounded)
{
    GroupMemberRecord* current = computedExitTo(std::vector<bool>(300, false));
    for (uint32_t i : {255u, 256u}) {
        SCOPED_TRACE(i);
        uint64_t comparesBytes = 0;
        const uint64_t r3 = runComputedExit(current, 0x08060000 + 0x40 * i, 4096, 4096,
                                            &comparesBytes);
        EXPECT_EQ(i < 256 ? reinterpret_cast<uint64_t>(records_[1 + i].block) : kFellThrough, r3);
    }
}

// The stubs wait while code goes on after the exit and are laid out where the group's code ends.
TEST_F(GroupExitTest, StubsAreLaidOutWhereTheGroupsCodeEnds)
{
    GroupMemberRecord* current = computedExitTo(std::vector<bool>(2, false));
    for (uint32_t i : {0u, 1u, 2u}) {
        SCOPED_TRACE(i);
        plantEntry();
        backEnd_.plantLoadImmediate(7, 0x08060000 + 0x40 * i);
        currentGroupMember = current;
        groupBlockExits::plantSuccessorCompares(backEnd_, 7, 20, 4096);
        currentGroupMember = nullptr;
        EXPECT_EQ(2u, groupBlockExits::pendingStubCount());
        backEnd_.plantLoadImmediate(3, kFellThrough);
        const TargetAddress leave = plantExit();
        BlockRegisterMap::flushPendingLabels();
        EXPECT_EQ(0u, groupBlockExits::pendingStubCount());
        for (uint32_t k = 1; k <= 2; ++k)
            records_[k].block->targetCodePtr = leave;
        EXPECT_EQ(i < 2 ? reinterpret_cast<uint64_t>(records_[1 + i].block) : kFellThrough,
                  run(thread_).r3);
    }
}

// Stubs pending after a member are laid out behind it once the oldest branch to them would be
// far away by the end of the next member; the member's own code, which may go on into the next
// member, skips them.
TEST_F(GroupExitTest, FarStubsAreLaidOutAfterTheMemberAndSkipped)
{
    GroupMemberRecord* current = computedExitTo(std::vector<bool>(1, false));
    for (uint32_t fillerWords : {16u, 4096u}) {
        SCOPED_TRACE(fillerWords);
        for (uint32_t i : {0u, 1u}) {
            plantEntry();
            backEnd_.plantLoadImmediate(7, 0x08060000 + 0x40 * i);
            currentGroupMember = current;
            groupBlockExits::plantSuccessorCompares(backEnd_, 7, 20, 4096);
            currentGroupMember = nullptr;
            for (uint32_t w = 0; w < fillerWords; ++w)
                backEnd_.plantNop();
            const TargetAddress before = backEnd_.getCurrentAddress();
            groupBlockExits::flushPendingStubsWhenFar(backEnd_);
            EXPECT_EQ(fillerWords > 1024 ? 0u : 1u, groupBlockExits::pendingStubCount());
            EXPECT_EQ(fillerWords > 1024, backEnd_.getCurrentAddress() != before);
            backEnd_.plantLoadImmediate(3, kFellThrough);
            const TargetAddress leave = plantExit();
            BlockRegisterMap::flushPendingLabels();
            records_[1].block->targetCodePtr = leave;
            EXPECT_EQ(i == 0 ? reinterpret_cast<uint64_t>(records_[1].block) : kFellThrough,
                      run(thread_).r3);
        }
    }
}

TEST_F(GroupExitTest, NoComparesOutsideAGroup)
{
    const TargetAddress from = backEnd_.getCurrentAddress();
    groupBlockExits::plantSuccessorCompares(backEnd_, 7, 20, 4096);
    EXPECT_EQ(from, backEnd_.getCurrentAddress());
}

// An exit to a translated block outside the group jumps through the cell of that exit: the
// first run falls through into the maker and the plain exit; once the maker has set the cell,
// runs go through it and call nothing. An untranslated successor gets the plain exit alone.
TEST_F(GroupExitTest, AnExitFallsThroughItsCellUntilTheMakerSetsIt)
{
    NON_COMPUTED_SUCCESSOR_SHORTCUTS = true;
    groupShortCutMakers.firstExit = reinterpret_cast<uint64_t>(&testFirstExitMaker);
    groupShortCutMakers.secondExit = reinterpret_cast<uint64_t>(&testSecondExitMaker);
    records_.reserve(8);
    struct Row {
        bool firstExit;
        bool translated;
    } rows[] = {{true, true}, {false, true}, {true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.firstExit ? "first exit" : "second exit");
        BasicBlock* fromBlock = newBlock(0x08048000);
        BasicBlockCodeInfo* info = giveCodeInfo(fromBlock);
        BasicBlock* outside = newBlock(0x08048200);
        BasicBlock* other = newBlock(0x08048300);
        GroupMemberRecord* current = newRecord(fromBlock, GroupMemberRecord::kMember);
        GroupMemberRecord* exit = newRecord(outside, GroupMemberRecord::kExit);
        GroupMemberRecord* otherExit = newRecord(other, GroupMemberRecord::kExit);
        current->firstSuccessor = row.firstExit ? exit : otherExit;
        current->secondSuccessor = row.firstExit ? otherExit : exit;
        makerCalls.clear();
        cellTarget = 0;
        // Translated: its code pointer leads anywhere but into the run loop (set below).
        outside->targetCodePtr = row.translated ? 0x4000 : currentOrderEntry(glue::blockEntry());

        plantEntry();
        currentGroupMember = current;
        groupBlockExits::beginMemberShortCuts();
        backEnd_.plantExitToBlock(outside);
        currentGroupMember = nullptr;
        // The short cut the maker will enter: r3 := its mark.
        const Tlabel done = backEnd_.newLabel();
        const TargetAddress shortCut = backEnd_.getCurrentAddress();
        backEnd_.plantLoadImmediate(3, 0x5C);
        backEnd_.plantBranchToLabel(done);
        backEnd_.defineLabel(done, 0);
        const TargetAddress leave = plantExit();
        if (!row.translated) {
            // Never entered: the test only reads the words.
            backEnd_.S_link();
            EXPECT_EQ(0u, *info->shortCutCell(true));
            EXPECT_EQ(nullptr, info->ownedBuffers[BasicBlockCodeInfo::kFirstExitMap]);
            continue;
        }
        outside->targetCodePtr = leave;
        cellTarget = shortCut;
        EXPECT_EQ(reinterpret_cast<uint64_t>(outside), run(thread_).r3);
        ASSERT_EQ(1u, makerCalls.size());
        EXPECT_EQ(static_cast<void*>(thread_), makerCalls[0].thread);
        EXPECT_EQ(outside, makerCalls[0].successor);
        EXPECT_EQ(fromBlock, makerCalls[0].from);
        EXPECT_EQ(row.firstExit, makerCalls[0].firstExit);
        EXPECT_EQ(shortCut, *info->shortCutCell(row.firstExit));
        EXPECT_EQ(0u, *info->shortCutCell(!row.firstExit));
        EXPECT_NE(nullptr, info->ownedBuffers[row.firstExit ? BasicBlockCodeInfo::kFirstExitMap
                                                            : BasicBlockCodeInfo::kSecondExitMap]);
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(0x5Cu, runAgain(thread_).r3);
        EXPECT_EQ(1u, makerCalls.size());
    }
}

// The successor switch against a table filled as the short-cut maker fills it: the four ways of
// a row are found, a fifth address of that row is refused and falls through, as do an address
// of an empty row and address 0.
TEST_F(GroupExitTest, TheSwitchFindsWhatItsMakerEntered)
{
    BasicBlock* block = newBlock(0x08050000);
    BasicBlockCodeInfo* info = giveCodeInfo(block);
    const uint32_t base = 0x08048010; // row 4
    struct Row {
        uint32_t target;
        uint64_t expected;
    } rows[] = {{base, 0}, {base + 64, 1}, {base + 128, 2}, {base + 192, 3},
                {base + 256, kFellThrough}, {base + 4, kFellThrough}, {0, kFellThrough}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        plantEntry();
        backEnd_.plantLoadImmediate(7, row.target);
        ASSERT_TRUE(backEnd_.plantSuccessorSwitch(block, 7));
        backEnd_.plantLoadImmediate(3, kFellThrough);
        const Tlabel done = backEnd_.newLabel();
        backEnd_.plantBranchToLabel(done);
        TargetAddress marks[5];
        for (uint32_t k = 0; k < 5; ++k) {
            marks[k] = backEnd_.getCurrentAddress();
            backEnd_.plantLoadImmediate(3, k);
            backEnd_.plantBranchToLabel(done);
        }
        backEnd_.defineLabel(done, 0);
        plantExit();
        auto* table = static_cast<SuccessorShortCutTable*>(
            info->ownedBuffers[BasicBlockCodeInfo::kSuccessorTable]);
        ASSERT_NE(nullptr, table);
        table->clear();
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_TRUE(table->enter(base + 64 * k, marks[k]));
        EXPECT_FALSE(table->enter(base + 256, marks[4]));
        EXPECT_FALSE(table->enter(0, marks[4]));
        EXPECT_EQ(marks[2], table->find(base + 128));
        EXPECT_EQ(row.expected, run(thread_).r3);
    }
}

}  // namespace

// The controller makes its own back end and register manager: no fixture around it. The short
// cut is built in the short-cut store of the thread's partition: from an exit whose saved map
// holds nothing but the homes into a member entered with the homes, it is the jump alone. A
// cached pair is answered without new code; without group code, or a partition, there is none.
TEST(GroupShortCutTest, TheShortCutIsBuiltInThePartitionsStoreAndCachedPairsReuseIt)
{
    // Code stores map their regions and reverse and flush committed code through the back end.
    const bool onDemand = MAP_MSC_REGIONS_ON_DEMAND;
    MAP_MSC_REGIONS_ON_DEMAND = true;
    installBackEndCommitHooks();
    COMPUTED_SUCCESSOR_SHORTCUTS = true; // the controller keeps its cache only then
    CodeGenController* controller = new CodeGenController;
    COMPUTED_SUCCESSOR_SHORTCUTS = false;
    // Memory sources take their locks on behalf of the calling thread.
    if (!threadManager)
        threadManager = new ThreadManager();
    TaggedMemoryPool* pool = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
    Partition* partition = new Partition(0x08048000, 0x08050000, 0, pool, nullptr);
    std::vector<uint64_t> threadStorage(sizeof(ThreadContext) / 8 + 1, 0);
    ThreadContext* thread = reinterpret_cast<ThreadContext*>(threadStorage.data());
    thread->cachedPartition = partition;
    std::vector<uint64_t> fromStorage(16, 0), toStorage(16, 0);
    BasicBlock* from = reinterpret_cast<BasicBlock*>(fromStorage.data());
    BasicBlock* to = reinterpret_cast<BasicBlock*>(toStorage.data());
    BasicBlockCodeInfo fromInfo, toInfo;
    fromInfo.initialise();
    toInfo.initialise();
    from->codeInfo = &fromInfo;
    to->codeInfo = &toInfo;
    EXPECT_EQ(0u, controller->makeGroupBlockShortCut(thread, from, to, true, false));
    toInfo.groupCodeEntry = 0x12345678;
    to->flags = BLOCK_GROUP_CODE;
    EXPECT_EQ(0u, controller->makeGroupBlockShortCut(nullptr, from, to, true, false));

    const TargetAddress first = controller->makeGroupBlockShortCut(thread, from, to, true, false);
    ASSERT_NE(0u, first);
    ASSERT_NE(nullptr, pool->shortCutCodeStore);
    EXPECT_TRUE(pool->shortCutCodeStore->containsTargetAddress(first));
    const uint32_t* words = reinterpret_cast<const uint32_t*>(first);
    EXPECT_EQ(ORACLE_WORDS(shortCutToEntry), std::vector<uint32_t>(words, words + 4));

    const TargetAddress cached = controller->makeGroupBlockShortCut(thread, from, to, false, true);
    EXPECT_NE(first, cached);
    const uint64_t next = pool->shortCutCodeStore->nextCodeAddress();
    EXPECT_EQ(cached, controller->makeGroupBlockShortCut(thread, from, to, false, true));
    EXPECT_EQ(next, pool->shortCutCodeStore->nextCodeAddress());
    EXPECT_EQ(1, controller->cacheCount);
    // A group made again, or a flush of the pool, and the kept short cut is stale: its memory
    // may hold other code, or none yet.
    CodeGenController::forgetShortCuts();
    EXPECT_EQ(0, controller->cacheCount);
    EXPECT_NE(0u, controller->makeGroupBlockShortCut(thread, from, to, false, true));
    EXPECT_EQ(1, controller->cacheCount);
    pool->reset();
    EXPECT_EQ(0, controller->cacheCount);

    to->codeInfo = nullptr;
    from->codeInfo = nullptr;
    delete controller;
    delete partition;
    MAP_MSC_REGIONS_ON_DEMAND = onDemand;
}

// Field 10 (32 bits, home at 40(r12)) and the first x87 slot, 128 (home at 512(r12)), moving
// between registers and homes: each short cut puts every field where the entry map names it,
// from where the exit's map left it, and then jumps.
ASSEMBLER_ORACLE(shortCutKeepsRegisters, "lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(shortCutMovesField, "mr 9,7\n lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(shortCutLoadsField,
                 "lwz 7,40(12)\n lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(shortCutStoresField,
                 "stw 7,40(12)\n lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(shortCutStoresSlot,
                 "stfd 1,512(12)\n lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(shortCutLoadsSlot,
                 "lfd 2,512(12)\n lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");

TEST(GroupShortCutTest, FieldsMoveBetweenRegistersAndHomesAsTheMapsAsk)
{
    struct Side {
        TRegID reg; // kNoRegister: the field is in its home
        bool dirty;
    };
    struct Row {
        const char* what;
        ARegID field;
        Side exit, entry;
        std::vector<uint32_t> expected;
    };
    const std::vector<Row> rows = {
        {"kept in r7", 10, {7, true}, {7, true}, ORACLE_WORDS(shortCutKeepsRegisters)},
        {"r7 to r9", 10, {7, false}, {9, false}, ORACLE_WORDS(shortCutMovesField)},
        {"home to r7", 10, {kNoRegister, false}, {7, false}, ORACLE_WORDS(shortCutLoadsField)},
        {"r7 to home", 10, {7, true}, {kNoRegister, false}, ORACLE_WORDS(shortCutStoresField)},
        {"kept in f1", 128, {33, true}, {33, true}, ORACLE_WORDS(shortCutKeepsRegisters)},
        {"f1 to home", 128, {33, true}, {kNoRegister, false}, ORACLE_WORDS(shortCutStoresSlot)},
        {"home to f2", 128, {kNoRegister, false}, {34, false}, ORACLE_WORDS(shortCutLoadsSlot)},
    };
    const bool onDemand = MAP_MSC_REGIONS_ON_DEMAND;
    MAP_MSC_REGIONS_ON_DEMAND = true;
    installBackEndCommitHooks();
    CodeGenController* controller = new CodeGenController;
    if (!threadManager)
        threadManager = new ThreadManager();
    TaggedMemoryPool* pool = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
    Partition* partition = new Partition(0x08048000, 0x08050000, 0, pool, nullptr);
    std::vector<uint64_t> threadStorage(sizeof(ThreadContext) / 8 + 1, 0);
    ThreadContext* thread = reinterpret_cast<ThreadContext*>(threadStorage.data());
    thread->cachedPartition = partition;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint64_t> fromStorage(16, 0), toStorage(16, 0);
        BasicBlock* from = reinterpret_cast<BasicBlock*>(fromStorage.data());
        BasicBlock* to = reinterpret_cast<BasicBlock*>(toStorage.data());
        BasicBlockCodeInfo fromInfo, toInfo;
        fromInfo.initialise();
        toInfo.initialise();
        from->codeInfo = &fromInfo;
        to->codeInfo = &toInfo;
        toInfo.groupCodeEntry = 0x12345678;
        to->flags = BLOCK_GROUP_CODE;
        auto* exitMap = static_cast<BlockRegisterMap*>(
            fromInfo.ownedBuffer(BasicBlockCodeInfo::kFirstExitMap, sizeof(BlockRegisterMap)));
        ASSERT_NE(nullptr, exitMap);
        exitMap->clear();
        if (row.exit.reg != kNoRegister) {
            exitMap->occupant[row.exit.reg] = row.field;
            exitMap->setDirty(row.exit.reg, row.exit.dirty);
        }
        auto* entryMap = reinterpret_cast<BlockRegisterMap*>(toInfo.registerMap);
        entryMap->clear();
        if (row.entry.reg != kNoRegister) {
            entryMap->occupant[row.entry.reg] = row.field;
            entryMap->setDirty(row.entry.reg, row.entry.dirty);
        }
        std::memset(toInfo.liveInMasks, 0xFF, sizeof toInfo.liveInMasks);
        const TargetAddress shortCut = controller->makeGroupBlockShortCut(thread, from, to, true, false);
        ASSERT_NE(0u, shortCut);
        const uint32_t* words = reinterpret_cast<const uint32_t*>(shortCut);
        EXPECT_EQ(row.expected, std::vector<uint32_t>(words, words + row.expected.size()));
        fromInfo.freeOwnedBuffers();
        to->codeInfo = nullptr;
        from->codeInfo = nullptr;
    }
    delete controller;
    delete partition;
    MAP_MSC_REGIONS_ON_DEMAND = onDemand;
}
