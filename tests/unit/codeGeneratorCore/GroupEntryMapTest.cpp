// Entry register maps of group members, run under qemu: a two-way exit of a member whose state
// field is newer in a register than in its home leaves the group with the field stored, and
// enters a member in the register its entry map names (recording the map on the first entry, or
// re-establishing a loop head); the group's prologue loads the registers it reserves.
#include "CallHarness.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Two state fields of 32 bits (integer class), with homes at 4 * id in the register block.
constexpr ARegID kField = 47;
constexpr ARegID kOtherField = 48;
constexpr ARegID kDeadField = 49;
constexpr uint32_t kNewValue = 0x5EED1234;
constexpr uint32_t kOldValue = 0x0BAD0BAD;

enum class Successor { Outside, Member, SettledMember, LoopHead };

const char* nameOf(Successor s)
{
    switch (s) {
    case Successor::Outside: return "outside";
    case Successor::Member: return "member";
    case Successor::SettledMember: return "settled member";
    case Successor::LoopHead: return "loop head";
    }
    return "?";
}

class GroupEntryMapTest : public CallHarnessFixture {
protected:
    void SetUp() override
    {
        CallHarnessFixture::SetUp();
        records_.reserve(16);
    }
    void TearDown() override
    {
        currentGroupMember = nullptr;
        INTER_BLOCK_REG_MAPPING = false;
        prologueLoadsWord = 0;
        CallHarnessFixture::TearDown();
    }
    BasicBlock* newBlock(uint32_t address)
    {
        storage_.emplace_back(16, 0);
        BasicBlock* b = reinterpret_cast<BasicBlock*>(storage_.back().data());
        std::memcpy(reinterpret_cast<uint8_t*>(b) + 0x20, &address, 4);
        return b;
    }
    GroupMemberRecord* newRecord(uint32_t address, uint32_t flags)
    {
        records_.emplace_back();
        GroupMemberRecord* r = &records_.back();
        std::memset(r, 0, sizeof *r);
        r->block = newBlock(address);
        r->flags = flags;
        for (uint32_t& e : r->registerMap)
            e = GroupMemberRecord::kNoTargetRegister;
        for (uint32_t& w : r->liveIn)
            w = ~0u;
        if (flags & GroupMemberRecord::kMember)
            r->label = backEnd_.newLabel();
        return r;
    }
    void startGroup(bool mapped)
    {
        members_.clear();
        for (GroupMemberRecord& r : records_)
            if (r.isMember())
                members_.push_back(&r);
        groupBlockCodeState.inProgress = mapped ? 1 : 0;
        groupBlockCodeState.members = members_.data();
        groupBlockCodeState.memberCount = uint32_t(members_.size());
    }
    // Code reached by entering `r`: the field's register (as `r` expects it) into ESI, then
    // `mark` into r3 and on to `done`.
    void plantArrival(Tlabel at, TRegID fieldRegister, uint64_t mark, Tlabel done)
    {
        backEnd_.defineLabel(at, 0);
        backEnd_.emit(P::mr(Gpr(30), Gpr(fieldRegister)));
        backEnd_.plantLoadImmediate(3, mark);
        backEnd_.plantBranchToLabel(done);
    }

    std::vector<std::vector<uint64_t>> storage_;
    std::vector<GroupMemberRecord> records_;
    std::vector<GroupMemberRecord*> members_;
    uint64_t thread_[0x80] = {};
};

