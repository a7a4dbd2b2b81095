// The class of every generated ExpressionType.
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"

#include "codeGenerator/Sx86-Tppc/X86NodePlacement.h"
#include "codeGenerator/Tppc/BarrierNodes.h"
#include "codeGenerator/Tppc/BranchNodes.h"
#include "codeGenerator/Tppc/CompareNodes.h"
#include "codeGenerator/Tppc/ExitNodes.h"
#include "codeGenerator/Tppc/FloatNodes.h"
#include "codeGenerator/Tppc/X87DoubleNodes.h"
#include "codeGenerator/Tppc/IntegerNodes.h"
#include "codeGenerator/Tppc/SharedTypeNodes.h"
#include "codeGenerator/Tppc/SubjectMemoryNodes.h"
#include "codeGenerator/Tppc/WideIntegerNodes.h"
#include "codeGenerator/common/RegisterDefinitions.h"
#include "codeGenerator/common/RegisterReads.h"
#include "irConstructor/common/IRNodePool.h"

#include <new>

namespace {
template <typename T>
AbstractOperation* place(void* slot)
{
    static_assert(sizeof(T) <= IRNodePool::kSlotSize, "every node class fits in one pool slot");
    return new (slot) T;
}

// The IR names a branch type by the condition it plants with the bool false (type 16, "less or
// equal", plants ble); the classes keep their own names, so this table pairs them by type.
AbstractOperation* placeBranch(void* slot, ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::BranchAndBit: return place<GeneratedBranchAndBitExpr>(slot);
    case E::BranchAndImm: return place<BranchAndImmediateExpr>(slot);
    case E::BranchAndNonZero: return place<BranchAndZeroExpr>(slot);
    case E::BranchZero: return place<BranchIfZeroExpr>(slot);
    case E::BranchEqual: return place<BranchNotEqualExpr>(slot);
    case E::FloatBranchEqual: return place<FloatBranchEqualExpr>(slot);
    case E::BranchEqualImm: return place<BranchEqualImmediateExpr>(slot);
    case E::BranchGreaterOrEqualImm: return place<BranchGreaterThanImmediateExpr>(slot);
    case E::BranchGreaterThanImm: return place<BranchGreaterOrEqualImmediateExpr>(slot);
    case E::BranchLessOrEqual: return place<BranchLessThanExpr>(slot);
    case E::FloatBranchLessOrEqual: return place<FloatBranchLessOrEqualExpr>(slot);
    case E::BranchLessOrEqualImm: return place<BranchLessThanImmediateExpr>(slot);
    case E::BranchLessThan: return place<BranchLessOrEqualExpr>(slot);
    case E::FloatBranchLessThan: return place<FloatBranchLessThanExpr>(slot);
    case E::FloatBranchLessOrGreater: return place<FloatBranchNotEqualExpr>(slot);
    case E::BranchLessThanImm: return place<BranchLessOrEqualImmediateExpr>(slot);
    case E::BranchAndZero: return place<BranchAndNonZeroExpr>(slot);
    case E::BranchNotEqual: return place<BranchEqualExpr>(slot);
    case E::BranchNotEqualImm: return place<BranchNotEqualImmediateExpr>(slot);
    case E::BranchOrZero: return place<BranchOrZeroExpr>(slot);
    case E::BranchOnValue: return place<BranchOnValueExpr>(slot);
    case E::BranchOrNonZero: return place<BranchOrNonZeroExpr>(slot);
    case E::BranchBitTest: return place<BranchBitTestExpr>(slot);
    default: return nullptr;
    }
}

