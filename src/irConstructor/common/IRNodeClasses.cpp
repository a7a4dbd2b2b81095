// The concrete IR node classes: mask rules, definitions, and the class of each ExpressionType.
#include "irConstructor/common/IRNodeClasses.h"

#include "irConstructor/common/IRErrors.h"

#include <new>

namespace {
uint64_t signExtend32(uint32_t value)
{
    // The step through int32_t copies bit 31 upwards: 0xFFFFFF00 becomes 0xFFFFFFFFFFFFFF00, while
    // 0x7FFFFFFF keeps its upper half clear. Widening the unsigned value directly would always
    // clear the upper half.
    return uint64_t(int64_t(int32_t(value)));
}

uint64_t operandMask(AbstractOperation* node, uint32_t i)
{
    // A virtual call, so the operand answers by its own class's rule and the question travels down
    // the expression tree. Operand i must not be null.
    return node->operands[i]->getPossibleBitsMask();
}

uint32_t widthOf(uint32_t sizeType)
{
    switch (sizeType) {
    case kSize8:
        return 8;
    case kSize16:
        return 16;
    case kSize32:
        return 32;
    default:
        return 64;
    }
}

uint64_t shiftRightImmBits(AbstractOperation* node)
{
    // The count keeps seven bits, so it can be 64 to 127. C++ leaves a 64-bit shift by that much
    // undefined, hence the separate zero result on the logical path.
    uint32_t n = node->immediates[0] & 127;
    uint64_t mask = operandMask(node, 0);
    uint64_t logical = n < 64 ? mask >> n : 0;
    if (node->destinationType != kSigned)
        return logical;
    uint32_t width = widthOf(node->sizeType);
    // If the sign bit cannot be set, the shift brings in zeros only, and the logical mask is
    // already exact.
    if (!((mask >> (width - 1)) & 1))
        return logical;
    // k is the lowest bit that receives copies of the sign. For a 32-bit value shifted by 4, k is
    // 28 and the fill is 0xF0000000; an operand mask of 0x80000000 then gives 0x08000000 |
    // 0xF0000000 = 0xF8000000.
    uint32_t k = (width - n) & 127;
    uint64_t fill = 0;
    // A 64-bit value shifted by 0 has k = 64: nothing is filled, and the undefined shift by 64 is
    // avoided.
    if (k < 64) {
        fill = ~uint64_t(0) << k;
        // Cuts the fill to the value's width. For a 32-bit shift by 0 this leaves nothing, since k
        // is 32. At width 64 there is nothing to cut, and building the mask would itself shift by
        // 64.
        if (width < 64)
            fill &= (uint64_t(1) << width) - 1;
    }
    return logical | fill;
}

uint64_t mulImmBits(AbstractOperation* node)
{
    // Multiplying by a power of two only moves bits, so the mask can be multiplied too: 0xFF times
    // 4 gives 0x3FC. Other factors add shifted copies, and carries break the rule: with factor 3
    // and mask 3 the product is 9, yet the value 2 gives 6, whose bits lie outside 9. Factors not
    // listed take the wider default mask.
    switch (node->immediates[0]) {
    case 2:
    case 4:
    case 8:
    case 32:
    case 512:
    case 8192:
        return operandMask(node, 0) * node->immediates[0];
    default:
        return defaultPossibleBitsMask(node->destinationType, node->sizeType);
    }
}

uint64_t loadBits(AbstractOperation* node)
{
    // Only an unsigned load promises clear bits above its size; for any other destination type
    // every bit may be set.
    if (node->destinationType == kUnsigned)
        return defaultPossibleBitsMask(kUnsigned, node->sizeType);
    return ~uint64_t(0);
}

// Null until setGeneratedClassPlacer is called; nodePlacerFor then goes straight to the IR's own
// classes.
GeneratedClassPlacer generatedClassPlacer = nullptr;

// The placer of each type, read at each node's creation: finding it through the switches of
// the IR's and the code generator's classes cost more than the rest of the creation. Filled a
// type at a time from the same switches when a node of the type is first made (a run makes
// few of the types, and a start that asked for all would run every case of the switches);
// emptied when the hook is set. Two threads that fill one entry store the same placer.
NodePlacer placerTable[kExpressionTypeCount];
} // namespace