// Each path of a two-way exit from a member holding the field newer in r5 than in its home.
// The first exit is taken when r7 is not 0.
TEST_F(GroupEntryMapTest, EachSideOfATwoWayExitLeavesTheExpectedRegistersByItsPath)
{
    const Successor kinds[] = {Successor::Outside, Successor::Member, Successor::SettledMember,
                               Successor::LoopHead};
    for (bool mapped : {true, false}) {
        for (Successor first : kinds) {
            for (Successor second : {Successor::Outside, Successor::Member, Successor::SettledMember}) {
                for (bool takeFirst : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << (mapped ? "mapped, " : "unmapped, ") << nameOf(first) << " / "
                                 << nameOf(second) << (takeFirst ? ", first taken" : ", second taken"));
                    if (!mapped && (first == Successor::LoopHead || first == Successor::SettledMember ||
                                    second == Successor::SettledMember))
                        continue; // without maps nothing is settled and no loop head is bound
                    records_.clear();
                    GroupMemberRecord* current =
                        newRecord(0x08048000, GroupMemberRecord::kMember);
                    auto successorOf = [&](Successor kind, uint32_t address) {
                        if (kind == Successor::LoopHead)
                            return current;
                        GroupMemberRecord* r = newRecord(
                            address, kind == Successor::Outside ? GroupMemberRecord::kExit
                                                                : GroupMemberRecord::kMember);
                        if (kind == Successor::SettledMember) {
                            // Its map: the field in r6, newer than its home.
                            BlockRegisterMap map;
                            map.clear();
                            for (ARegID i = 0; i < 8; ++i)
                                map.occupant[24 + i] = i;
                            map.occupant[6] = kField;
                            map.setDirty(6, true);
                            r->storeEntryMap(map);
                            r->flags |= GroupMemberRecord::kEntrySettled;
                        }
                        return r;
                    };
                    GroupMemberRecord* a = successorOf(first, 0x08048100);
                    GroupMemberRecord* b = successorOf(second, 0x08048200);
                    current->firstSuccessor = a;
                    current->secondSuccessor = b;
                    startGroup(mapped);
                    current->flags |= GroupMemberRecord::kEntrySettled;
                    registerBlock_[kField] = kOldValue;

                    plantEntry();
                    m().reset();
                    m().bindSubjectHomes();
                    backEnd_.plantLoadImmediate(7, takeFirst ? 1 : 0);
                    backEnd_.plantLoadImmediate(5, kNewValue);
                    // Held in r5 (the register manager honours the wish only in group blocks).
                    groupBlockCodeState.inProgress = 1;
                    m().allocateTargetRegisterHeavy(kField, false, true, 5, true, kNoRegister);
                    groupBlockCodeState.inProgress = mapped ? 1 : 0;
                    Tlabel loopHead = 0;
                    if (first == Successor::LoopHead) {
                        // Bound with the field in r9.
                        BlockRegisterMap& map = groupBlockCodeState.loopHead;
                        m().saveRegisterMap(&map);
                        map.occupant[5] = kNoRegister;
                        map.occupant[9] = kField;
                        map.setDirty(5, false);
                        map.setDirty(9, true);
                        loopHead = backEnd_.newLabel();
                        groupBlockCodeState.loopHeadLabel = loopHead;
                        groupBlockCodeState.loopHeadMap = &map;
                    }
                    currentGroupMember = current;
                    const Tlabel firstSide = backEnd_.newLabel();
                    backEnd_.plantBranchIfNotEqual(7, 0, firstSide);
                    backEnd_.plantExitToBlock(b->block);
                    backEnd_.defineLabel(firstSide, 0);
                    backEnd_.plantExitToBlock(a->block);
                    currentGroupMember = nullptr;
                    // The exits leave the state they started from.
                    EXPECT_EQ(5u, m().holderOf(kField));
                    EXPECT_TRUE(m().isDirty(5));

                    const Tlabel done = backEnd_.newLabel();
                    auto arrivalRegister = [&](Successor kind, GroupMemberRecord* r) -> TRegID {
                        if (kind == Successor::LoopHead)
                            return 9;
                        if (kind == Successor::SettledMember)
                            return 6;
                        // First entered from here: its map is this state, when maps are kept.
                        if (mapped) {
                            EXPECT_TRUE(r->isSettled());
                            BlockRegisterMap map;
                            r->loadEntryMap(&map);
                            EXPECT_EQ(kField, map.occupant[5]);
                            EXPECT_TRUE(map.isDirty(5));
                        } else {
                            EXPECT_FALSE(r->isSettled());
                        }
                        return 5;
                    };
                    if (first != Successor::Outside)
                        plantArrival(first == Successor::LoopHead ? loopHead : a->label,
                                     arrivalRegister(first, a), 0xA, done);
                    if (second != Successor::Outside)
                        plantArrival(b->label, arrivalRegister(second, b), 0xB, done);
                    backEnd_.defineLabel(done, 0);
                    const TargetAddress leave = plantExit();
                    if (first == Successor::Outside)
                        a->block->targetCodePtr = leave;
                    if (second == Successor::Outside)
                        b->block->targetCodePtr = leave;

                    const CallHarnessResult result = run(thread_);
                    const Successor taken = takeFirst ? first : second;
                    GroupMemberRecord* target = takeFirst ? a : b;
                    if (taken == Successor::Outside) {
                        EXPECT_EQ(reinterpret_cast<uint64_t>(target->block), result.r3);
                        // Leaving the group stores the field (only the group code knew it).
                        EXPECT_EQ(mapped ? kNewValue : kOldValue, registerBlock_[kField]);
                    } else {
                        EXPECT_EQ(takeFirst ? 0xAu : 0xBu, result.r3);
                        EXPECT_EQ(kNewValue, uint32_t(result.homes[6]));
                        EXPECT_EQ(kOldValue, registerBlock_[kField]);
                    }
                    groupBlockCodeState = GroupBlockCodeState();
                }
            }
        }
    }
}

