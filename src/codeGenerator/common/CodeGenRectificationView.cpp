// The code generator as the fault mapper reads it.
#include "codeGenerator/common/CodeGenRectificationView.h"

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"

// Answers each query from the live traversal and register-manager globals and keeps no state of
// its own, so a result reflects the moment of the call.
CodeGenRectificationView codeGenRectificationView;

void CodeGenRectificationView::forEachScheduledNode(void (*visit)(AbstractOperation*, void*),
                                                    void* data)
{
    if (traversalOrdering == nullptr)
        return;
    OutputList& list = traversalOrdering->output;
    // Without a current entry the stop test below would never match and the walk would run through
    // the whole list.
    if (list.current == nullptr)
        return;
    for (OutputList::Entry* e = list.first(); e != nullptr; e = list.after(e)) {
        visit(e->node, data);
        // Tested after the visit, so the current entry itself is included.
        if (e == list.current)
            break;
    }
}

uint32_t CodeGenRectificationView::abstractRegisterOf(AbstractOperation* node)
{
    const TraversalRecord* record = recordOf(node);
    return record != nullptr ? record->resultReg : node->aRegId;
}

uint32_t CodeGenRectificationView::targetRegisterOf(uint32_t abstractRegister)
{
    // The same value as for a register without a holder, so callers need one check.
    if (genericRegisterManagement == nullptr)
        return kNoRegister;
    return genericRegisterManagement->holderOf(abstractRegister);
}

void CodeGenRectificationView::forEachRegisterNewerThanHome(
    void (*visit)(RegisterID reg, uint32_t target, void* data), void* data)
{
    if (genericRegisterManagement == nullptr)
        return;
    // A subject field's abstract register number converts directly to its RegisterID.
    genericRegisterManagement->forEachFieldNewerThanHome(
        [visit, data](ARegID x, TRegID t) { visit(RegisterID(x), t, data); });
}
