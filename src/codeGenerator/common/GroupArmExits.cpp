// Sunk definitions at the arms of a group member's two-way exit.
#include "codeGenerator/common/GroupArmExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/StatementShapes.h"
#include "codeGenerator/common/TraversalOrdering.h"

namespace groupBlockExits {

namespace {
// Written under the translation lock only.
uint64_t sunkNodeCount = 0;

void generateArm(TraversalOrdering* traversal, NodeList* sunk, BasicBlock* successor,
                 IRContext* context)
{
    sunkNodeCount += sunk->count();
    traversal->generateNodeList(sunk, context);
    genericRegisterManagement->backEnd()->plantExitToBlock(successor);
}
}  // namespace

bool generateConditionalArms(TraversalOrdering* traversal, AbstractOperation* exit,
                             IRContext* context)
{
    // Members are built with the basic block's branch on a 0/1 value; every other two-way
    // branch but the bit-and form has its compare-and-branch form too.
    if (currentGroupMember == nullptr || exit == nullptr || !exit->isBranch())
        return false;
    AbstractSuccessor* branch = static_cast<AbstractSuccessor*>(exit);
    if (!branch->isConditionalBranch() || exit->expressionType == ExpressionType::BranchAndBit ||
        branch->successor == nullptr || branch->falseSuccessor == nullptr)
        return false;
    GenericRegisterManagement& registers = *genericRegisterManagement;
    BackEnd& backEnd = *registers.backEnd();
    traversal->beginExitCode(exit);
    // A call-out queued by an earlier node goes before the branch.
    backEnd.flushPendingHelperCall();
    const Tlabel firstExit = backEnd.newLabel();
    // Taken when the branch's condition holds: the first successor.
    static_cast<ShapedBranch*>(exit)->generateGroupBlockBranchHeavy(false, firstExit);
    // Each arm starts from the register state at the branch.
    registers.checkpoint();
    generateArm(traversal, &traversal->secondArmSunk, branch->falseSuccessor, context);
    registers.rollback();
    backEnd.defineLabel(firstExit, 0);
    generateArm(traversal, &traversal->firstArmSunk, branch->successor, context);
    return true;
}

uint64_t nodesSunkIntoArms()
{
    return sunkNodeCount;
}

}  // namespace groupBlockExits
