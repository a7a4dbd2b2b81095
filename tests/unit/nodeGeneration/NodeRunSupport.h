// Running single nodes: nodes made directly (no folding), each block generated into the same
// code memory, called under the register block, and the fields read back.
#ifndef HELIART_TESTS_UNIT_NODEGENERATION_NODERUNSUPPORT_H
#define HELIART_TESTS_UNIT_NODEGENERATION_NODERUNSUPPORT_H

#include "../codeGeneratorCore/GeneratedBlockSupport.h"

#include "codeGenerator/common/StatementShapes.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

#include <initializer_list>

class NodeRunFixture : public GeneratedBlockFixture {
protected:
    using E = ExpressionType;

    // Fields the tests use: 32-bit results from 64 up, 64-bit values at even ids 92-110,
    // doubles at 128 + 4k.
    static constexpr uint32_t kResult = 64, kWide = 92, kDouble = 128;

    // A new block: fresh IR, records and code memory.
    void freshBlock(bool groupBlock = false)
    {
        context_.reset(new IRContext);
        context_->settings.groupBlockInProgress = groupBlock;
        context_->resetForBlock();
        expressionBuilder.irContext = context_.get();
        ordering_->resetRecordPool();
        const TargetAddress base = reinterpret_cast<TargetAddress>(memory_.base());
        buffer_.init(base, base + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
    }

    Expression* node(ExpressionType type, uint32_t size, uint32_t valueType,
                     std::initializer_list<Expression*> operands, std::initializer_list<uint32_t> immediates = {})
    {
        AbstractOperation* n = context_->createNode(type);
        n->sizeType = size;
        n->destinationType = valueType;
        n->resultCount = 1;
        n->operandCount = 0;
        for (Expression* operand : operands)
            n->operands[n->operandCount++] = operand;
        n->immediateCount = 0;
        for (uint32_t immediate : immediates)
            n->immediates[n->immediateCount++] = immediate;
        n->setRegisterClass(registerClassOf(valueType));
        return static_cast<Expression*>(n);
    }

    // A statement node (store) that the block generates in its place.
    AbstractOperation* statement(ExpressionType type, uint32_t size, uint32_t valueType,
                                 std::initializer_list<Expression*> operands)
    {
        AbstractOperation* n = context_->createNode(type);
        n->sizeType = size;
        n->destinationType = valueType;
        n->operandCount = 0;
        for (Expression* operand : operands) {
            n->operands[n->operandCount++] = operand;
            operand->addUse();
        }
        n->setRegisterClass(registerClassOf(valueType));
        n->setFlag(NodeFlag::Store);
        n->useCount = 1;
        return n;
    }

    // Everything but a group block's branch through the build-order driver, the branch held out
    // of the block. Group-block exits are planted with the members' register maps, which the
    // ordered driver does not carry yet: the test plants the branch's group-block form itself,
    // the branch holding the record the driver would give it.
    void generateAllButBranch(AbstractBranch* branch)
    {
        const int32_t uses = branch->useCount;
        branch->useCount = 0;
        generateThroughDriver(false);
        branch->useCount = uses;
        TraversalRecord* r = ordering_->allocateTraversalRecord();
        r->attach(0);
        r->remainingUses = uint16_t(uses);
        branch->traversalRecord = r;
    }

    Expression* reg(uint32_t x86Register) { return b().readRegister32(x86Register, kPlainBits); }
    Expression* wide(uint32_t field) { return b().readRegister(field, kPlainBits, kSize64); }
    Expression* real(uint32_t field) { return b().readRegister(field, kDoubleFloat, kSize64); }

    // A 32-bit result, also when the field is one of the 64-bit ones (its low half).
    uint32_t result32(uint32_t field) const
    {
        return GenericRegisterManagement::registerWidthOf(field) == 64 ? uint32_t(block_.slot64(field))
                                                                        : block_.slot(field);
    }

    void setDouble(uint32_t field, double v) { std::memcpy(block_.bytes + 4 * field, &v, 8); }
    double doubleAt(uint32_t field) const
    {
        double v;
        std::memcpy(&v, block_.bytes + 4 * field, 8);
        return v;
    }
};

#endif
