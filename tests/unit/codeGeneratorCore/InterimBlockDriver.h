// TEMPORARY: the build-order block driver of the traversal ordering, as the tests need it:
// records attached to the live nodes, each generated in creation order, pins cleared between.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_INTERIMBLOCKDRIVER_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_INTERIMBLOCKDRIVER_H

#include "irConstructor/common/IRContext.h"

// Attaches a record (remaining uses = use count) to every live node that has none.
void interimAttachRecords(IRContext& context);
// Generates the live nodes in creation order with generateLite (or generateHeavy).
void interimGenerateBlock(IRContext& context, bool heavy);

#endif
