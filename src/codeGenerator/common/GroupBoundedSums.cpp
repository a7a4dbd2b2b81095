// Self-loop counters compared against a bound: which loops carry their sum uncropped.
#include "codeGenerator/common/GroupBoundedSums.h"

#include "codeGenerator/Tppc/BranchNodes.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNodeClasses.h"

namespace groupBoundedSums {

namespace {
using E = ExpressionType;

bool isRegisterRead(const AbstractOperation* x, uint32_t* reg)
{
    if (x == nullptr || !x->hasFlag(NodeFlag::RegisterRead) || x->registerId >= 8)
        return false;
    *reg = x->registerId;
    return true;
}

// The compares ordered by the node's value type: against a register or an immediate.
bool isOrderedBranch(const AbstractOperation* exit, bool* immediate)
{
    switch (exit->expressionType) {
    case E::BranchLessThan:
    case E::BranchLessOrEqual:
        *immediate = false;
        return exit->operandCount == 2;
    case E::BranchLessThanImm:
    case E::BranchLessOrEqualImm:
    case E::BranchGreaterThanImm:
    case E::BranchGreaterOrEqualImm:
        *immediate = true;
        return exit->operandCount == 1;
    default:
        return false;
    }
}

// The operand as the compare sees it once the group's branch strips its sign extension.
const AbstractOperation* compared(const AbstractOperation* x)
{
    return x != nullptr && x->is(E::SignExtendTo64) ? x->operands[0] : x;
}

// A sum that is never negative in 64 bits: two homes whose upper words are clear, or one and a
// non-negative immediate (addi/addis add it sign-extended). Bit r of *terms for each home read.
bool isNonNegativeSum(const AbstractOperation* sum, uint32_t cleanOnEntry, uint32_t* terms)
{
    if (sum == nullptr || sum->sizeType != kSize32)
        return false;
    uint32_t a = 0, b = 0;
    if (sum->is(E::Add) && sum->operandCount == 2 && isRegisterRead(sum->operands[0], &a) &&
        isRegisterRead(sum->operands[1], &b)) {
        *terms = (1u << a) | (1u << b);
        return (cleanOnEntry & *terms) == *terms;
    }
    if (sum->is(E::AddImm) && sum->operandCount == 1 && isRegisterRead(sum->operands[0], &a) &&
        int32_t(sum->immediates[0]) >= 0) {
        *terms = 1u << a;
        return (cleanOnEntry >> a) & 1;
    }
    return false;
}

// Every generated node that takes the sum is the register's definition or the branch, or the
// sign extension the branch strips: nothing else reads its upper word.
bool onlyDefinedAndCompared(const IRContext& context, const AbstractOperation* sum,
                            const AbstractOperation* definition, const AbstractOperation* exit)
{
    bool others = false;
    context.nodePool.forEachNode([&](AbstractOperation* node) {
        if (node == definition || node == exit || (node->useCount <= 0))
            return;
        for (uint32_t i = 0; i < node->operandCount; ++i) {
            if (node->operands[i] != sum)
                continue;
            const bool strippedForExit =
                node->is(E::SignExtendTo64) &&
                (exit->operands[0] == node || (exit->operandCount > 1 && exit->operands[1] == node));
            if (!strippedForExit)
                others = true;
        }
    });
    return !others;
}
}  // namespace

bool conditionBoundsSum(BranchCondition condition, uint32_t sumOperand, bool immediate,
                        bool isSigned, uint32_t k)
{
    const bool below = condition == kBranchLess || condition == kBranchLessOrEqual;
    const bool above = condition == kBranchGreater || condition == kBranchGreaterOrEqual;
    if (immediate) {
        // cmpdi takes the immediate sign-extended from 16 bits, cmpldi zero-extended. Below a
        // negative bound no sum of clean terms ever is: every round would pay both compares.
        if (!below || sumOperand != 0)
            return false;
        return isSigned ? int32_t(k) >= 0 && int32_t(k) <= 32767 : k < 0x10000;
    }
    return (below && sumOperand == 0) || (above && sumOperand == 1);
}

bool findBoundedSum(const IRContext& context, const AbstractOperation* exit, bool loopIsFirst,
                    uint32_t cleanOnEntry, uint32_t made, uint32_t leftDirty,
                    uint32_t takingDirt, BoundedSum* out)
{
    bool immediate = false;
    if (exit == nullptr || !isOrderedBranch(exit, &immediate))
        return false;
    const BranchRule* rule = groupBranchRule(exit->expressionType);
    if (rule == nullptr)
        return false;
    const BranchCondition condition = loopIsFirst ? rule->whenFalse : rule->whenTrue;
    const bool isSigned = exit->destinationType == kSigned;
    for (uint32_t s = 0; s < exit->operandCount; ++s) {
        if (!conditionBoundsSum(condition, s, immediate, isSigned, exit->immediates[0]))
            continue;
        const AbstractOperation* sum = compared(exit->operands[s]);
        uint32_t terms = 0;
        if (!isNonNegativeSum(sum, cleanOnEntry, &terms))
            continue;
        // The register the sum defines, as its last plain definition, made on every way.
        uint32_t j = kNoRegister;
        for (uint32_t r = 0; r < 8; ++r) {
            const AbstractOperation* d = context.definitions[r];
            if (d != nullptr && d->is(E::RegDefinition) && d->operands[0] == sum)
                j = r;
        }
        if (j == kNoRegister || !((made >> j) & 1) || !((leftDirty >> j) & 1) ||
            !((cleanOnEntry >> j) & 1) ||
            !onlyDefinedAndCompared(context, sum, context.definitions[j], exit))
            continue;
        uint32_t bound = kNoRegister;
        if (!immediate) {
            const AbstractOperation* other = compared(exit->operands[1 - s]);
            uint32_t k = 0;
            if (!isRegisterRead(other, &k) || k == j)
                continue;
            if (isSigned) {
                // Sign-extended in its home once, before the loop head: a register the member
                // never writes, reads only as a low word, and that is no term of the sum.
                if (context.definitions[k] != nullptr || !((takingDirt >> k) & 1) ||
                    ((terms >> k) & 1))
                    continue;
                bound = k;
            } else if (!((cleanOnEntry >> k) & 1)) {
                continue;
            }
        }
        out->sumRegister = j;
        out->boundRegister = bound;
        out->loopIsFirst = loopIsFirst;
        return true;
    }
    return false;
}

}  // namespace groupBoundedSums
