// Register values bounded below 4 GB by an access of the same block.
#include "irConstructor/common/AccessBoundedValues.h"

#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/UpperWordFacts.h"

using namespace folding;
using E = ExpressionType;

static_assert(kSubjectMappingsEnd + 2 * uint64_t(kAccessBoundReach) <= (uint64_t(1) << 32),
              "a bounded value must stay below 4 GB");

namespace {

// x and k of a value x + k: an addi's immediate is sign-extended, so its 64-bit sum is x + k.
const Expression* baseAndOffset(const Expression* value, int32_t* k)
{
    if (isType(value, E::AddImm)) {
        *k = int32_t(value->immediates[0]);
        return op0(value);
    }
    *k = 0;
    return value;
}

} // namespace

void keepOnTheMainPath(IRContext& context, AbstractOperation* load)
{
    if (!load->is(E::Load) || load->hasFlag(NodeFlag::OrderedMemory))
        return;
    load->setFlag(NodeFlag::OrderedMemory);
    load->addUse();
    context.roots.append(load);
}

bool boundedByAccess(IRContext& context, const Expression* value, bool registersClean)
{
    int32_t k = 0;
    const Expression* x = baseAndOffset(value, &k);
    if (k <= -kAccessBoundReach || k >= kAccessBoundReach ||
        !upperWordKnownClear(x, registersClean))
        return false;
    for (uint32_t i = 0; i < context.loadStores.count; ++i) {
        AbstractOperation* access = context.loadStores.items[i];
        // Only the plain forms access their address operand itself.
        if (access == nullptr || !(access->is(E::Store) || access->is(E::FloatStore) ||
                                   (access->is(E::Load) && access->useCount > 0)))
            continue;
        int32_t d = 0;
        if (baseAndOffset(access->operands[0], &d) != x ||
            !(d > -kAccessBoundReach && d <= 0 && d <= k))
            continue;
        if (access->is(E::Load))
            keepOnTheMainPath(context, access);
        return true;
    }
    return false;
}
