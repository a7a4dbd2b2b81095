// Generation of register reads.
#include "codeGenerator/common/RegisterReads.h"

#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodePool.h"

// Generates the reads of subject registers, answering either with the subject register itself or
// with a temporary that receives its value. generateLite takes a temporary every time, while
// generateHeavy first tests whether the readers can use the register in place. addUse and
// removeUse keep the context's readBeforeWritten bitmap in step with the use count, and
// consumeResult gives the temporary back after the last reader. Late reads, those that come after
// the block's redefinition of the register, are looked up in the shared traversalOrdering.
static_assert(sizeof(codegen::RegisterReadExpr) <= IRNodePool::kSlotSize, "a read node fits in a node slot");

namespace codegen {

namespace {
GenericRegisterManagement& manager() { return *genericRegisterManagement; }
bool inGroupBlock() { return groupBlockCodeState.inProgress != 0; }
bool lateRead(uint32_t r)
{
    // Without a traversal object no read counts as late.
    return traversalOrdering && traversalOrdering->lateReadRegisters.contains(r);
}
void clearRedefinedWhileRead(uint32_t r)
{
    // The bound keeps ids past the subject registers from indexing redefinedWhileRead.
    if (traversalOrdering && r < kSubjectRegisterCount)
        traversalOrdering->redefinedWhileRead[r] = 0;
}
} // namespace

void RegisterReadExpr::generate()
{
    const uint32_t r = registerId;
    BackEnd& backEnd = *manager().backEnd();
    // Registers 0-7 have a target register as their home, so a move is enough; the others are
    // loaded from the register block at their own width.
    if (r < 8)
        SpillFillSequences::plantMove(backEnd, ownTarget, GenericRegisterManagement::subjectRegisterHome(r));
    else
        SpillFillSequences::K_fillGeneric(backEnd, ownTarget, r,
                                          uint16_t(GenericRegisterManagement::registerWidthOf(r)));
}

void RegisterReadExpr::addUse()
{
    IRContext* context = expressionBuilder.irContext;
    // The count changes first, whatever the other tests say; the bit is set only on the step from
    // 0 to 1 use, and removeUse clears it on the step back to 0.
    if (++useCount == 1 && inGroupBlock() && context && registerId < kRegisterIdCount)
        IRContext::setBit(context->readBeforeWritten, registerId);
}

void RegisterReadExpr::removeUse()
{
    IRContext* context = expressionBuilder.irContext;
    if (--useCount == 0 && inGroupBlock() && context && registerId < kRegisterIdCount)
        IRContext::clearBit(context->readBeforeWritten, registerId);
}

void RegisterReadExpr::consumeResult()
{
    TraversalRecord* record = recordOf(this);
    // A count already at 0 is left alone, so it cannot wrap. With two uses left, the first call
    // stores 1 and returns, and the second reaches 0 and goes on to the release.
    if (!record || record->remainingUses == 0 || --record->remainingUses != 0)
        return;
    clearRedefinedWhileRead(registerId);
    manager().forgetRegisterCopy(registerId);
    // generateHeavy may have returned the subject register itself, which is not a temporary and
    // must not be released.
    if (GenericRegisterManagement::isTemporary(record->resultReg))
        manager().releaseAbstractRegister(record->resultReg);
}

ARegID RegisterReadExpr::generateLite()
{
    GenericRegisterManagement& m = manager();
    const uint32_t r = registerId;
    const uint32_t c = registerClass() != 0 ? 1 : 0;
    const ARegID f = m.allocateAbstractRegisterLite(FrontEndRegType(c));
    if (m.isMapped(r)) {
        m.touchRegisterSpan(r);
        m.allocateResultRegisterLite(f);
        m.copyRegister(f, r);
        return f;
    }
    m.allocateResultRegisterLite(f);
    m.fillTargetRegister(r, m.holderOf(f));
    return f;
}

ARegID RegisterReadExpr::generateHeavy()
{
    GenericRegisterManagement& m = manager();
    const uint32_t r = registerId;
    if (inGroupBlock()) {
        if (r < 8)
            return r;
        // Outside registers 0-7 a group block shares the register only while it is mapped and has
        // no late reader; otherwise the value goes to a temporary below.
        if (m.isMapped(r) && !lateRead(r))
            return r;
    } else if (GenericRegisterManagement::isGroupHeld(r) && registerClass() == 1 && m.isMapped(r) &&
               !lateRead(r)) {
        // An x87 register the group holds, read as a double: read where it is, unless a reader
        // comes after the block's definition of it.
        m.touchRegisterSpan(r);
        return r;
    } else if (r < 8) {
        IRContext* context = expressionBuilder.irContext;
        if (!context || !context->definitions[r])
            return r; // nothing in this block redefines it: readers use r24 + R
        // Every reader comes before the definition writes r24 + R: they read it there too.
        if (traversalOrdering && traversalOrdering->lateReadsKnown && !lateRead(r))
            return r;
    }
    const uint32_t c = registerClass() == 1 ? 1 : 0;
    const ARegID f = m.allocateAbstractRegisterInPool(FrontEndRegType(c));
    if (m.isMapped(r)) {
        m.touchRegisterSpan(r);
        m.allocateResultRegister(f, kNoRegister, kNoRegister);
        m.copyRegister(f, r);
    } else {
        // Pairs r with the temporary that now carries its value; consumeResult drops the pairing
        // through forgetRegisterCopy.
        if (inGroupBlock() && !lateRead(r))
            m.recordRegisterCopy(r, f);
        m.allocateResultRegister(f, kNoRegister, kNoRegister);
        m.fillTargetRegister(r, m.holderOf(f));
    }
    clearRedefinedWhileRead(r);
    return f;
}

} // namespace codegen
