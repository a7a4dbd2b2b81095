// Multi-result shapes: the primary part may reuse an operand, the others are fresh, and a part
// that nobody reads is dropped as soon as the node is generated.
#include "codeGenerator/common/MultiResultShapes.h"

#include "codeGenerator/common/ExpressionShapes.h"
#include "codeGenerator/common/ShapeAllocator.h"
#include "errorManager/tamber/ErrorCatalogue.h"

// Generates nodes that yield several values at once, driven by a small form: operand count, result
// count and whether the first result may take over an operand's register. The node's own generate
// runs once, after all registers are chosen, and each part then receives its register id in
// aRegId. A part's generateLite merely hands that id on, so the producing node must be generated
// before its parts.
const MultiResultForm ZeroOpTwoResultExpr::kForm = {0, 2, false};
const MultiResultForm OneOpTwoResultExpr::kForm = {1, 2, true};
const MultiResultForm TwoOpTwoResultExpr::kForm = {2, 2, true};
const MultiResultForm TwoOpThreeResultExpr::kForm = {2, 3, true};
const MultiResultForm ThreeOpTwoResultExpr::kForm = {3, 2, true};
const MultiResultForm ThreeOpThreeResultExpr::kForm = {3, 3, true};
const MultiResultForm ThreeOpFiveResultExpr::kForm = {3, 5, true};
const MultiResultForm FourOpTwoResultExpr::kForm = {4, 2, true};
const MultiResultForm FourOpThreeResultExpr::kForm = {4, 3, true};

namespace {
constexpr uint32_t kMaxParts = 5;
}

ARegID ResultPartExpr::generateLite()
{
    if (TraversalRecord* r = recordOf(this))
        r->resultReg = aRegId;
    return aRegId;
}

ARegID generateMultiResult(ShapedExpression* node, const MultiResultForm& form, bool heavy)
{
    ShapeAllocator alloc(heavy);
    GenericRegisterManagement& m = alloc.manager();
    const uint32_t n = form.operands;
    if (n > 4 || n > node->operandCount || form.results > kMaxParts)
        reportInvalidCodePath(HELIART_REPORT_STATE());
    ShapedExpression* parts[kMaxParts];
    for (uint32_t p = 0; p < form.results; ++p)
        parts[p] = static_cast<ShapedExpression*>(node->getResult(p));
    ARegID partReg[kMaxParts];

    // Primary result: an operand on its last use, or fresh.
    int reused = -1;
    if (form.primaryMayReuse)
        for (uint32_t i = 0; i < n && reused < 0; ++i)
            if (qualifiesForReuse(node->operands[i], 0))
                reused = int(i);
    // The operand to be reused is left out here; alloc.reuse takes it below as a result.
    for (uint32_t i = 0; i < n; ++i)
        if (int(i) != reused)
            alloc.read(ShapeAllocator::resultOf(node->operands[i]));
    // With three operands, five results and a reusable operand, part 0 takes that operand's id and
    // parts 1 to 4 get fresh ones; a form without reuse starts its fresh ids at part 0.
    uint32_t firstFresh = 0;
    if (reused >= 0) {
        partReg[0] = ShapeAllocator::resultOf(node->operands[reused]);
        alloc.reuse(partReg[0]);
        firstFresh = 1;
    } else if (form.primaryMayReuse) {
        partReg[0] = alloc.fresh(0);
        firstFresh = 1;
    }
    // Further results: all the ids first, then their registers in part order.
    for (uint32_t p = firstFresh; p < form.results; ++p)
        partReg[p] = alloc.freshId(0);
    for (uint32_t p = firstFresh; p < form.results; ++p)
        alloc.bindResult(partReg[p]);

    for (uint32_t i = 0; i < n; ++i)
        node->targetRegisters[i] = m.holderOf(ShapeAllocator::resultOf(node->operands[i]));
    for (uint32_t p = 0; p < form.results; ++p)
        parts[p]->ownTarget = m.holderOf(partReg[p]);
    node->ownTarget = parts[0]->ownTarget;
    node->generate();
    // The operand's register now holds part 0, so the operand's record gives it up before
    // consumeResult runs on it below.
    if (reused >= 0)
        recordOf(node->operands[reused])->resultReg = kNoRegister;

    for (uint32_t p = 0; p < form.results; ++p) {
        // Ids below 8 are subject registers with fixed homes and stay even when unread. Heavy
        // generation gives back the abstract register, lite only the target register, if one is
        // held.
        if (parts[p]->useCount == 0 && partReg[p] >= 8) {
            // Nobody reads this value: its register is free for the next node.
            if (heavy)
                m.releaseAbstractRegister(partReg[p]);
            else if (m.holderOf(partReg[p]) != kNoRegister)
                m.releaseTargetRegister(m.holderOf(partReg[p]), false);
            partReg[p] = kNoRegister;
        }
        parts[p]->aRegId = partReg[p];
    }
    for (uint32_t i = 0; i < n; ++i)
        node->operands[i]->consumeResult();
    if (node->hasFlag(NodeFlag::OrderedMemory))
        node->consumeResult();
    // The node as a whole has no single result; readers go through the parts.
    return kNoRegister;
}