uint64_t possibleBitsByType(AbstractOperation* node)
{
    using E = ExpressionType;
    // Chooses by the expressionType field and not by the C++ class, so the field must be set
    // before a mask is asked for. Too wide a mask only loses precision, but one that leaves out a
    // possible bit is wrong.
    switch (node->expressionType) {
    case E::Constant:
        // The immediate is zero-extended here, unlike in the And and Or immediate forms below.
        return node->immediates[0];
    case E::And:
        return operandMask(node, 0) & operandMask(node, 1);
    case E::Or:
        return operandMask(node, 0) | operandMask(node, 1);
    case E::AndImm:
        // The sign extension matters: immediate 0xFFFFFF00 leaves bits 32 to 63 of the operand
        // possible, where a zero-extended one would wrongly rule them out.
        return operandMask(node, 0) & signExtend32(node->immediates[0]);
    case E::OrImm:
        return operandMask(node, 0) | signExtend32(node->immediates[0]);
    case E::ShiftLeftImm: {
        // The shifted mask is not cut to the node's size: 0xFFFFFFFF shifted by 4 gives
        // 0xFFFFFFFF0. A count of 64 or more gives an empty mask.
        uint32_t n = node->immediates[0] & 127;
        return n < 64 ? operandMask(node, 0) << n : 0;
    }
    case E::ShiftRightImm:
        return shiftRightImmBits(node);
    case E::MultiplyImm:
        return mulImmBits(node);
    case E::Equal:
    case E::EqualImm:
    case E::LessOrEqual:
    case E::LessOrEqualImm:
    case E::LessThan:
    case E::LessThanImm:
    case E::NotEqual:
    case E::NotEqualImm:
    case E::FloatEqual:
    case E::FloatLessOrEqual:
    case E::FloatLessThan:
    case E::FloatLessOrGreater:
        return 1;
    case E::FloatLoad:
    case E::FloatLoadAid:
    case E::FloatLoadCompanion:
    case E::Load:
    case E::LoadAid:
    case E::LoadBits:
    case E::SharedLoad:
    case E::SharedFloatLoad:
        return loadBits(node);
    default:
        return defaultPossibleBitsMask(node->destinationType, node->sizeType);
    }
}

void setGeneratedClassPlacer(GeneratedClassPlacer placer)
{
    generatedClassPlacer = placer;
    // Entries filled under the earlier hook would keep placing its classes, so all are emptied and
    // looked up again on next use. Nodes already placed keep their class.
    for (NodePlacer& entry : placerTable)
        __atomic_store_n(&entry, nullptr, __ATOMIC_RELAXED);
}

AbstractOperation* placeNodeClass(void* slot, ExpressionType type)
{
    const uint32_t value = toU32(type);
    // A value beyond the table is looked up afresh each time, which keeps the index in bounds.
    if (value >= kExpressionTypeCount)
        return nodePlacerFor(type)(slot);
    // Relaxed order is enough, as the entry is a lone function pointer that publishes no other
    // data.
    NodePlacer placer = __atomic_load_n(&placerTable[value], __ATOMIC_RELAXED);
    // Null can stand for "not looked up yet" because nodePlacerFor always ends with a class to
    // place.
    if (placer == nullptr) {
        placer = nodePlacerFor(type);
        __atomic_store_n(&placerTable[value], placer, __ATOMIC_RELAXED);
    }
    return placer(slot);
}

// These overrides share the rules in possibleBitsByType, so a change there reaches both this
// virtual call and direct callers.
uint64_t AndExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t OrExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t AndImmExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t OrImmExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t ShiftLeftImmExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t ShiftRightImmExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t MulImmExpr::getPossibleBitsMask() { return possibleBitsByType(this); }
uint64_t LoadExpr::getPossibleBitsMask() { return possibleBitsByType(this); }

namespace {
// Returns the slot's address so that reading and storing share one mapping. Slots 1 to 4 lie in
// unions with successor and mode fields, so they hold parts only on a multi-result node.
AbstractOperation** resultPartSlot(AbstractOperation* node, uint32_t i)
{
    switch (i) {
    case 0: return &node->link;
    case 1: return &node->link2;
    case 2: return &node->link3;
    case 3: return &node->link4;
    case 4: return &node->link5;
    default: return nullptr;
    }
}
} // namespace

Expression* MultiResultExpr::getResult(uint32_t i)
{
    AbstractOperation** slot = resultPartSlot(this, i);
    // A part still null is refused like an index out of range. Placing a class does not clear the
    // record, so unset parts must have been nulled beforehand. The downcast relies on the slots
    // holding only Expression nodes, as setResultPart stores.
    if (slot && *slot)
        return static_cast<Expression*>(*slot);
    reportIRFatal("AbstractOperation::getResult:Operation not supported on this type");
}

