// Generate operations of the locked memory nodes.
#include "codeGenerator/Sx86-Tppc/X86LockedNodes.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/common/UpperWordFacts.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {
typedef PpcInstructions P;
BackEnd& be() { return *genericRegisterManagement->backEnd(); }

// The access uses the subject address's low 32 bits: an address whose upper word may be set
// (a sum left to the page beyond the window, or an operand passed uncropped) is cropped first.
void cleanAddress(AbstractOperation* node)
{
    // Both modifier settings decide whether general registers count as clean, and that answer
    // feeds the test of the address operand.
    const bool registersClean = generalRegistersKeptClean(::translationSettings.irModifierBb,
                                                          ::translationSettings.irModifierGb);
    if (upperWordKnownClear(node->operands[0], registersClean))
        return;
    // The crop is done in place, so the emitter called next sees the clean address in the same
    // register: 0x100000010 becomes 0x10. Left uncropped, the extra bit would be added to the base
    // in a 64-bit indexed access.
    const Gpr a(node->targetRegisters[0]);
    be().emit(P::clrldi(a, a, 32));
}

// Operations without a second operand pass kNoRegister, and targetRegisters[1] is not read for
// them. The crop has to be planted before the atomic sequence that uses the address.
void arith(ShapedExpression* node, BackEnd::PPCAtomicOperation op, bool withValue)
{
    cleanAddress(node);
    be().plantAtomicArith(node->ownTarget, node->targetRegisters[0],
                          withValue ? node->targetRegisters[1] : kNoRegister, node->sizeType, op);
}

// 16-bit operands: the word emitters; 32-bit: the doubleword ones; nothing else exists.
typedef void (BackEnd::*BitTest)(TRegID, TRegID, TRegID);
// The size picks the emitter: sizeType 1 takes word, 2 takes doubleword. Another size is reported
// and no bit operation is planted, though the address crop may already have been emitted.
void bitTest(ShapedExpression* node, BitTest word, BitTest doubleword)
{
    cleanAddress(node);
    if (node->sizeType != 1 && node->sizeType != 2) {
        reportUnsupportedSizeType(HELIART_REPORT_STATE(), int(node->sizeType));
        return;
    }
    (be().*(node->sizeType == 1 ? word : doubleword))(node->ownTarget, node->targetRegisters[0],
                                                     node->targetRegisters[1]);
}
} // namespace

void AtomicNOTExpr::generate() { arith(this, BackEnd::kAtomicNot, false); }
void AtomicNEGExpr::generate() { arith(this, BackEnd::kAtomicNegate, false); }
void AtomicADDExpr::generate() { arith(this, BackEnd::kAtomicAdd, true); }
void AtomicANDExpr::generate() { arith(this, BackEnd::kAtomicAnd, true); }
void AtomicORExpr::generate() { arith(this, BackEnd::kAtomicOr, true); }
void AtomicSUBExpr::generate() { arith(this, BackEnd::kAtomicSubtract, true); }
void AtomicXORExpr::generate() { arith(this, BackEnd::kAtomicXor, true); }

// Only targetRegisters[0], the address, is cropped; the other two registers reach the emitter as
// they are.
void AtomicCMPXCHGExpr::generate()
{
    cleanAddress(this);
    be().S_AtomicCmpxchgRRRR(ownTarget, targetRegisters[0], targetRegisters[1], targetRegisters[2], sizeType);
}

void AtomicXCHGExpr::generate()
{
    cleanAddress(this);
    be().S_AtomicXchgRRR(ownTarget, targetRegisters[0], targetRegisters[1], sizeType);
}

// The 16-bit emitter comes first, then the 32-bit one. Both have the same pointer type, so
// swapping them would still compile but select the wrong width; the two bit-test nodes below
// follow the same order.
void GeneratedAtomicBTCExpr::generate()
{
    bitTest(this, &BackEnd::S_AtomicBitTestAndComplement16, &BackEnd::S_AtomicBitTestAndComplement);
}

void GeneratedAtomicBTRExpr::generate()
{
    bitTest(this, &BackEnd::S_AtomicBitTestAndReset16, &BackEnd::S_AtomicBitTestAndReset);
}

void GeneratedAtomicBTSExpr::generate()
{
    bitTest(this, &BackEnd::S_AtomicBitTestAndSet16, &BackEnd::S_AtomicBitTestAndSet);
}
