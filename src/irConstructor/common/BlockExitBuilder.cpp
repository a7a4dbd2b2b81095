// BlockExitBuilder: how the block driver ends a block, through the IR context's exit makers.
#include "irConstructor/common/BlockExitBuilder.h"

#include "irConstructor/common/GenericExpressionInterface.h"

namespace {
// Ends a block with a direct, computed, run-loop or conditional exit obtained from the IR context.
// Mode words arrive by pointer, and a null pointer counts as mode 0. A conditional exit whose
// condition is already constant shrinks to a direct exit; otherwise the global expression builder
// makes the branch and the context installs it. The interpreter exit builds on the conditional one
// and then redirects its successor.
uint64_t modeOf(const uint64_t* modeWord)
{
    return modeWord ? *modeWord : 0;
}
} // namespace

void BlockExitBuilder::setPreExitExpression(Expression* expression, IRContext* context)
{
    context->preExitExpression = expression;
}

AbstractSuccessor* BlockExitBuilder::plantDirectExit(BasicBlock* block, uint32_t target,
                                                     const uint64_t* modeWord, IRContext* context)
{
    return context->allocateDirectExit(block, target, modeOf(modeWord));
}

// Leaves the kind of exit to allocateExitForTarget, where plantIndirectExit asks for a computed
// exit outright.
AbstractSuccessor* BlockExitBuilder::plantComputedExit(BasicBlock* block, Expression* target,
                                                       const uint64_t* modeWord,
                                                       IRContext* context, uint32_t)
{
    return context->allocateExitForTarget(block, target, modeOf(modeWord));
}

AbstractSuccessor* BlockExitBuilder::plantIndirectExit(BasicBlock* block, Expression* target,
                                                       const uint64_t* modeWord,
                                                       IRContext* context)
{
    return context->allocateComputedExit(block, target, modeOf(modeWord));
}

// Neither a target nor the mode goes into this exit; the node is made from the block alone.
AbstractSuccessor* BlockExitBuilder::plantRunLoopExit(BasicBlock* block, const uint64_t*,
                                                      IRContext* context)
{
    return context->allocateExitNode(block);
}

AbstractSuccessor* BlockExitBuilder::plantConditionalExit(BasicBlock* block, Expression* condition,
                                                          uint32_t trueTarget,
                                                          const uint64_t* trueMode,
                                                          uint32_t falseTarget,
                                                          const uint64_t* falseMode,
                                                          IRContext* context)
{
    // A known condition needs no branch: constant 0 gives a direct exit to falseTarget under its
    // own mode, and another constant, such as 1 or 5, one to trueTarget.
    if (condition->hasFlag(NodeFlag::Constant)) {
        if (condition->constantValue() != 0)
            return context->allocateDirectExit(block, trueTarget, modeOf(trueMode));
        return context->allocateDirectExit(block, falseTarget, modeOf(falseMode));
    }
    // The builder is global and works in the context it points to, so it is aimed at this one for
    // a single call and then put back for whoever was using it.
    IRContext* previous = expressionBuilder.irContext;
    expressionBuilder.irContext = context;
    AbstractBranch* branch = expressionBuilder.makeConditionalBranch(condition, trueTarget, trueMode,
                                                                     falseTarget, falseMode);
    expressionBuilder.irContext = previous;
    context->installBranchExit(block, branch);
    return branch;
}

AbstractSuccessor* BlockExitBuilder::plantInterpreterExitIf(BasicBlock* block, Expression* condition,
                                                            uint32_t target,
                                                            const uint64_t* modeWord,
                                                            IRContext* context)
{
    // Both arms share target and mode, so the successor set below is what tells them apart. A
    // constant 1 yields a direct exit that is redirected, a run-time condition a branch.
    AbstractSuccessor* exit =
        plantConditionalExit(block, condition, target, modeWord, target, modeWord, context);
    // A constant false condition left the plain exit alone.
    if (!condition->hasFlag(NodeFlag::Constant) || condition->constantValue() != 0)
        exit->successor = context->blockDirectory->makeInterpreterEntry(target, modeOf(modeWord));
    return exit;
}