// A branch back to the loop head of the member being generated, with the field newer in r5 than
// in its home: a loop head that does not hold the field, or holds it clean in another register,
// has code that takes the home for the field's value, so the branch stores it first.
TEST_F(GroupEntryMapTest, ABranchBackToALoopHeadStoresWhatTheLoopHeadTakesFromTheHome)
{
    for (bool heldClean : {false, true}) {
        SCOPED_TRACE(heldClean ? "held clean in r9 at the loop head" : "not held at the loop head");
        records_.clear();
        GroupMemberRecord* current = newRecord(0x08048000, GroupMemberRecord::kMember);
        current->firstSuccessor = current;
        startGroup(true);
        current->flags |= GroupMemberRecord::kEntrySettled;
        registerBlock_[kField] = kOldValue;

        plantEntry();
        m().reset();
        m().bindSubjectHomes();
        backEnd_.plantLoadImmediate(5, kNewValue);
        m().allocateTargetRegisterHeavy(kField, false, true, 5, true, kNoRegister);
        BlockRegisterMap& map = groupBlockCodeState.loopHead;
        m().saveRegisterMap(&map);
        map.occupant[5] = kNoRegister;
        map.setDirty(5, false);
        if (heldClean)
            map.occupant[9] = kField;
        const Tlabel loopHead = backEnd_.newLabel();
        groupBlockCodeState.loopHeadLabel = loopHead;
        groupBlockCodeState.loopHeadMap = &map;
        currentGroupMember = current;
        backEnd_.plantExitToBlock(current->block);
        currentGroupMember = nullptr;
        backEnd_.defineLabel(loopHead, 0);
        plantExit();
        run(thread_);
        EXPECT_EQ(kNewValue, registerBlock_[kField]);
        groupBlockCodeState = GroupBlockCodeState();
    }
}

// Without register maps a loop head differs from the member's entry only by the values held
// before it (the loop's constants): a branch back puts a held value the body moved elsewhere
// back in the register the loop head has it in, and lands on the loop head.
TEST_F(GroupEntryMapTest, ABranchBackToALoopHeadWithoutMapsPutsItsHeldValuesBack)
{
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved by the body" : "left in place");
        records_.clear();
        GroupMemberRecord* current = newRecord(0x08048000, GroupMemberRecord::kMember);
        current->firstSuccessor = current;
        startGroup(false);

        plantEntry();
        m().reset();
        m().bindSubjectHomes();
        const TRegID t = m().allocateAbstractRegister(kFrontEndInteger32);
        const ARegID held = m().getAbstractRegister(t);
        backEnd_.plantLoadImmediate(t, kNewValue);
        const Tlabel body = backEnd_.newLabel(), done = backEnd_.newLabel();
        const Tlabel head = backEnd_.newLabel();
        backEnd_.plantBranchToLabel(body);
        currentGroupMember = current;
        BlockRegisterMap::establishLoopHead(head);
        // What the loop head reads on the way back: the held value into ESI.
        backEnd_.emit(P::mr(Gpr(30), Gpr(t)));
        backEnd_.plantLoadImmediate(3, 0xA);
        backEnd_.plantBranchToLabel(done);
        backEnd_.defineLabel(body, 0);
        if (moved) {
            const TRegID other = t == 7 ? 8 : 7;
            m().allocateSpecificTargetRegister(held, true, false, other, false);
            ASSERT_EQ(other, m().holderOf(held));
            backEnd_.plantLoadImmediate(t, kOldValue); // the register it left, taken for another value
        }
        EXPECT_EQ(!moved, BlockRegisterMap::loopHeadTakesNoCode());
        EXPECT_EQ(head, BlockRegisterMap::labelToEnter(current));
        BlockRegisterMap::jumpToMember(current, true);
        currentGroupMember = nullptr;
        backEnd_.defineLabel(done, 0);
        plantExit();
        const CallHarnessResult result = run(thread_);
        EXPECT_EQ(0xAu, result.r3);
        EXPECT_EQ(kNewValue, uint32_t(result.homes[6]));
        groupBlockCodeState = GroupBlockCodeState();
    }
}

