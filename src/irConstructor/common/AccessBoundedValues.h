// Values whose 64-bit host register is known below 4 GB because an access of the same block
// was made at or just below them: a register definition of such a value needs no crop.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_ACCESSBOUNDEDVALUES_H
#define HELIART_IRCONSTRUCTOR_COMMON_ACCESSBOUNDEDVALUES_H

#include <cstdint>

class AbstractOperation;
class Expression;
class IRContext;

// Every subject mapping lies below this address, so an access that succeeded at an address
// taken as it is (neither wrapped past 4 GB nor below 0) was made below it.
constexpr uint64_t kSubjectMappingsEnd = 0xC0000000u;

// The largest distance from such an access to a value it bounds.
constexpr int32_t kAccessBoundReach = 0x1000;

// True when value is x + k for an upper-word-clean x and a plain store or load of the block
// accesses x + d with -reach < d <= 0 and d <= k < reach: the access's address lies in
// [0, 3 GB) whenever the block runs to its end (below 0 or past the subject's top it faults),
// so the value lies in [0, 3 GB + 2 * reach). A load used for this is kept on the block's main
// path, so that it runs wherever the definition does. A fault on the way gives the program its
// registers' low words only.
bool boundedByAccess(IRContext& context, const Expression* value, bool registersClean);

// A load bounds a value only where it runs: a load whose value is unused or used on one exit's
// arm alone is left out or sunk there. Held by the block's root list, as the loads of the
// precise level are, it runs on the main path whatever becomes of its value. (Stores always
// run there.)
void keepOnTheMainPath(IRContext& context, AbstractOperation* load);

#endif
