// Exits of a group member, run under qemu: an exit to a member lands at its label, an exit to a
// block outside the group leaves through the block, and a computed exit compares the target with
// its member successors, hottest first, up to the limit; the short cut into a member's group code.
#include "CallHarness.h"

#include "codeGenerator/common/CodeGenController.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kFellThrough = 0xFFFF;

class GroupExitTest : public CallHarnessFixture {
protected:
    void TearDown() override
    {
        currentGroupMember = nullptr;
        CallHarnessFixture::TearDown();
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

    std::vector<std::vector<uint64_t>> storage_;
    std::vector<GroupMemberRecord> records_ = std::vector<GroupMemberRecord>();
    uint64_t thread_[0x80] = {};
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

// 25 member successors and one block outside the group among them: the first 20 members are
// compared, each with its own branch; the others, and the block outside, fall through to the
// look-up that follows.
TEST_F(GroupExitTest, AComputedExitComparesTwentyMembersHottestFirst)
{
    records_.reserve(40);
    GroupMemberRecord* current = newRecord(newBlock(0x08050000), GroupMemberRecord::kMember |
                                                                     GroupMemberRecord::kExit);
    std::vector<GroupSuccessorLink> links(26);
    std::vector<GroupMemberRecord*> successors;
    for (uint32_t i = 0; i < 26; ++i) {
        const uint32_t flags = i == 3 ? GroupMemberRecord::kExit : GroupMemberRecord::kMember;
        successors.push_back(newRecord(newBlock(0x08060000 + 0x40 * i), flags));
        links[i].record = successors[i];
        links[i].next = i + 1 < 26 ? &links[i + 1] : nullptr;
    }
    current->computedSuccessors = &links[0];
    for (uint32_t i = 0; i < 26; ++i) {
        SCOPED_TRACE(i);
        // Labels live until the code is linked: each run takes its own.
        for (GroupMemberRecord* r : successors)
            r->label = backEnd_.newLabel();
        plantEntry();
        backEnd_.plantLoadImmediate(7, 0x08060000 + 0x40 * i);
        currentGroupMember = current;
        const TargetAddress from = backEnd_.getCurrentAddress();
        groupBlockExits::plantMemberCompares(backEnd_, 7, 20);
        const uint64_t comparesBytes = backEnd_.getCurrentAddress() - from;
        currentGroupMember = nullptr;
        backEnd_.plantLoadImmediate(3, kFellThrough);
        const Tlabel done = backEnd_.newLabel();
        backEnd_.defineLabel(done, 0);
        plantExit();
        for (uint32_t k = 0; k < 26; ++k)
            if (k != 3)
                plantMemberCode(successors[k], k, done);
        // Members 0 to 20 but the block outside (index 3): twenty compares.
        const uint64_t expected = i == 3 || i > 20 ? kFellThrough : i;
        EXPECT_EQ(expected, run(thread_).r3);
        EXPECT_LE(comparesBytes, 20u * 6u * 4u);
    }
}

TEST_F(GroupExitTest, NoComparesOutsideAGroup)
{
    const TargetAddress from = backEnd_.getCurrentAddress();
    groupBlockExits::plantMemberCompares(backEnd_, 7, 20);
    EXPECT_EQ(from, backEnd_.getCurrentAddress());
}

}  // namespace

// The controller makes its own back end and register manager: no fixture around it.
TEST(GroupShortCutTest, TheShortCutIsTheSuccessorsGroupEntry)
{
    CodeGenController* controller = new CodeGenController;
    std::vector<uint64_t> fromStorage(16, 0), toStorage(16, 0);
    BasicBlock* from = reinterpret_cast<BasicBlock*>(fromStorage.data());
    BasicBlock* to = reinterpret_cast<BasicBlock*>(toStorage.data());
    EXPECT_EQ(0u, controller->makeGroupBlockShortCut(nullptr, from, to, true, false));
    BasicBlockCodeInfo info;
    std::memset(&info, 0, sizeof info);
    info.groupCodeEntry = 0x7000123400;
    to->codeInfo = &info;
    to->flags = BLOCK_GROUP_CODE;
    EXPECT_EQ(0x7000123400u, controller->makeGroupBlockShortCut(nullptr, from, to, true, false));
    EXPECT_EQ(0x7000123400u, controller->makeGroupBlockShortCut(nullptr, from, to, false, true));
    to->codeInfo = nullptr;
    delete controller;
}