void setResultPart(AbstractOperation* node, uint32_t i, Expression* part)
{
    AbstractOperation** slot = resultPartSlot(node, i);
    if (!slot)
        reportIRFatal("AbstractOperation::getResult:Operation not supported on this type");
    *slot = part;
}

void RegisterDefinition::setDefinitionExpr(Expression* value)
{
    // Only the pointer and the count change: no use is taken on the new value or dropped from the
    // old one, so the caller keeps the counts balanced. With operandCount at 1, releaseOperands
    // will later remove one use from whatever value is here.
    operands[0] = value;
    operandCount = 1;
}

void RegDefinitionImm::setDefinitionExpr(Expression*)
{
    // The value of this class is heldConstant and not operand 0, so it cannot be replaced through
    // this slot.
    reportIRFatal("RegDefinitionImm::setDefinitionExpr:Operation not supported");
}

void BranchAndBitExpr::generateGroupBlockBranch(bool, Tlabel)
{
    reportIRUnimplementedGenerate(HELIART_REPORT_STATE());
}

namespace {
template <typename T>
AbstractOperation* place(void* slot)
{
    // Placement new does not check the room it is given, so each class is checked when its placer
    // is compiled.
    static_assert(sizeof(T) <= 240, "every node class fits in one pool slot");
    // Without parentheses the object is default-initialised and the record's fields are not
    // written. Writing T() would first zero the record of a class whose default constructor is
    // implicit.
    return new (slot) T;
}
} // namespace

