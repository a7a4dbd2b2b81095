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
// Builds a T in storage the caller supplies and allocates nothing. Each instantiation has the same
// signature, so its address can serve as the table entry for a type. The object is
// default-initialised: a member with neither an initialiser nor a constructor keeps whatever the
// slot held.
template <typename T>
AbstractOperation* place(void* slot)
{
    // A node class that outgrows the slot stops the build here, as constructing it would write
    // past the slot's end.
    static_assert(sizeof(T) <= IRNodePool::kSlotSize, "every node class fits in one pool slot");
    return new (slot) T;
}

// The IR names a branch type by the condition it plants with the bool false (type 16, "less or
// equal", plants ble); the classes keep their own names, so this table pairs them by type.
NodePlacer placeBranch(ExpressionType type)
{
    using E = ExpressionType;
    // Many pairs look crossed, such as BranchLessThan with BranchLessOrEqualExpr, but the
    // immediate equality tests and the float branches are not. A new entry has to be paired by the
    // condition its class plants, not by the likeness of the names.
    switch (type) {
    case E::BranchAndBit: return &place<GeneratedBranchAndBitExpr>;
    case E::BranchAndImm: return &place<BranchAndImmediateExpr>;
    case E::BranchAndNonZero: return &place<BranchAndZeroExpr>;
    case E::BranchZero: return &place<BranchIfZeroExpr>;
    case E::BranchEqual: return &place<BranchNotEqualExpr>;
    case E::FloatBranchEqual: return &place<FloatBranchEqualExpr>;
    case E::BranchEqualImm: return &place<BranchEqualImmediateExpr>;
    case E::BranchGreaterOrEqualImm: return &place<BranchGreaterThanImmediateExpr>;
    case E::BranchGreaterThanImm: return &place<BranchGreaterOrEqualImmediateExpr>;
    case E::BranchLessOrEqual: return &place<BranchLessThanExpr>;
    case E::FloatBranchLessOrEqual: return &place<FloatBranchLessOrEqualExpr>;
    case E::BranchLessOrEqualImm: return &place<BranchLessThanImmediateExpr>;
    case E::BranchLessThan: return &place<BranchLessOrEqualExpr>;
    case E::FloatBranchLessThan: return &place<FloatBranchLessThanExpr>;
    case E::FloatBranchLessOrGreater: return &place<FloatBranchNotEqualExpr>;
    case E::BranchLessThanImm: return &place<BranchLessOrEqualImmediateExpr>;
    case E::BranchAndZero: return &place<BranchAndNonZeroExpr>;
    case E::BranchNotEqual: return &place<BranchEqualExpr>;
    case E::BranchNotEqualImm: return &place<BranchNotEqualImmediateExpr>;
    case E::BranchOrZero: return &place<BranchOrZeroExpr>;
    case E::BranchOnValue: return &place<BranchOnValueExpr>;
    case E::BranchOrNonZero: return &place<BranchOrNonZeroExpr>;
    case E::BranchBitTest: return &place<BranchBitTestExpr>;
    default: return nullptr;
    }
}

NodePlacer placeMemory(ExpressionType type)
{
    using E = ExpressionType;
    // Integer and float loads and stores each come in three address forms: the Aid types take the
    // indexed classes, the Shared types the register-address classes, and the plain types the
    // subject-address classes. A change to one form usually has counterparts in the other three
    // groups.
    switch (type) {
    case E::LoadAid: return &place<LoadFromIndexedAddressExpr>;
    case E::SharedLoad: return &place<LoadFromRegisterAddressExpr>;
    case E::Load: return &place<LoadFromSubjectAddressExpr>;
    case E::FloatLoadAid: return &place<LoadFloatFromIndexedAddressExpr>;
    case E::SharedFloatLoad: return &place<LoadFloatFromRegisterAddressExpr>;
    case E::FloatLoad: return &place<LoadFloatFromSubjectAddressExpr>;
    case E::StoreAid: return &place<StoreToIndexedAddressExpr>;
    case E::SharedStore: return &place<StoreToRegisterAddressExpr>;
    case E::Store: return &place<StoreToSubjectAddressExpr>;
    case E::FloatStoreAid: return &place<StoreFloatToIndexedAddressExpr>;
    case E::SharedFloatStore: return &place<StoreFloatToRegisterAddressExpr>;
    case E::FloatStore: return &place<StoreFloatToSubjectAddressExpr>;
    case E::FloatLoadCompanion: return &place<LoadDoubleFromHostAddressExpr>;
    case E::CompanionStore: return &place<StoreDoubleToHostAddressExpr>;
    case E::LoadBits: return &place<LoadToStateSlotExpr>;
    case E::HostAddress: return &place<SubjectWindowAddressExpr>;
    case E::AccessIdentifier: return &place<PageBaseSelectExpr>;
    case E::Isync: return &place<IsyncBarrierExpr>;
    case E::Lwsync: return &place<LwsyncBarrierExpr>;
    default: return nullptr;
    }
}

