// Which general registers a self-looping block may carry round with a dirty upper word: the
// read of such a register is followed through the nodes that take it.
#include "irConstructor/common/LoopDirtyRegisters.h"

#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/UpperWordFacts.h"

using E = ExpressionType;

uint32_t dirtyRoundLoopRegisters = 0;

namespace {

// More nodes than this hanging off one read: the register is not worth following.
constexpr uint32_t kFollowedNodes = 48;

enum class Take { Refused, LowWordOnly, Passes };

bool isIntegerBranch(ExpressionType kind)
{
    switch (kind) {
    case E::BranchAndImm:
    case E::BranchAndNonZero:
    case E::BranchZero:
    case E::BranchEqual:
    case E::BranchEqualImm:
    case E::BranchGreaterOrEqualImm:
    case E::BranchGreaterThanImm:
    case E::BranchLessOrEqual:
    case E::BranchLessOrEqualImm:
    case E::BranchLessThan:
    case E::BranchLessThanImm:
    case E::BranchAndZero:
    case E::BranchNotEqual:
    case E::BranchNotEqualImm:
    case E::BranchOrZero:
    case E::BranchOnValue:
    case E::BranchOrNonZero:
        return true;
    default:
        return false;
    }
}

// How `node` takes a value with an unknown upper word as its operand `i`. Arithmetic passes it
// on: its low word depends on the operands' low words alone, and its own upper word is unknown.
// The others listed read the low word only (the group branches compare words; rlwinm, clrldi,
// exts and the word stores look no higher).
Take takes(const AbstractOperation* node, uint32_t i, uint32_t reg)
{
    switch (node->expressionType) {
    case E::Add:
    case E::AddImm:
    case E::Subtract:
    case E::Multiply:
    case E::MultiplyImm:
    case E::And:
    case E::AndImm:
    case E::Or:
    case E::OrImm:
    case E::Xor:
    case E::XorImm:
    case E::Negate:
    case E::Not:
        return node->sizeType == kSize32 ? Take::Passes : Take::Refused;
    case E::ShiftLeftImm:
        return node->sizeType == kSize32 ? Take::LowWordOnly : Take::Refused;
    case E::ShiftRightImm:
        return node->sizeType == kSize32 && node->destinationType != kSigned ? Take::LowWordOnly
                                                                              : Take::Refused;
    case E::CroppedAddress:
    case E::SignExtendTo64:
        return Take::LowWordOnly;
    case E::Store:
        return i == 1 && node->sizeType <= kSize32 ? Take::LowWordOnly : Take::Refused;
    case E::RegDefinition:
        return node->registerId == reg ? Take::LowWordOnly : Take::Refused;
    default:
        return isIntegerBranch(node->expressionType) ? Take::LowWordOnly : Take::Refused;
    }
}

class Followed {
public:
    bool holds(const AbstractOperation* node) const
    {
        for (uint32_t k = 0; k < count_; ++k)
            if (nodes_[k] == node)
                return true;
        return false;
    }
    bool add(const AbstractOperation* node)
    {
        if (count_ == kFollowedNodes)
            return false;
        nodes_[count_++] = node;
        return true;
    }

private:
    const AbstractOperation* nodes_[kFollowedNodes] = {};
    uint32_t count_ = 0;
};

bool isGenerated(const IRContext& context, const AbstractOperation* node)
{
    return node->useCount > 0 || node == context.currentExit;
}

// True when every generated node that takes reg's read, or arithmetic on it, is content with
// its low word.
bool readTakesDirt(const IRContext& context, uint32_t reg)
{
    Followed followed;
    if (context.registerReads[reg] == nullptr)
        return true;
    followed.add(context.registerReads[reg]);
    bool refused = false;
    bool grew = true;
    while (grew && !refused) {
        grew = false;
        context.nodePool.forEachNode([&](AbstractOperation* node) {
            if (refused || !isGenerated(context, node) || followed.holds(node))
                return;
            for (uint32_t i = 0; i < node->operandCount; ++i) {
                if (node->operands[i] == nullptr || !followed.holds(node->operands[i]))
                    continue;
                const Take take = takes(node, i, reg);
                if (take == Take::Refused) {
                    refused = true;
                    return;
                }
                if (take == Take::Passes) {
                    refused = !followed.add(node);
                    grew = true;
                    return;
                }
            }
        });
    }
    return !refused;
}

// A byte or word of the register read or written on its own: how its home is read or merged
// into there is the code generator's, so the register is left alone.
bool partsUsed(const IRContext& context, uint32_t reg)
{
    const uint32_t parts[3] = {reg < 4 ? 8 + reg : 0, reg < 4 ? 12 + reg : 0, 16 + reg};
    for (uint32_t part : parts)
        if (part != 0 && (context.registerReads[part] != nullptr || context.definitions[part] != nullptr))
            return true;
    return false;
}

} // namespace

uint32_t registersDirtyRoundLoop(const IRContext& context)
{
    // A helper queued for the block's end reads the registers in their homes.
    if (context.pendingBlockHelper != nullptr)
        return 0;
    uint32_t mask = 0;
    for (uint32_t reg = 0; reg < 8; ++reg) {
        const AbstractOperation* definition = context.definitions[reg];
        if (definition == nullptr || !definition->is(E::RegDefinition) ||
            definition->link != nullptr || partsUsed(context, reg))
            continue;
        if (upperWordKnownClear(definition->operands[0], true))
            continue; // not cropped anyway
        if (readTakesDirt(context, reg))
            mask |= 1u << reg;
    }
    return mask;
}
