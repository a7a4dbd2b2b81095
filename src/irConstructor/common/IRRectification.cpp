// The IR's side of the rectification table.
#include "irConstructor/common/IRRectification.h"

#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

// Carries fault state between IR nodes and the installed rectification table, and answers queries
// about nodes through one shared view object. A node keeps the state word at index 0 and the
// address word at index 1; copyRectificationState writes them and recordedState reads them back,
// so the two must agree on that order.
IRRectificationView irRectificationView;

void copyRectificationState(AbstractOperation* node)
{
    // A renewed node may still hold earlier words, so they are zeroed, not left alone.
    if (subjectRectificationTable == nullptr) {
        node->rectificationWords[0] = 0;
        node->rectificationWords[1] = 0;
        return;
    }
    const SubjectExecutionState& state = subjectRectificationTable->currentNodeState();
    node->rectificationWords[0] = state.stateWord;
    node->rectificationWords[1] = state.addressWord;
}

void takeRectificationStateFrom(AbstractOperation* node)
{
    if (subjectRectificationTable != nullptr)
        subjectRectificationTable->setNodeStateFrom(node);
}

uint32_t IRRectificationView::expressionType(AbstractOperation* node)
{
    return uint32_t(node->expressionType);
}

uint64_t IRRectificationView::flagWord(AbstractOperation* node)
{
    return node->flags;
}

RegisterID IRRectificationView::definedRegister(AbstractOperation* node)
{
    return RegisterID(node->registerId);
}

AbstractOperation* IRRectificationView::definedValue(AbstractOperation* node)
{
    // A definition by an immediate holds its constant node apart from the operands.
    if (node->is(ExpressionType::RegDefinitionImm) || node->is(ExpressionType::KeptRegDefinitionImm))
        return node->heldConstant;
    // Read without a check, so the node must be a definition whose value is its first operand.
    return node->operands[0];
}

uint32_t IRRectificationView::constantValue(AbstractOperation* node)
{
    return node->constantValue();
}

SubjectExecutionState IRRectificationView::recordedState(AbstractOperation* node)
{
    SubjectExecutionState state(node->rectificationWords[0], 0);
    state.addressWord = node->rectificationWords[1];
    return state;
}

void IRRectificationView::pinRegisterDefinitions()
{
    // The context pointer starts null; until it is set, the request does nothing.
    if (frontEndContext != nullptr)
        frontEndContext->pinRegisterDefinitions();
}
