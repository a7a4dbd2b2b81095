// Result consumption shared by every generated node class.
#include "codeGenerator/common/AbstractOperationGenerate.h"

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/IRNodePool.h"

static_assert(sizeof(ShapedExpression) <= IRNodePool::kSlotSize, "a shaped node fits in a node slot");

void consumeNodeResult(AbstractOperation* node)
{
    TraversalRecord* record = recordOf(node);
    if (!record || record->remainingUses == 0)
        return; // never below zero: an extra consumption must not release a live value
    if (--record->remainingUses != 0)
        return;
    if (GenericRegisterManagement::isTemporary(record->resultReg))
        genericRegisterManagement->releaseAbstractRegister(record->resultReg);
}
