// The x86-specific node types and their generating classes.
#include "codeGenerator/Sx86-Tppc/X86NodePlacement.h"

#include "codeGenerator/Sx86-Tppc/X86LockedNodes.h"
#include "codeGenerator/Sx86-Tppc/X86SegmentNodes.h"
#include "codeGenerator/Sx86-Tppc/X86StringNodes.h"
#include "codeGenerator/Sx86-Tppc/X87ExtendedNodes.h"
#include "irConstructor/common/IRNodePool.h"

#include <new>

namespace {
// Maps an expression type to a function that constructs the matching node class in storage the
// caller supplies. placeX86GeneratedNodeClass only looks up and returns the address of one
// place<T> instantiation; the node comes into being when the caller invokes that function with a
// slot. No memory is allocated here, and an unlisted type yields null.
template <typename T>
AbstractOperation* place(void* slot)
{
    // Checked for each class named in the switch below, so a class that outgrows the slot stops
    // the build instead of overrunning the next node.
    static_assert(sizeof(T) <= IRNodePool::kSlotSize, "every node class fits in one pool slot");
    // Without parentheses after T, a member that no constructor or initialiser sets keeps whatever
    // bytes the slot held before.
    return new (slot) T;
}
} // namespace

NodePlacer placeX86GeneratedNodeClass(ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::ResultProjection: return &place<GeneratedResultPart>;
    case E::StringLods: return &place<GeneratedStringLodsExpr>;
    case E::StringStore: return &place<GeneratedStringStoreExpr>;
    case E::StringMove: return &place<GeneratedStringMoveExpr>;
    // SCAS and CMPS both get this class; link4, set or null, later decides which loop is
    // generated.
    case E::StringScan: return &place<GeneratedStringScanExpr>;
    case E::AtomicNot: return &place<AtomicNOTExpr>;
    case E::AtomicNegate: return &place<AtomicNEGExpr>;
    case E::AtomicAdd: return &place<AtomicADDExpr>;
    case E::AtomicAnd: return &place<AtomicANDExpr>;
    case E::AtomicCompareExchange: return &place<AtomicCMPXCHGExpr>;
    case E::AtomicOr: return &place<AtomicORExpr>;
    case E::AtomicSubtract: return &place<AtomicSUBExpr>;
    case E::AtomicXor: return &place<AtomicXORExpr>;
    case E::AtomicExchange: return &place<AtomicXCHGExpr>;
    case E::AtomicBitTestComplement: return &place<GeneratedAtomicBTCExpr>;
    case E::AtomicBitTestReset: return &place<GeneratedAtomicBTRExpr>;
    case E::AtomicBitTestSet: return &place<GeneratedAtomicBTSExpr>;
    case E::GlobalDescriptorTable: return &place<X86GdtAddressExpr>;
    case E::LocalDescriptorTable: return &place<X86LdtAddressExpr>;
    case E::X86ThreeResults: return &place<X86SegmentDescriptorExpr>;
    case E::X86TimeStamp: return &place<X86RdtscExpr>;
    // The node can be placed, but its generate() only reports an error, so it must be lowered
    // first.
    case E::X86Divide: return &place<GeneratedX86DivideExpr>;
    case E::X87CallOutAdd: return &place<X86ExtendedAddExpr>;
    case E::X87CallOutSubtract: return &place<X86ExtendedSubExpr>;
    case E::X87CallOutMultiply: return &place<X86ExtendedMulExpr>;
    case E::X87CallOutDivide: return &place<X86ExtendedDivExpr>;
    case E::X87CallOut55: return &place<X86ExtendedToInt64Expr>;
    case E::X87CallOut54: return &place<X86ExtendedToInt32Expr>;
    // Also serves the conversion to double: generate() picks the routine by the first immediate.
    case E::X87CallOut73: return &place<X86ExtendedToFloatExpr>;
    case E::X87CallOutStoreRoundedUp: return &place<X86ExtendedStoreRoundedUpExpr>;
    case E::X87CallOut53: return &place<X86Int64ToExtendedExpr>;
    case E::X87CallOutAbsolute: return &place<X86ExtendedAbsExpr>;
    case E::X87CallOutNegate: return &place<X86ExtendedNegExpr>;
    case E::X87CallOutSquareRoot: return &place<X86ExtendedSqrtExpr>;
    case E::X87CallOutRoundToInteger: return &place<X86ExtendedRoundExpr>;
    // This node and those below it work inline on general registers and call no routine, despite
    // the names of their types.
    case E::X87CallOut71: return &place<X86ExtendedConstExpr>;
    case E::X87CallOut52: return &place<X86Int32ToExtendedExpr>;
    case E::X87CallOut62: return &place<X86FloatToExtendedExpr>;
    case E::X87CallOut63: return &place<X86DoubleToExtendedExpr>;
    case E::X87CallOut70: return &place<X86ExtendedCompareExpr>;
    default: return nullptr;
    }
}
