// Generation of the register definitions.
#include "codeGenerator/common/RegisterDefinitions.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/ShapeAllocator.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "irConstructor/common/GenericExpressionInterface.h"

namespace codegen {

namespace {
GenericRegisterManagement& manager() { return *genericRegisterManagement; }
bool inGroupBlock() { return groupBlockCodeState.inProgress != 0; }
uint16_t widthOf(uint32_t r) { return uint16_t(GenericRegisterManagement::registerWidthOf(r)); }
// The definition is the last node to read its value (it holds no use past this one).
bool isLastReader(const AbstractOperation* value)
{
    const TraversalRecord* record = recordOf(value);
    return record != nullptr && record->remainingUses <= 1;
}
} // namespace

void replaceDefinitionValue(AbstractOperation* definition, Expression* value)
{
    // The new value's use first, so that re-setting the same value never drops it to zero.
    value->addUse();
    if (definition->operandCount && definition->operands[0])
        definition->operands[0]->removeUse();
    definition->operands[0] = value;
    definition->operandCount = 1;
}

bool mustSaveOldValue(uint32_t r)
{
    return inGroupBlock() && r < 8 && traversalOrdering && traversalOrdering->lateReadRegisters.contains(r);
}

void saveOldRegisterValue(uint32_t r)
{
    IRContext* context = expressionBuilder.irContext;
    AbstractOperation* read = context && r < kRegisterIdCount ? context->registerReads[r] : nullptr;
    GenericRegisterManagement& m = manager();
    const ARegID f = m.allocateAbstractRegisterInPool(kFrontEndInteger32);
    if (read && recordOf(read))
        recordOf(read)->resultReg = f;
    m.allocateResultRegister(f, kNoRegister, kNoRegister);
    m.copyRegister(f, r);
}

// ---- RegDefinition ----

void RegDefinition::generate()
{
    const uint32_t r = registerId;
    const TRegID s = targetRegisters[0];
    BackEnd& backEnd = *manager().backEnd();
    if (r < 8)
        SpillFillSequences::plantMove(backEnd, GenericRegisterManagement::subjectRegisterHome(r), s);
    else
        SpillFillSequences::K_spillGeneric(backEnd, s, r, widthOf(r));
}

ARegID RegDefinition::generateLite()
{
    IRContext::getValueSource(this);
    const uint32_t r = registerId;
    AbstractOperation* value = operands[0];
    const ARegID a = ShapeAllocator::resultOf(value);
    GenericRegisterManagement& m = manager();
    if (a == r) {
        // The value was computed straight into R.
        if (m.isMapped(r))
            m.touchDefinedRegister(r);
        return kNoRegister;
    }
    m.allocateTargetRegisterLite(a, true, false, kNoRegister, true, kNoRegister);
    m.storeAssignedValueLite(r, a);
    value->consumeResult();
    return kNoRegister;
}

ARegID RegDefinition::generateHeavy()
{
    IRContext::getValueSource(this);
    const uint32_t r = registerId;
    AbstractOperation* value = operands[0];
    const ARegID a = ShapeAllocator::resultOf(value);
    GenericRegisterManagement& m = manager();
    if (a == r) {
        if (m.isMapped(r) && r >= 8)
            m.touchDefinedRegister(r);
        return kNoRegister;
    }
    m.allocateTargetRegisterHeavy(a, true, false, kNoRegister, true, kNoRegister);
    // A reserved register written back before a call into the translator holds nothing until
    // the next member loads it: the value then goes home like any other.
    if (prologueLoadsWord != 0 && inGroupBlock() && groupBlockCodeState.isReserved(r) &&
        m.isMapped(r)) {
        m.copyRegister(r, a);
    } else if (INTER_BLOCK_REG_MAPPING && inGroupBlock()) {
        if (mustSaveOldValue(r))
            saveOldRegisterValue(r);
        if (a <= 181) {
            m.allocateResultRegister(r, kNoRegister, kNoRegister);
            m.copyRegister(r, a);
        } else if (r < 8 || !isLastReader(value)) {
            // A value read again later keeps its register: a loop constant held for the way
            // back to the loop head, or a result other nodes still take from it.
            m.storeAssignedValue(r, a);
        } else {
            if (m.rebindDefinition(r, a))
                recordOf(value)->resultReg = r;
        }
    } else if (GenericRegisterManagement::isGroupHeld(r) && m.isMapped(r) &&
               GenericRegisterManagement::getTargetRegisterClass(m.holderOf(a)) == 1) {
        // An x87 register the group holds takes a floating value in its own register (an
        // integer's bits go home, and the register's copy is given up there).
        m.copyRegister(r, a);
        m.touchDefinedRegister(r);
    } else {
        if (mustSaveOldValue(r))
            saveOldRegisterValue(r);
        m.storeAssignedValue(r, a);
    }
    value->consumeResult();
    return kNoRegister;
}

// ---- RegDefinitionImm ----

void RegDefinitionImm::generate()
{
    const uint32_t r = registerId;
    BackEnd& backEnd = *manager().backEnd();
    if (r < 8)
        backEnd.plantLoadImmediate(GenericRegisterManagement::subjectRegisterHome(r), constant());
    else
        SpillFillSequences::K_spillConstant(backEnd, constant(), r, widthOf(r));
}

ARegID RegDefinitionImm::generateLite()
{
    IRContext::getValueSource(this);
    manager().storeConstant(registerId, constant());
    return kNoRegister;
}

ARegID RegDefinitionImm::generateHeavy()
{
    if (mustSaveOldValue(registerId))
        saveOldRegisterValue(registerId);
    return generateLite();
}

// ---- the definitions that emit nothing ----

namespace {

// In a group block a suppressed definition still hands R's old value to its later readers.
ARegID keepOldValueForLaterReaders(uint32_t registerId)
{
    if (mustSaveOldValue(registerId)) {
        saveOldRegisterValue(registerId);
        traversalOrdering->lateReadRegisters.remove(registerId);
    }
    return kNoRegister;
}

} // namespace

AbstractOperation* SuppressedRegDefinition::releaseDefinitionResult()
{
    if (Expression* value = getDefinitionExpr())
        value->consumeResult();
    return this;
}

ARegID SuppressedRegDefinition::generateLite()
{
    IRContext::getValueSource(this);
    return kNoRegister;
}

ARegID SuppressedRegDefinition::generateHeavy()
{
    IRContext::getValueSource(this);
    return keepOldValueForLaterReaders(registerId);
}

ARegID SuppressedRegDefinitionImm::generateLite()
{
    IRContext::getValueSource(this);
    return kNoRegister;
}

ARegID SuppressedRegDefinitionImm::generateHeavy()
{
    IRContext::getValueSource(this);
    return keepOldValueForLaterReaders(registerId);
}

ARegID SettledRegDefinition::generateLite()
{
    IRContext::getValueSource(this);
    return kNoRegister;
}

} // namespace codegen