AbstractOperation* placeMemory(void* slot, ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::LoadAid: return place<LoadFromIndexedAddressExpr>(slot);
    case E::SharedLoad: return place<LoadFromRegisterAddressExpr>(slot);
    case E::Load: return place<LoadFromSubjectAddressExpr>(slot);
    case E::FloatLoadAid: return place<LoadFloatFromIndexedAddressExpr>(slot);
    case E::SharedFloatLoad: return place<LoadFloatFromRegisterAddressExpr>(slot);
    case E::FloatLoad: return place<LoadFloatFromSubjectAddressExpr>(slot);
    case E::StoreAid: return place<StoreToIndexedAddressExpr>(slot);
    case E::SharedStore: return place<StoreToRegisterAddressExpr>(slot);
    case E::Store: return place<StoreToSubjectAddressExpr>(slot);
    case E::FloatStoreAid: return place<StoreFloatToIndexedAddressExpr>(slot);
    case E::SharedFloatStore: return place<StoreFloatToRegisterAddressExpr>(slot);
    case E::FloatStore: return place<StoreFloatToSubjectAddressExpr>(slot);
    case E::FloatLoadCompanion: return place<LoadDoubleFromHostAddressExpr>(slot);
    case E::CompanionStore: return place<StoreDoubleToHostAddressExpr>(slot);
    case E::LoadBits: return place<LoadToStateSlotExpr>(slot);
    case E::HostAddress: return place<SubjectWindowAddressExpr>(slot);
    case E::AccessIdentifier: return place<PageBaseSelectExpr>(slot);
    case E::Isync: return place<IsyncBarrierExpr>(slot);
    case E::Lwsync: return place<LwsyncBarrierExpr>(slot);
    default: return nullptr;
    }
}

