// TEMPORARY: a build-order block driver for the tests.
#include "InterimBlockDriver.h"

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"

// Walks the node pool in two passes: the first gives live nodes their traversal records, the
// second appends each live node to the output, generates it and stores the returned register in
// that record.
void interimAttachRecords(IRContext& context)
{
    context.nodePool.forEachNode([](AbstractOperation* node) {
        // Skipping nodes that already have a record keeps their remaining uses from being reset on
        // a repeated call.
        if (node->useCount <= 0 || node->traversalRecord)
            return;
        TraversalRecord* r = traversalOrdering->allocateTraversalRecord();
        r->attach(0);
        r->remainingUses = uint16_t(node->useCount);
        node->traversalRecord = r;
    });
}

void interimGenerateBlock(IRContext& context, bool heavy)
{
    interimAttachRecords(context);
    context.nodePool.forEachNode([&](AbstractOperation* node) {
        if (node->useCount <= 0)
            return;
        traversalOrdering->output.current = traversalOrdering->output.append(node);
        const ARegID result = heavy ? node->generateHeavy() : node->generateLite();
        recordOf(node)->resultReg = result;
        genericRegisterManagement->clearPinned();
    });
    traversalOrdering->output.current = nullptr;
}