// With register maps a branch back to the loop head is a plain branch only while the registers
// match the loop head's map: a field held where the map has it, not newer than the map says,
// and no live field newer than its home in a register the map leaves empty.
TEST_F(GroupEntryMapTest, ABranchBackToALoopHeadWithMapsIsPlainOnlyWhileTheRegistersMatch)
{
    enum class Change { None, MapHoldsItClean, MovedElsewhere, NewerFieldInAFreeRegister };
    for (Change change : {Change::None, Change::MapHoldsItClean, Change::MovedElsewhere,
                          Change::NewerFieldInAFreeRegister}) {
        SCOPED_TRACE(int(change));
        records_.clear();
        GroupMemberRecord* current = newRecord(0x08048000, GroupMemberRecord::kMember);
        current->firstSuccessor = current;
        startGroup(true);
        current->flags |= GroupMemberRecord::kEntrySettled;
        m().reset();
        m().bindSubjectHomes();
        m().allocateTargetRegisterHeavy(kField, false, true, 5, true, kNoRegister);
        BlockRegisterMap& map = groupBlockCodeState.loopHead;
        m().saveRegisterMap(&map);
        groupBlockCodeState.loopHeadLabel = backEnd_.newLabel();
        groupBlockCodeState.loopHeadMap = &map;
        if (change == Change::MapHoldsItClean)
            map.setDirty(5, false);
        if (change == Change::MovedElsewhere)
            m().allocateSpecificTargetRegister(kField, true, true, 6, false);
        if (change == Change::NewerFieldInAFreeRegister)
            m().allocateTargetRegisterHeavy(kOtherField, false, true, 7, true, kNoRegister);
        currentGroupMember = current;
        EXPECT_EQ(change == Change::None, BlockRegisterMap::loopHeadTakesNoCode());
        EXPECT_EQ(groupBlockCodeState.loopHeadLabel, BlockRegisterMap::labelToEnter(current));
        currentGroupMember = nullptr;
        groupBlockCodeState = GroupBlockCodeState();
    }
}

