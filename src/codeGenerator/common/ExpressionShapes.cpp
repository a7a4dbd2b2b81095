// The single-result shapes: operands read, one of them perhaps reused as the result, the
// node's generate, then the operands' uses consumed.
#include "codeGenerator/common/ExpressionShapes.h"

#include "codeGenerator/common/ShapeAllocator.h"
#include "errorManager/tamber/ErrorCatalogue.h"

// Generates code for an IR node that has one result and at most four operands, driven by a small
// table per shape. Each form says how many operands are read, the class of the result, and whether
// a dying operand may hand its register on. generateSingleResult settles the result register,
// reads the operands, stores the target registers in the node, runs generate, and only then
// consumes the operands' uses, so that they still count as live while the code is planted.
typedef SingleResultForm F;
const F ZeroOpIntegerExpr::kForm = {0, F::kInteger, F::kNoReuse, false, true};
const F ZeroOpFloatExpr::kForm = {0, F::kFloating, F::kNoReuse, true, true};
const F OneOpIntegerExpr::kForm = {1, F::kInteger, F::kReusedLast, true, false};
const F OneOpOrderedIntegerExpr::kForm = {1, F::kInteger, F::kReusedLast, true, true};
const F OneOpFloatExpr::kForm = {1, F::kFloating, F::kReusedLast, true, false};
const F TwoOpIntegerExpr::kForm = {2, F::kInteger, F::kReusedLast, true, true};
const F TwoOpFloatExpr::kForm = {2, F::kFloating, F::kReusedLast, true, true};
const F OneOpKeptFloatExpr::kForm = {1, F::kFloating, F::kNoReuse, true, false};
const F TwoOpKeptFloatExpr::kForm = {2, F::kFloating, F::kNoReuse, true, true};
const F ThreeOpIntegerExpr::kForm = {3, F::kInteger, F::kReusedLast, true, true};
const F FourOpIntegerExpr::kForm = {4, F::kInteger, F::kNoReuse, false, true};
const F OneOpLoadExpr::kForm = {F::kAnyOperandCount, F::kClassOfNode, F::kReusedInTurn, true, true};

bool qualifiesForReuse(const AbstractOperation* operand, uint32_t requiredClass)
{
    const TraversalRecord* r = recordOf(operand);
    // One remaining use means the asking node is the last reader. Ids up to 181 are refused
    // because a subject register must keep its value after the node.
    return r && r->remainingUses == 1 && r->resultReg > 181 && r->resultReg < kAbstractRegisterTableSize &&
           operand->registerClass() == requiredClass;
}

ARegID generateSingleResult(ShapedExpression* node, const SingleResultForm& form, bool heavy)
{
    ShapeAllocator alloc(heavy);
    GenericRegisterManagement& m = alloc.manager();
    const uint32_t n = form.operands == F::kAnyOperandCount ? node->operandCount : form.operands;
    // A form asking for more operands than the node has would read past its operand list.
    if (n > 4 || n > node->operandCount)
        reportInvalidCodePath(HELIART_REPORT_STATE());
    const uint32_t cls = form.resultClass == F::kClassOfNode ? (node->registerClass() == 1 ? 1u : 0u)
                                                              : uint32_t(form.resultClass);
    TraversalRecord* own = recordOf(node);
    ARegID result = kNoRegister;
    int reused = -1;

    const ARegID preferred = own ? own->resultTarget : kNoPreferredRegister;
    // On this path no operand is taken over, so reused stays -1 and every operand keeps its own
    // register.
    if (heavy && form.preferredRegister && preferred != kNoPreferredRegister && m.isMapped(preferred)) {
        // The result goes straight into the subject register it will be defined into.
        m.touchDefinedRegister(preferred);
        result = preferred;
        for (uint32_t i = 0; i < n; ++i)
            alloc.read(ShapeAllocator::resultOf(node->operands[i]));
    } else {
        // The first operand that qualifies wins: if operands 0 and 1 are both dying temporaries of
        // the right class, operand 0 is taken.
        if (form.reuse != F::kNoReuse)
            for (uint32_t i = 0; i < n && reused < 0; ++i)
                if (qualifiesForReuse(node->operands[i], cls))
                    reused = int(i);
        for (uint32_t i = 0; i < n; ++i) {
            if (int(i) == reused && form.reuse == F::kReusedLast)
                continue;
            const ARegID a = ShapeAllocator::resultOf(node->operands[i]);
            if (int(i) == reused)
                alloc.reuse(a);
            else
                alloc.read(a);
        }
        // Taken over only after the other operands were read; kReusedInTurn instead does it at the
        // operand's own place in the loop.
        if (reused >= 0 && form.reuse == F::kReusedLast)
            alloc.reuse(ShapeAllocator::resultOf(node->operands[reused]));
        result = reused >= 0 ? ShapeAllocator::resultOf(node->operands[reused]) : alloc.fresh(cls);
    }

    // Looked up after the last read and allocation, because any of those may still bind or move a
    // register.
    node->ownTarget = m.holderOf(result);
    for (uint32_t i = 0; i < n; ++i)
        node->targetRegisters[i] = m.holderOf(ShapeAllocator::resultOf(node->operands[i]));
    node->generate();
    // The operand gives up the id before its last use is consumed below, so the id belongs to the
    // node's result alone.
    if (reused >= 0)
        recordOf(node->operands[reused])->resultReg = kNoRegister; // now the node's result
    for (uint32_t i = 0; i < n; ++i)
        node->operands[i]->consumeResult();
    if (form.dropsListUse && node->hasFlag(NodeFlag::OrderedMemory) && own) {
        // The record gets its result first, since consumeResult works on the node itself here.
        own->resultReg = result;
        node->consumeResult();
    }
    return result;
}