NodePlacer placeValue(ExpressionType type)
{
    using E = ExpressionType;
    // A placer is given the type alone, before there is a node to inspect. Where one type covers
    // several signs or sizes, it therefore maps to a single class, and the choice has to wait
    // until the node's own fields can be read.
    switch (type) {
    case E::Add: return &place<Add32Expr>;
    case E::AddImm: return &place<Add32ImmExpr>;
    case E::Subtract: return &place<SubtractBySizeExpr>;
    case E::Multiply: return &place<MultiplyBySizeExpr>;
    case E::MultiplyImm: return &place<Mul32ImmExpr>;
    case E::And: return &place<And32Expr>;
    case E::AndImm: return &place<And32ImmExpr>;
    // The logical form plants the same and instruction as the bitwise one, as LogicalOr does with
    // or.
    case E::LogicalAnd: return &place<LogicalAnd32Expr>;
    case E::Or: return &place<Or32Expr>;
    case E::OrImm: return &place<Or32ImmExpr>;
    case E::LogicalOr: return &place<LogicalOr32Expr>;
    case E::Xor: return &place<Xor32Expr>;
    case E::XorImm: return &place<Xor32ImmExpr>;
    case E::Not: return &place<Not32Expr>;
    // Not interchangeable with Not: this one flips bit 0 alone, so 1 becomes 0, whereas Not turns
    // a low word of 1 into 0xFFFFFFFE. It gives a truth value only when its operand is 0 or 1.
    case E::LogicalNot: return &place<LogicalNot32Expr>;
    case E::Negate: return &place<Neg32Expr>;
    case E::ShiftLeft: return &place<ShiftLeftBySizeExpr>;
    case E::ShiftLeftImm: return &place<Shl32ImmExpr>;
    case E::ShiftRight: return &place<ShiftRightBySizeAndSignExpr>;
    case E::ShiftRightImm: return &place<ShiftRightImmBySignExpr>;
    case E::RotateLeft: return &place<RotateLeft32Expr>;
    case E::RotateLeftImm: return &place<RotateLeft32ImmExpr>;
    case E::BitFieldInsert: return &place<InsertBits32Expr>;
    case E::Constant: return &place<Constant32Expr>;
    // This and CroppedAddress differ in the upper word: from a low word of 0x80000000, the sign
    // extension gives 0xFFFFFFFF80000000 and the cropped address 0x0000000080000000.
    case E::SignExtendTo64: return &place<SignExtend32To64Expr>;
    case E::CroppedAddress: return &place<CroppedAddressExpr>;
    case E::Equal: return &place<Eq32Expr>;
    case E::EqualImm: return &place<Eq32ImmExpr>;
    case E::NotEqual: return &place<Ne32Expr>;
    case E::NotEqualImm: return &place<Ne32ImmExpr>;
    case E::LessThan: return &place<LessThanBySignExpr>;
    case E::LessThanImm: return &place<LessThanImmBySignExpr>;
    case E::LessOrEqual: return &place<LessOrEqualBySignExpr>;
    case E::LessOrEqualImm: return &place<LessOrEqualImmBySignExpr>;
    case E::MultiplyHigh: return &place<MulHighBySignExpr>;
    case E::Divide: return &place<DivideBySizeAndSignExpr>;
    case E::Remainder: return &place<RemainderBySignExpr>;
    // Float compares that yield a value are placed here with the integer nodes, whose base class
    // they share; placeFloat does not know these types.
    case E::FloatLessOrEqual: return &place<FloatLeExpr>;
    case E::FloatLessThan: return &place<FloatLtExpr>;
    case E::FloatLessOrGreater: return &place<FloatNeExpr>;
    case E::AndImm64: return &place<RotateAndMask64ImmExpr>;
    case E::Combine64: return &place<InsertBits64Expr>;
    case E::Parity: return &place<PopCountBytesExpr>;
    // One entry serves both kinds of exit, because generate picks the known or computed path from
    // successorType.
    case E::BlockExit: return &place<GeneratedBlockExit>;
    case E::RegisterRead: return &place<codegen::RegisterReadExpr>;
    case E::RegDefinition: return &place<codegen::RegDefinition>;
    case E::RegDefinitionImm: return &place<codegen::RegDefinitionImm>;
    case E::KeptRegDefinition: return &place<codegen::SuppressedRegDefinition>;
    case E::KeptRegDefinitionImm: return &place<codegen::SuppressedRegDefinitionImm>;
    case E::RetiredDefinitionHolder: return &place<codegen::SettledRegDefinition>;
    default: return nullptr;
    }
}
// Floating arithmetic and the x87 double-precision operations.
NodePlacer placeFloat(ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    // The five arithmetic types cover single and double alike: emit reads the node's
    // destinationType, and the double form goes through the shared NaN test.
    case E::FloatAdd: return &place<FloatAddByPrecisionExpr>;
    case E::FloatSubtract: return &place<FloatSubByPrecisionExpr>;
    case E::FloatMultiply: return &place<FloatMulByPrecisionExpr>;
    case E::FloatDivide: return &place<FloatDivByPrecisionExpr>;
    case E::FloatSquareRoot: return &place<FloatSqrtByPrecisionExpr>;
    case E::FloatAbsolute: return &place<FloatAbsExpr>;
    case E::FloatNegate: return &place<FloatNegExpr>;
    // Narrowing needs a real rounding instruction, which also marks the block as using the
    // floating-point unit.
    case E::FloatToSingle: return &place<FloatRoundToSingleExpr>;
    // A host floating register already holds a single in double format, so widening is a register
    // move, and nothing at all when source and destination are the same register.
    case E::FloatToDouble: return &place<FloatMoveExpr>;
    // Reads back what its operand left in a state slot, at 8 * slot - 256 from the register block:
    // slot 40 is at offset 64. An operand kept in a floating register gets a move instead of a
    // load.
    case E::MoveBitsToFloat: return &place<StateSlotFloatExpr>;
    case E::StageIntegerBits: return &place<StageIntegerBitsExpr>;
    // The selector and explicit value in this node's immediates are also decoded by constantClass
    // in the double classes, so a change to their layout must be made in both places.
    case E::X87Op150: return &place<X86FldConstExpr>;
    case E::Int64ToFloat: return &place<X86Fild64Expr>;
    case E::FpLoadFormat261: return &place<X86Fild32Expr>;
    case E::FpStoreFormat260: return &place<X86Fist32Expr>;
    case E::X87RoundToInteger: return &place<X86FrndintExpr>;
    case E::X87ControlWord: return &place<X86FldcwExpr>;
    case E::X87Compare: return &place<X86FcomExpr>;
    case E::X87OrderedCompareFlag: return &place<X86FcomFlagExpr>;
    case E::X87StatusWord: return &place<X86FstswExpr>;
    case E::X87StoreThroughStack: return &place<X86FstetExpr>;
    default: return nullptr;
    }
}
} // namespace

// The first table that knows the type wins. The x86 table is asked after branches and memory but
// before floats and values, so an entry there takes precedence over one for the same type in the
// last two. A type unknown to all of them gives null.
NodePlacer generatedPlacerFor(ExpressionType type)
{
    if (NodePlacer placer = placeBranch(type))
        return placer;
    if (NodePlacer placer = placeMemory(type))
        return placer;
    if (NodePlacer placer = placeX86GeneratedNodeClass(type))
        return placer;
    if (NodePlacer placer = placeFloat(type))
        return placer;
    return placeValue(type);
}

// Hands over two plain functions, the type table and the consumer of node results. Neither carries
// state from here, so a repeated call passes the same pair again.
void installGeneratedNodeClasses()
{
    setGeneratedClassPlacer(generatedPlacerFor);
    setResultConsumer(consumeNodeResult);
}
