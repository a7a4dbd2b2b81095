// The two-way exit of a group member whose sunk definitions are generated at their own arm: the
// ordered driver's arm exit generator.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPARMEXITS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPARMEXITS_H

#include <stdint.h>

class AbstractOperation;
class IRContext;
class TraversalOrdering;

namespace groupBlockExits {

// For a group member ending in a two-way branch: the branch to the first exit's label, the
// second arm's sunk nodes and the second exit laid out inline, then the first arm's sunk nodes
// and the first exit. False (nothing planted) for any other block end.
bool generateConditionalArms(TraversalOrdering* traversal, AbstractOperation* exit,
                             IRContext* context);

// Nodes generated at an arm instead of on the main path since the process started.
uint64_t nodesSunkIntoArms();

}  // namespace groupBlockExits

#endif
