// The layout of a group member's two-way exit.
#include "codeGenerator/common/GroupArmExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BranchNodes.h"
#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupBoundedSums.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/StatementShapes.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "codeGenerator/Tppc/ExitNodes.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "irConstructor/common/IRContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace groupBlockExits {

namespace {
// Written under the translation lock only.
uint64_t sunkNodeCount = 0;
uint64_t compareBranchCount = 0;

// One successor of the exit: its block, its record when it is a member, the nodes sunk to it.
struct Side {
    BasicBlock* block;
    GroupMemberRecord* member;
    NodeList* sunk;
    bool first; // the successor taken when the branch's condition holds
};

// A member reached by the conditional branch straight to its label: nothing to generate on
// the way (no sunk nodes, no map to enter, no loop head to refill): a branch back to the loop
// head lands on the loop head's label.
bool reachedPlainly(const Side& s)
{
    const GroupMemberRecord* m = s.member;
    if (m == nullptr || !s.sunk->isEmpty() || groupDirtyRegisters::cropsToward(m) != 0)
        return false;
    if (m == currentGroupMember && groupBlockCodeState.loopHeadEstablished())
        return BlockRegisterMap::loopHeadTakesNoCode();
    if (groupBlockCodeState.inProgress == 0)
        return BlockRegisterMap::entersPlainly(m);
    return !m->isSettled();
}

class ExitLayout {
public:
    ExitLayout(TraversalOrdering* traversal, ShapedBranch* branch, IRContext* context)
        : traversal_(traversal), branch_(branch), context_(context),
          registers_(*genericRegisterManagement), backEnd_(*registers_.backEnd())
    {
    }

    void generate(const Side& a, const Side& b)
    {
        const GroupMemberRecord* current = currentGroupMember;
        const bool firstFallsInto = (current->flags & GroupMemberRecord::kFirstFallsInto) != 0;
        const Side& f = firstFallsInto ? a : b; // on the fall-through side
        const Side& o = firstFallsInto ? b : a;
        if (f.member == nullptr && o.member == nullptr)
            return inlineAndBranched(f, o);
        if (f.member == nullptr || o.member == nullptr)
            return oneMember(f.member ? f : o, f.member ? o : f, f.member != nullptr);
        bothMembers(f, o);
    }

private:
    bool isNext(const Side& s) const { return s.member != nullptr && s.member == nextMember(); }

    bool isPlain(const Side& s) const { return reachedPlainly(s); }

    void branchTo(const Side& s, Tlabel label)
    {
        // The group-block branch is taken on the condition when not inverted: to the first.
        branch_->generateGroupBlockBranchHeavy(!s.first, label);
    }

    // The side's sunk nodes, then on to its successor: a member (fallen into when `branch` is
    // clear) or the exit that leaves the group.
    void emitSide(const Side& s, bool branch)
    {
        sunkNodeCount += s.sunk->count();
        traversal_->generateNodeList(s.sunk, context_);
        groupDirtyRegisters::plantCrops(backEnd_, groupDirtyRegisters::cropsToward(s.member));
        if (s.member != nullptr)
            BlockRegisterMap::jumpToMember(s.member, branch);
        else
            backEnd_.plantExitToBlock(s.block);
    }

    // `inlineSide` follows the branch; `branched` is reached by it through a label of its own.
    // Each starts from the register state at the branch.
    void viaLabel(const Side& inlineSide, const Side& branched, bool branchFromBranched)
    {
        const Tlabel label = backEnd_.newLabel();
        branchTo(branched, label);
        registers_.checkpoint();
        emitSide(inlineSide, true);
        registers_.rollback();
        backEnd_.defineLabel(label, 0);
        emitSide(branched, branchFromBranched);
    }

    // Straight to the plain member's label; the other side follows.
    void straightTo(const Side& plain, const Side& other)
    {
        branchTo(plain, BlockRegisterMap::labelToEnter(plain.member));
        BlockRegisterMap::settleEntryMap(plain.member);
        emitSide(other, !isNext(other));
    }

    // Both successors leave the group: the hotter inline.
    void inlineAndBranched(const Side& f, const Side& o)
    {
        const Tlabel label = backEnd_.newLabel();
        branchTo(o, label);
        registers_.checkpoint();
        emitSide(f, true);
        registers_.rollback();
        backEnd_.defineLabel(label, 0);
        emitSide(o, true);
    }

    void oneMember(const Side& m, const Side& s, bool memberFallsThrough)
    {
        if (memberFallsThrough && isNext(m) && s.sunk->isEmpty() &&
            groupDirtyRegisters::cropsToward(s.member) == 0) {
            // The exit leaves out of line, after the members; the member is fallen into.
            const Tlabel stub = backEnd_.newLabel();
            branchTo(s, stub);
            addPendingStubAt(stub, s.block, false);
            emitSide(m, false);
            return;
        }
        if (isNext(m)) {
            // Nodes sunk to the exit are generated in place: the exit stays inline, skipped by
            // the branch into the member.
            viaLabel(s, m, false);
            return;
        }
        if (!memberFallsThrough) {
            viaLabel(s, m, true);
            return;
        }
        if (isPlain(m)) {
            straightTo(m, s);
            return;
        }
        viaLabel(m, s, true);
    }

    void bothMembers(const Side& f, const Side& o)
    {
        if (isPlain(f) && !isNext(f))
            return straightTo(f, o);
        if (isPlain(o) && !isNext(o))
            return straightTo(o, f);
        if (isNext(f)) {
            // The other member's entry inline, skipped by the branch into the next one.
            viaLabel(o, f, false);
            return;
        }
        viaLabel(f, o, !isNext(o));
    }

