// The x86-specific node types and their generating classes.
#include "codeGenerator/Sx86-Tppc/X86NodePlacement.h"

#include "codeGenerator/Sx86-Tppc/X86LockedNodes.h"
#include "codeGenerator/Sx86-Tppc/X86SegmentNodes.h"
#include "codeGenerator/Sx86-Tppc/X86StringNodes.h"
#include "codeGenerator/Sx86-Tppc/X87ExtendedNodes.h"
#include "irConstructor/common/IRNodePool.h"

#include <new>

namespace {
template <typename T>
AbstractOperation* place(void* slot)
{
    static_assert(sizeof(T) <= IRNodePool::kSlotSize, "every node class fits in one pool slot");
    return new (slot) T;
}
} // namespace

AbstractOperation* placeX86GeneratedNodeClass(void* slot, ExpressionType type)
{
    using E = ExpressionType;
    switch (type) {
    case E::ResultProjection: return place<GeneratedResultPart>(slot);
    case E::StringLods: return place<GeneratedStringLodsExpr>(slot);
    case E::StringStore: return place<GeneratedStringStoreExpr>(slot);
    case E::StringMove: return place<GeneratedStringMoveExpr>(slot);
    case E::StringScan: return place<GeneratedStringScanExpr>(slot);
    case E::AtomicNot: return place<AtomicNOTExpr>(slot);
    case E::AtomicNegate: return place<AtomicNEGExpr>(slot);
    case E::AtomicAdd: return place<AtomicADDExpr>(slot);
    case E::AtomicAnd: return place<AtomicANDExpr>(slot);
    case E::AtomicCompareExchange: return place<AtomicCMPXCHGExpr>(slot);
    case E::AtomicOr: return place<AtomicORExpr>(slot);
    case E::AtomicSubtract: return place<AtomicSUBExpr>(slot);
    case E::AtomicXor: return place<AtomicXORExpr>(slot);
    case E::AtomicExchange: return place<AtomicXCHGExpr>(slot);
    case E::AtomicBitTestComplement: return place<GeneratedAtomicBTCExpr>(slot);
    case E::AtomicBitTestReset: return place<GeneratedAtomicBTRExpr>(slot);
    case E::AtomicBitTestSet: return place<GeneratedAtomicBTSExpr>(slot);
    case E::GlobalDescriptorTable: return place<X86GdtAddressExpr>(slot);
    case E::LocalDescriptorTable: return place<X86LdtAddressExpr>(slot);
    case E::X86ThreeResults: return place<X86SegmentDescriptorExpr>(slot);
    case E::X86TimeStamp: return place<X86RdtscExpr>(slot);
    case E::X86Divide: return place<GeneratedX86DivideExpr>(slot);
    case E::X87CallOutAdd: return place<X86ExtendedAddExpr>(slot);
    case E::X87CallOutSubtract: return place<X86ExtendedSubExpr>(slot);
    case E::X87CallOutMultiply: return place<X86ExtendedMulExpr>(slot);
    case E::X87CallOutDivide: return place<X86ExtendedDivExpr>(slot);
    case E::X87CallOut55: return place<X86ExtendedToInt64Expr>(slot);
    case E::X87CallOut54: return place<X86ExtendedToInt32Expr>(slot);
    case E::X87CallOut73: return place<X86ExtendedToFloatExpr>(slot);
    case E::X87CallOutStoreRoundedUp: return place<X86ExtendedStoreRoundedUpExpr>(slot);
    case E::X87CallOut53: return place<X86Int64ToExtendedExpr>(slot);
    case E::X87CallOutAbsolute: return place<X86ExtendedAbsExpr>(slot);
    case E::X87CallOutNegate: return place<X86ExtendedNegExpr>(slot);
    case E::X87CallOutSquareRoot: return place<X86ExtendedSqrtExpr>(slot);
    case E::X87CallOutRoundToInteger: return place<X86ExtendedRoundExpr>(slot);
    case E::X87CallOut71: return place<X86ExtendedConstExpr>(slot);
    case E::X87CallOut52: return place<X86Int32ToExtendedExpr>(slot);
    case E::X87CallOut62: return place<X86FloatToExtendedExpr>(slot);
    case E::X87CallOut63: return place<X86DoubleToExtendedExpr>(slot);
    case E::X87CallOut70: return place<X86ExtendedCompareExpr>(slot);
    default: return nullptr;
    }
}
