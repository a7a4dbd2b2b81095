// Generate operations of the segment, time-stamp and one-node divide nodes.
#include "codeGenerator/Sx86-Tppc/X86SegmentNodes.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0);
BackEnd& be() { return *genericRegisterManagement->backEnd(); }

// Big-endian code: the first word is the high half; little-endian code stored them the other
// way round.
void joinTablePointer(ShapedExpression* node)
{
    if (subjectRectificationTable)
        subjectRectificationTable->setNodeStateFrom(node);
    const bool bigEndian = codeGenerationLittleEndian == 0;
    const Gpr high(node->targetRegisters[bigEndian ? 0 : 1]), low(node->targetRegisters[bigEndian ? 1 : 0]);
    be().emit(P::mr(r0, low));
    be().emit(P::rldimi(r0, high, 32, 0));
    be().emit(P::mr(Gpr(node->ownTarget), r0));
}
} // namespace

void X86GdtAddressExpr::generate() { joinTablePointer(this); }
void X86LdtAddressExpr::generate() { joinTablePointer(this); }

// The immediate names the segment register loaded.
void X86SegmentDescriptorExpr::generate()
{
    be().plantX86TableSequence(resultTarget(this, 0), resultTarget(this, 1), resultTarget(this, 2),
                               targetRegisters[0], targetRegisters[1], targetRegisters[2], immediates[0]);
}

void X86RdtscExpr::generate() { be().emitTimeBaseRead(resultTarget(this, 0), resultTarget(this, 1)); }

// The divide is lowered before generation; reaching here is a fault of the translator.
void GeneratedX86DivideExpr::generate() { reportUnimplementedGenerate(HELIART_REPORT_STATE()); }
