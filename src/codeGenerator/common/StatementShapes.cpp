// Statement, store and branch shapes.
#include "codeGenerator/common/StatementShapes.h"

#include "codeGenerator/common/ShapeAllocator.h"
#include "irConstructor/common/IRContext.h"

// Takes nodes without a value through one sequence: request a register for each operand, emit the
// node's code, then consume the operands. Holders are looked up only after all the requests, so
// targetRegisters shows where the operands finally are. At most four operands are handled.
void readAllOperands(AbstractOperation* node, bool heavy)
{
    ShapeAllocator alloc(heavy);
    const uint32_t n = node->operandCount < 4 ? node->operandCount : 4;
    for (uint32_t i = 0; i < n; ++i)
        alloc.read(ShapeAllocator::resultOf(node->operands[i]));
    for (uint32_t i = 0; i < n; ++i)
        node->targetRegisters[i] = alloc.manager().holderOf(ShapeAllocator::resultOf(node->operands[i]));
}

void consumeAllOperands(AbstractOperation* node)
{
    const uint32_t n = node->operandCount < 4 ? node->operandCount : 4;
    // An operand that appears twice is consumed twice, once for each place.
    for (uint32_t i = 0; i < n; ++i)
        node->operands[i]->consumeResult();
}

ARegID StatementExpr::generateStatement(bool heavy)
{
    readAllOperands(this, heavy);
    generate();
    consumeAllOperands(this);
    // An ordered memory statement gives up its own use here; its record is set to no register
    // first, because the drivers store the returned value only afterwards.
    if (hasFlag(NodeFlag::OrderedMemory)) {
        if (TraversalRecord* r = recordOf(this))
            r->resultReg = kNoRegister;
        consumeResult();
    }
    return kNoRegister;
}

ARegID TwoOpStoreExpr::generateStore(bool heavy)
{
    if (hasFlag(NodeFlag::RegisterDefinition))
        IRContext::getValueSource(this); // for its effect on a kept definition
    readAllOperands(this, heavy);
    generate();
    // Operands are consumed only after generate, which still needs their registers.
    consumeAllOperands(this);
    return kNoRegister;
}

ARegID ShapedBranch::generateLite()
{
    readAllOperands(this, false);
    generate();
    consumeAllOperands(this);
    consumeResult(); // the branch's own use, whatever its flags
    return kNoRegister;
}

void ShapedBranch::generateGroupBlockBranchHeavy(bool taken, Tlabel label)
{
    readAllOperands(this, true);
    generateGroupBlockBranch(taken, label);
    consumeAllOperands(this);
    consumeResult();
}
