// TEMPORARY: stand-in generate operations of a few node classes, emitting the obvious words.
#include "InterimNodeGenerate.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/RegisterDefinitions.h"
#include "codeGenerator/common/RegisterReads.h"
#include "irConstructor/common/IRContext.h"

#include <new>

// Gives pool nodes small classes whose generate operations emit PowerPC words straight through the
// back end. Placement swaps a node's class inside its slot and keeps its record, so it has to come
// before generation. The emitters read operands from targetRegisters and write to ownTarget, so
// registers must be assigned by then. Branches also append their operand registers to this shared
// list; nothing here empties it, so entries from successive blocks pile up until a caller clears
// it.
std::vector<std::vector<TRegID>> interimBranchOperandRegisters;

namespace {
typedef PpcInstructions P;
BackEnd& backEnd() { return *genericRegisterManagement->backEnd(); }
Gpr g(TRegID t) { return Gpr(t); }

class InterimConstantExpr : public ZeroOpIntegerExpr {
public:
    void generate() override { backEnd().plantLoadImmediate(ownTarget, immediates[0]); }
};

class InterimAddExpr : public TwoOpIntegerExpr {
public:
    void generate() override { backEnd().emit(P::add(g(ownTarget), g(targetRegisters[0]), g(targetRegisters[1]))); }
};

class InterimSubtractExpr : public TwoOpIntegerExpr {
public:
    void generate() override
    {
        // subf computes its second source minus its first, so the operands go in swapped: with 10
        // and 3 as operands 0 and 1 the result is 7.
        backEnd().emit(P::subf(g(ownTarget), g(targetRegisters[1]), g(targetRegisters[0])));
    }
};

class InterimXorExpr : public TwoOpIntegerExpr {
public:
    void generate() override
    {
        backEnd().emit(P::xor_(g(ownTarget), g(targetRegisters[0]), g(targetRegisters[1])));
    }
};

class InterimAddImmExpr : public OneOpIntegerExpr {
public:
    // The immediate is narrowed to the signed 16 bits that addi encodes, so it must lie between
    // -32768 and 32767.
    void generate() override { backEnd().emit(P::addi(g(ownTarget), g(targetRegisters[0]), int16_t(immediates[0]))); }
};

class InterimFloatAddExpr : public TwoOpFloatExpr {
public:
    void generate() override
    {
        backEnd().emit(P::fadd(Fpr(ownTarget), Fpr(targetRegisters[0]), Fpr(targetRegisters[1])));
    }
};

class InterimSignExtendExpr : public OneOpIntegerExpr {
public:
    void generate() override { backEnd().emit(P::extsw(g(ownTarget), g(targetRegisters[0]))); }
};

// Signed a < b as 0 or 1: the LT bit of cr0 rotated into bit 31.
class InterimLessThanExpr : public TwoOpIntegerExpr {
public:
    void generate() override
    {
        backEnd().emit(P::cmpd(CrField(0), g(targetRegisters[0]), g(targetRegisters[1])));
        backEnd().emit(P::mfcr(g(ownTarget)));
        // For 3 < 5 the copied word has its top bit set, and rotating left by one makes that bit
        // the value 1. For equal operands LT is clear, and the mask drops the EQ bit and the other
        // condition fields, leaving 0.
        backEnd().emit(P::rlwinm(g(ownTarget), g(ownTarget), 1, 31, 31));
    }
};

template <typename T>
AbstractOperation* place(AbstractOperation* node)
{
    static_assert(sizeof(T) <= IRNodePool::kSlotSize, "fits a node slot");
    // Constructing T may overwrite these fields, so they are copied out first and written back
    // afterwards. State that a class keeps outside NodeRecord is not carried over.
    NodeRecord saved = *static_cast<NodeRecord*>(node);
    AbstractOperation* fresh = new (static_cast<void*>(node)) T;
    *static_cast<NodeRecord*>(fresh) = saved;
    return fresh;
}
} // namespace

void InterimBranchOnValue::generate()
{
    interimBranchOperandRegisters.push_back(std::vector<TRegID>(targetRegisters, targetRegisters + operandCount));
    backEnd().emit(P::cmpwi(CrField(0), g(targetRegisters[0]), 0));
}

void InterimBranchOnValue::generateGroupBlockBranch(bool, Tlabel)
{
    interimBranchOperandRegisters.push_back(std::vector<TRegID>(targetRegisters, targetRegisters + operandCount));
    // A single operand is recorded without emitting a compare, so cr0 stays as earlier code left
    // it.
    if (operandCount == 2)
        backEnd().emit(P::cmpw(CrField(0), g(targetRegisters[0]), g(targetRegisters[1])));
}

AbstractOperation* interimPlaceGeneratedClass(AbstractOperation* node)
{
    using E = ExpressionType;
    const uint32_t type = toU32(node->expressionType);
    // This range is tested before the switch, so a case added below for a value from 6 to 29 would
    // never be reached.
    if (type >= 6 && type <= 29)
        return place<InterimBranchOnValue>(node);
    switch (node->expressionType) {
    case E::Constant:
        return place<InterimConstantExpr>(node);
    case E::Add:
        return place<InterimAddExpr>(node);
    case E::Subtract:
        return place<InterimSubtractExpr>(node);
    case E::Xor:
        return place<InterimXorExpr>(node);
    case E::AddImm:
        return place<InterimAddImmExpr>(node);
    case E::LessThan:
        return place<InterimLessThanExpr>(node);
    case E::FloatAdd:
        return place<InterimFloatAddExpr>(node);
    case E::SignExtendTo64:
        return place<InterimSignExtendExpr>(node);
    case E::RegisterRead:
        return place<codegen::RegisterReadExpr>(node);
    case E::RegDefinition:
        return place<codegen::RegDefinition>(node);
    case E::RegDefinitionImm:
        return place<codegen::RegDefinitionImm>(node);
    case E::KeptRegDefinition:
        return place<codegen::SuppressedRegDefinition>(node);
    case E::KeptRegDefinitionImm:
        return place<codegen::SuppressedRegDefinitionImm>(node);
    case E::RetiredDefinitionHolder:
        return place<codegen::SettledRegDefinition>(node);
    default:
        return node; // keeps the IR's class: generating it reports an invalid code path
    }
}

void interimPlaceGeneratedClasses(IRContext& context)
{
    // The returned pointer can be dropped because the new object occupies the node's own slot.
    context.nodePool.forEachNode([](AbstractOperation* node) { interimPlaceGeneratedClass(node); });
}