    TraversalOrdering* traversal_;
    ShapedBranch* branch_;
    IRContext* context_;
    GenericRegisterManagement& registers_;
    BackEnd& backEnd_;
};
}  // namespace

namespace {
// A computed exit with nodes sunk off the way to its hottest successor: the compare with that
// successor goes before them, so that the member is entered without them. The target's value
// must already be in a register; the exit itself follows as ever (false: nothing laid out).
void compareBeforeSunkNodes(TraversalOrdering* traversal, AbstractOperation* exit)
{
    Expression* target = exit->getComputed();
    if (target == nullptr || traversal->secondArmSunk.isEmpty() || !traversal->firstArmSunk.isEmpty() ||
        exit->blockLeft == nullptr || (exit->blockLeft->flags & kBlockExitsThroughHelper))
        return;
    const TraversalRecord* record = recordOf(target);
    GenericRegisterManagement* registers = genericRegisterManagement;
    if (record == nullptr || registers == nullptr || !registers->isMapped(record->resultReg))
        return;
    // The hottest successor is entered from here: what it cannot take dirty is cropped first.
    if (const GroupSuccessorLink* hottest = currentGroupMember->computedSuccessors)
        groupDirtyRegisters::plantCrops(*registers->backEnd(),
                                        groupDirtyRegisters::cropsToward(hottest->record));
    compareHottestSuccessorEarly(*registers->backEnd(), registers->holderOf(record->resultReg));
}
}  // namespace

namespace {
// A loop counter left uncropped: the compare over 64 bits goes first, and taken it proves the
// counter clean, so the branch goes straight back to the loop head. The other way crops the
// counter and the word compare decides as ever.
void boundedSumTest(ShapedBranch* branch, const Side& first, const Side& second)
{
    const groupBoundedSums::BoundedSum* sum = groupDirtyRegisters::boundedSum(false);
    if (sum == nullptr)
        return;
    const Side& loop = sum->loopIsFirst ? first : second;
    GroupMemberRecord* member = currentGroupMember;
    BackEnd& backEnd = *genericRegisterManagement->backEnd();
    // The compare must see the sum itself: a sign extension the modifier left on an operand
    // would compare its low word, which proves nothing of the home.
    bool wholeOperands = true;
    for (uint32_t i = 0; i < branch->operandCount; ++i)
        if (branch->operands[i]->is(ExpressionType::SignExtendTo64))
            wholeOperands = false;
    if (wholeOperands && groupDirtyRegisters::boundedSum(true) != nullptr &&
        loop.member == member && reachedPlainly(loop)) {
        readAllOperands(branch, true);
        plantWideGroupBlockBranch(*branch, *groupBranchRule(branch->expressionType), !loop.first,
                                  BlockRegisterMap::labelToEnter(member));
    }
    groupDirtyRegisters::plantCrops(backEnd, 1u << sum->sumRegister);
}

// The two-way exit that generateConditionalArms lays out, or null.
AbstractSuccessor* laidOutBranch(AbstractOperation* exit)
{
    return currentGroupMember != nullptr && exitComparesWords(exit)
               ? static_cast<AbstractSuccessor*>(exit)
               : nullptr;
}
}  // namespace

bool exitComparesWords(AbstractOperation* exit)
{
    if (exit == nullptr || armExitGenerator != &generateConditionalArms ||
        (exit->isBlockExit() && translationSettings.partialDeadCodeCj != 0))
        return false;
    // Members are built with the basic block's branch on a 0/1 value; every other two-way
    // branch but the bit-and form has its compare-and-branch form too.
    if (!exit->isBranch())
        return false;
    AbstractSuccessor* branch = static_cast<AbstractSuccessor*>(exit);
    return branch->isConditionalBranch() && exit->expressionType != ExpressionType::BranchAndBit &&
           branch->successor != nullptr && branch->falseSuccessor != nullptr;
}

bool generateConditionalArms(TraversalOrdering* traversal, AbstractOperation* exit,
                             IRContext* context)
{
    if (currentGroupMember != nullptr && exit != nullptr && exit->isBlockExit() &&
        translationSettings.partialDeadCodeCj != 0) {
        compareBeforeSunkNodes(traversal, exit);
        return false;
    }
    AbstractSuccessor* branch = laidOutBranch(exit);
    if (branch == nullptr)
        return false;
    traversal->beginExitCode(exit);
    if (exit->expressionType != ExpressionType::BranchOnValue)
        ++compareBranchCount;
    // A call-out queued by an earlier node goes before the branch.
    genericRegisterManagement->backEnd()->flushPendingHelperCall();
    const Side first{branch->successor, memberFor(branch->successor), &traversal->firstArmSunk, true};
    const Side second{branch->falseSuccessor, memberFor(branch->falseSuccessor),
                      &traversal->secondArmSunk, false};
    boundedSumTest(static_cast<ShapedBranch*>(exit), first, second);
    ExitLayout(traversal, static_cast<ShapedBranch*>(exit), context).generate(first, second);
    // Past an exit that may return to the member's loop head nothing of the member follows:
    // the values its nodes still hold for later rounds are given up, and the loop head closes.
    if (groupBlockCodeState.loopHeadEstablished()) {
        traversal->consumeLeftoverResults(exit);
        BlockRegisterMap::endMember();
    }
    return true;
}

uint64_t nodesSunkIntoArms()
{
    return sunkNodeCount;
}

uint64_t compareBranchExits()
{
    return compareBranchCount;
}

}  // namespace groupBlockExits