// The prologue of a group: without prologue loads the first member is entered as any block is;
// with them the fields its members read (and, for 2, write while live after them) are loaded
// into the registers reserved for them, which its entry map names.
TEST_F(GroupEntryMapTest, ThePrologueLoadsTheReservedRegistersOfTheFirstMembersMap)
{
    struct Row {
        uint32_t prologueLoads;
        uint32_t reservedCount;
        ARegID reserved[2];
        TRegID registers[2];
    } rows[] = {
        {0, 0, {kNoRegister, kNoRegister}, {kNoRegister, kNoRegister}},
        {1, 1, {kField, kNoRegister}, {3, kNoRegister}},
        {2, 2, {kField, kOtherField}, {3, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "prologue loads " << row.prologueLoads);
        records_.clear();
        GroupMemberRecord* first = newRecord(0x08048000, GroupMemberRecord::kMember);
        GroupMemberRecord* second = newRecord(0x08048100, GroupMemberRecord::kMember);
        GroupMemberRecord* third = newRecord(0x08048200, GroupMemberRecord::kMember);
        first->firstSuccessor = second;
        second->firstSuccessor = third;
        first->use[kField >> 5] |= 1u << (kField & 31);
        // The second member writes three fields; only the other one is live after it.
        second->definition[kField >> 5] |= 1u << (kField & 31);
        second->definition[kOtherField >> 5] |= 1u << (kOtherField & 31);
        second->definition[kDeadField >> 5] |= 1u << (kDeadField & 31);
        translationSettings.deadCodeEliminationLevel = 2;
        std::memset(third->liveIn, 0, sizeof third->liveIn);
        third->liveIn[kOtherField >> 5] |= 1u << (kOtherField & 31);
        // EAX is read too: it has its home register already and is never reserved.
        first->use[0] |= 1u;
        prologueLoadsWord = row.prologueLoads;
        startGroup(true);
        registerBlock_[kField] = 0x1111;
        registerBlock_[kOtherField] = 0x2222;

        plantEntry();
        m().reset();
        BlockRegisterMap::applyAtBlockEntry();
        ASSERT_TRUE(first->isSettled());
        EXPECT_EQ(row.reservedCount, groupBlockCodeState.reservedCount);
        BlockRegisterMap map;
        first->loadEntryMap(&map);
        for (uint32_t i = 0; i < row.reservedCount; ++i) {
            EXPECT_EQ(row.reserved[i], groupBlockCodeState.reserved[i]);
            EXPECT_EQ(row.reserved[i], map.occupant[row.registers[i]]);
            EXPECT_EQ(row.registers[i], m().holderOf(row.reserved[i]));
        }
        EXPECT_TRUE(first->hasPlainEntryMap() == (row.reservedCount == 0));
        for (ARegID i = 0; i < 8; ++i)
            EXPECT_EQ(24 + i, m().holderOf(i));
        // What the prologue left in the reserved registers, through ESI and EDI.
        if (row.reservedCount > 0)
            backEnd_.emit(P::mr(Gpr(30), Gpr(row.registers[0])));
        if (row.reservedCount > 1)
            backEnd_.emit(P::mr(Gpr(31), Gpr(row.registers[1])));
        plantExit();
        const CallHarnessResult result = run(thread_);
        if (row.reservedCount > 0) {
            EXPECT_EQ(0x1111u, uint32_t(result.homes[6]));
        }
        if (row.reservedCount > 1) {
            EXPECT_EQ(0x2222u, uint32_t(result.homes[7]));
        }
        groupBlockCodeState = GroupBlockCodeState();
    }
}

// A member entered only from outside (no exit reached it before its code) starts in the first
// member's map and records it; one reached before starts in the map recorded then.
TEST_F(GroupEntryMapTest, AMemberStartsInItsRecordedMapOrInTheFirstMembersOne)
{
    GroupMemberRecord* first = newRecord(0x08048000, GroupMemberRecord::kMember);
    GroupMemberRecord* reached = newRecord(0x08048100, GroupMemberRecord::kMember);
    GroupMemberRecord* unreached = newRecord(0x08048200, GroupMemberRecord::kMember);
    first->use[kField >> 5] |= 1u << (kField & 31);
    prologueLoadsWord = 1;
    startGroup(true);
    BlockRegisterMap::applyAtBlockEntry();
    ASSERT_EQ(3u, m().holderOf(kField));
    // An exit of the first member reaches `reached` with the other field in r6 as well.
    m().allocateTargetRegisterHeavy(kOtherField, false, true, 6, true, kNoRegister);
    BlockRegisterMap::settleEntryMap(reached);
    m().reset();
    m().bindSubjectHomes();
    const TargetAddress before = backEnd_.getCurrentAddress();

    BlockRegisterMap::beginMember(reached);
    EXPECT_EQ(6u, m().holderOf(kOtherField));
    EXPECT_TRUE(m().isDirty(6));
    EXPECT_EQ(3u, m().holderOf(kField));
    BlockRegisterMap::beginMember(unreached);
    EXPECT_TRUE(unreached->isSettled());
    EXPECT_EQ(2046u, m().holderOf(kOtherField));
    EXPECT_EQ(3u, m().holderOf(kField)) << "the reserved register is held in every member";
    EXPECT_EQ(before, backEnd_.getCurrentAddress()) << "a member's start plants nothing";
}

} // namespace