AbstractOperation* placeValue(void* slot, ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::Add: return place<Add32Expr>(slot);
    case E::AddImm: return place<Add32ImmExpr>(slot);
    case E::Subtract: return place<SubtractBySizeExpr>(slot);
    case E::Multiply: return place<MultiplyBySizeExpr>(slot);
    case E::MultiplyImm: return place<Mul32ImmExpr>(slot);
    case E::And: return place<And32Expr>(slot);
    case E::AndImm: return place<And32ImmExpr>(slot);
    case E::LogicalAnd: return place<LogicalAnd32Expr>(slot);
    case E::Or: return place<Or32Expr>(slot);
    case E::OrImm: return place<Or32ImmExpr>(slot);
    case E::LogicalOr: return place<LogicalOr32Expr>(slot);
    case E::Xor: return place<Xor32Expr>(slot);
    case E::XorImm: return place<Xor32ImmExpr>(slot);
    case E::Not: return place<Not32Expr>(slot);
    case E::LogicalNot: return place<LogicalNot32Expr>(slot);
    case E::Negate: return place<Neg32Expr>(slot);
    case E::ShiftLeft: return place<ShiftLeftBySizeExpr>(slot);
    case E::ShiftLeftImm: return place<Shl32ImmExpr>(slot);
    case E::ShiftRight: return place<ShiftRightBySizeAndSignExpr>(slot);
    case E::ShiftRightImm: return place<ShiftRightImmBySignExpr>(slot);
    case E::RotateLeft: return place<RotateLeft32Expr>(slot);
    case E::RotateLeftImm: return place<RotateLeft32ImmExpr>(slot);
    case E::BitFieldInsert: return place<InsertBits32Expr>(slot);
    case E::Constant: return place<Constant32Expr>(slot);
    case E::SignExtendTo64: return place<SignExtend32To64Expr>(slot);
    case E::CroppedAddress: return place<CroppedAddressExpr>(slot);
    case E::Equal: return place<Eq32Expr>(slot);
    case E::EqualImm: return place<Eq32ImmExpr>(slot);
    case E::NotEqual: return place<Ne32Expr>(slot);
    case E::NotEqualImm: return place<Ne32ImmExpr>(slot);
    case E::LessThan: return place<LessThanBySignExpr>(slot);
    case E::LessThanImm: return place<LessThanImmBySignExpr>(slot);
    case E::LessOrEqual: return place<LessOrEqualBySignExpr>(slot);
    case E::LessOrEqualImm: return place<LessOrEqualImmBySignExpr>(slot);
    case E::MultiplyHigh: return place<MulHighBySignExpr>(slot);
    case E::Divide: return place<DivideBySizeAndSignExpr>(slot);
    case E::Remainder: return place<RemainderBySignExpr>(slot);
    case E::FloatLessOrEqual: return place<FloatLeExpr>(slot);
    case E::FloatLessThan: return place<FloatLtExpr>(slot);
    case E::FloatLessOrGreater: return place<FloatNeExpr>(slot);
    case E::AndImm64: return place<RotateAndMask64ImmExpr>(slot);
    case E::Combine64: return place<InsertBits64Expr>(slot);
    case E::Parity: return place<PopCountBytesExpr>(slot);
    case E::BlockExit: return place<GeneratedBlockExit>(slot);
    case E::RegisterRead: return place<codegen::RegisterReadExpr>(slot);
    case E::RegDefinition: return place<codegen::RegDefinition>(slot);
    case E::RegDefinitionImm: return place<codegen::RegDefinitionImm>(slot);
    case E::KeptRegDefinition: return place<codegen::SuppressedRegDefinition>(slot);
    case E::KeptRegDefinitionImm: return place<codegen::SuppressedRegDefinitionImm>(slot);
    case E::RetiredDefinitionHolder: return place<codegen::SettledRegDefinition>(slot);
    default: return nullptr;
    }
}
// Floating arithmetic and the x87 double-precision operations.
AbstractOperation* placeFloat(void* slot, ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::FloatAdd: return place<FloatAddByPrecisionExpr>(slot);
    case E::FloatSubtract: return place<FloatSubByPrecisionExpr>(slot);
    case E::FloatMultiply: return place<FloatMulByPrecisionExpr>(slot);
    case E::FloatDivide: return place<FloatDivByPrecisionExpr>(slot);
    case E::FloatSquareRoot: return place<FloatSqrtByPrecisionExpr>(slot);
    case E::FloatAbsolute: return place<FloatAbsExpr>(slot);
    case E::FloatNegate: return place<FloatNegExpr>(slot);
    case E::FloatToSingle: return place<FloatRoundToSingleExpr>(slot);
    case E::FloatToDouble: return place<FloatMoveExpr>(slot);
    case E::MoveBitsToFloat: return place<StateSlotFloatExpr>(slot);
    case E::StageIntegerBits: return place<StageIntegerBitsExpr>(slot);
    case E::X87Op150: return place<X86FldConstExpr>(slot);
    case E::Int64ToFloat: return place<X86Fild64Expr>(slot);
    case E::FpLoadFormat261: return place<X86Fild32Expr>(slot);
    case E::FpStoreFormat260: return place<X86Fist32Expr>(slot);
    case E::X87RoundToInteger: return place<X86FrndintExpr>(slot);
    case E::X87ControlWord: return place<X86FldcwExpr>(slot);
    case E::X87Compare: return place<X86FcomExpr>(slot);
    case E::X87OrderedCompareFlag: return place<X86FcomFlagExpr>(slot);
    case E::X87StatusWord: return place<X86FstswExpr>(slot);
    case E::X87StoreThroughStack: return place<X86FstetExpr>(slot);
    default: return nullptr;
    }
}
} // namespace

AbstractOperation* placeGeneratedNodeClass(void* slot, ExpressionType type)
{
    if (AbstractOperation* node = placeBranch(slot, type))
        return node;
    if (AbstractOperation* node = placeMemory(slot, type))
        return node;
    if (AbstractOperation* node = placeX86GeneratedNodeClass(slot, type))
        return node;
    if (AbstractOperation* node = placeFloat(slot, type))
        return node;
    return placeValue(slot, type);
}

void installGeneratedNodeClasses()
{
    setGeneratedClassPlacer(placeGeneratedNodeClass);
    setResultConsumer(consumeNodeResult);
}