NodePlacer nodePlacerFor(ExpressionType type)
{
    using E = ExpressionType;
    // The hook is asked first, so a generated class wins even where the IR has its own class for
    // the type.
    if (generatedClassPlacer)
        if (NodePlacer generated = generatedClassPlacer(type))
            return generated;
    uint32_t value = toU32(type);
    if (value == 6)
        return &place<BranchAndBitExpr>;
    if (value >= 7 && value <= 29)
        return &place<ConditionalBranch>;
    // The groups for masks follow those in possibleBitsByType. A type given a rule there also
    // needs a class here that applies it, or the virtual call and the direct call would disagree.
    switch (type) {
    case E::Constant:
        return &place<ConstantExpr>;
    case E::And:
        return &place<AndExpr>;
    case E::Or:
        return &place<OrExpr>;
    case E::AndImm:
        return &place<AndImmExpr>;
    case E::OrImm:
        return &place<OrImmExpr>;
    case E::ShiftLeftImm:
        return &place<ShiftLeftImmExpr>;
    case E::ShiftRightImm:
        return &place<ShiftRightImmExpr>;
    case E::MultiplyImm:
        return &place<MulImmExpr>;
    case E::Equal:
    case E::EqualImm:
    case E::LessOrEqual:
    case E::LessOrEqualImm:
    case E::LessThan:
    case E::LessThanImm:
    case E::NotEqual:
    case E::NotEqualImm:
    case E::FloatEqual:
    case E::FloatLessOrEqual:
    case E::FloatLessThan:
    case E::FloatLessOrGreater:
        return &place<CompareExpr>;
    case E::FloatLoad:
    case E::FloatLoadAid:
    case E::FloatLoadCompanion:
    case E::Load:
    case E::LoadAid:
    case E::LoadBits:
    case E::SharedLoad:
    case E::SharedFloatLoad:
        return &place<LoadExpr>;
    case E::RegisterRead:
        return &place<RegisterReadExpr>;
    case E::ResultProjection:
        return &place<ResultProjectionExpr>;
    case E::X86Divide:
        return &place<X86DivideExpr>;
    case E::StringMove:
        return &place<StringMoveExpr>;
    case E::StringStore:
        return &place<StringStoreExpr>;
    case E::StringLods:
        return &place<StringLodsExpr>;
    case E::StringScan:
        return &place<StringScanExpr>;
    case E::X86ThreeResults:
        return &place<SegmentDescriptorLookupExpr>;
    case E::X86TimeStamp:
        return &place<TimeStampCounterExpr>;
    case E::X87Compare:
        return &place<X87CompareExpr>;
    case E::X87Op82:
        return &place<X87CompareExtendedExpr>;
    case E::X87OrderedCompareFlag:
        return &place<X87OrderedCompareFlagExpr>;
    case E::X87StatusWord:
        return &place<X87StatusWordExpr>;
    case E::X87ControlWord:
        return &place<X87ControlWordExpr>;
    case E::X87RoundToInteger:
        return &place<X87RoundToIntegerExpr>;
    case E::X87Op150:
        return &place<X87ConstantExpr>;
    case E::GlobalDescriptorTable:
        return &place<GlobalDescriptorTableExpr>;
    case E::LocalDescriptorTable:
        return &place<LocalDescriptorTableExpr>;
    case E::Int64ToFloat:
        return &place<Int64ToFloatExpr>;
    case E::FpLoadFormat261:
        return &place<FpLoadFormat261Expr>;
    case E::FpStoreFormat260:
        return &place<FpStoreFormat260Expr>;
    case E::X87Op56:
        return &place<FpLoadFormat56Expr>;
    case E::X87Op57:
        return &place<FpLoadFormat57Expr>;
    case E::X87Op60:
        return &place<FpLoadFormat60Expr>;
    case E::X87Op61:
        return &place<FpLoadFormat61Expr>;
    case E::X87Op58:
        return &place<FpStoreFormat58Expr>;
    case E::X87Op59:
        return &place<FpStoreFormat59Expr>;
    case E::X87Op74:
        return &place<FpStoreFormat74Expr>;
    case E::X87Op75:
        return &place<FpStoreFormat75Expr>;
    case E::X87CallOut52:
    case E::X87CallOut53:
    case E::X87CallOut54:
    case E::X87CallOut55:
    case E::X87CallOut62:
    case E::X87CallOut63:
    case E::X87CallOutAdd:
    case E::X87CallOutSubtract:
    case E::X87CallOutMultiply:
    case E::X87CallOutDivide:
    case E::X87CallOutAbsolute:
    case E::X87CallOutNegate:
    case E::X87CallOutSquareRoot:
    case E::X87CallOutRoundToInteger:
    case E::X87CallOut70:
    case E::X87CallOut71:
    case E::X87CallOut73:
    case E::X87CallOutStoreRoundedUp:
        // The call-outs need only result parts, so they share one class and differ by
        // expressionType.
        return &place<X87CallOutExpr>;
    case E::AtomicBitTestComplement:
        return &place<AtomicBTCExpr>;
    case E::AtomicBitTestReset:
        return &place<AtomicBTRExpr>;
    case E::AtomicBitTestSet:
        return &place<AtomicBTSExpr>;
    case E::Eieio:
    case E::Isync:
    case E::Lwsync:
        return &place<BarrierExpr>;
    case E::RegDefinition:
        return &place<RegisterDefinition>;
    case E::RegDefinitionImm:
        return &place<RegDefinitionImm>;
    case E::KeptRegDefinition:
        return &place<KeptRegisterDefinition>;
    case E::KeptRegDefinitionImm:
        return &place<KeptRegDefinitionImm>;
    case E::RetiredDefinitionHolder:
        return &place<RetiredDefinitionHolder>;
    case E::FloatStore:
    case E::FloatStoreAid:
    case E::CompanionStore:
    case E::Store:
    case E::StoreAid:
    case E::SharedStore:
    case E::SharedFloatStore:
        return &place<StoreOperation>;
    case E::BlockExit:
        return &place<BlockExit>;
    default:
        // Reached only by types without a case above, so a named type keeps its class even if its
        // number falls in this range. AtomicExpr reports operand 0 as the address with offset 0.
        if (value >= 132 && value <= 140)
            return &place<AtomicExpr>;
        // The catch-all is a plain value node with the default mask, so the lookup never answers
        // null.
        return &place<OperationExpr>;
    }
}

AbstractOperation* reclassNode(AbstractOperation* node, ExpressionType type)
{
    // Copied out first, because the new object is constructed over the same storage. The copy
    // covers the shared record only, so fields that a subclass adds are not carried over.
    NodeRecord saved = *static_cast<NodeRecord*>(node);
    // The old object's destructor is not run. The address stays the same, so operand pointers held
    // by users remain valid.
    AbstractOperation* fresh = placeNodeClass(static_cast<void*>(node), type);
    *static_cast<NodeRecord*>(fresh) = saved;
    // Must follow the restore, which has just brought back the old type.
    fresh->expressionType = type;
    return fresh;
}
