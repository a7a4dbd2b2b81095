// Which general registers a self-looping block may carry round with a dirty upper word: the
// read of such a register is followed through the nodes that take it.
#include "irConstructor/common/LoopDirtyRegisters.h"

#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/UpperWordFacts.h"

#include <vector>

using E = ExpressionType;

uint32_t dirtyRoundLoopRegisters = 0;

namespace {

// More nodes than this hanging off one read: the register is not worth following.
constexpr uint32_t kFollowedNodes = 48;

// Conditional: the definition of another register, or of the flags, that takes the value is
// fine once the group drops it as dead. Address: a plain access at the register's read plus
// a small displacement, fine while the home stays below the guard's end.
enum class Take { Refused, LowWordOnly, Passes, Conditional, Address };

// How the reads are judged: whether the block's branch compares words, whether definitions
// the group may drop count as conditions instead of refusals, and whether accesses through
// the read may take it (the read itself then given).
struct Judging {
    bool branchComparesWords;
    bool definitionsMayGo;
    const AbstractOperation* addressRead;
};

// The last register whose kept value a fault's state takes as a word.
constexpr uint32_t kLastWordRegister = 90;

// Within this distance of a home below the guard's end, an access stays in window 0, the guard
// or the host's top page.
constexpr int32_t kAddressReach = 0x1000;

// The read itself, or the read plus displacements within reach: an address near an earlier
// access's is made from that one's (12(%ecx) after -8(%ecx) is 20 past it).
bool nearTheRead(const AbstractOperation* address, const AbstractOperation* read)
{
    int32_t d = 0;
    for (uint32_t steps = 0; steps < 4; ++steps) {
        if (address == read)
            return true;
        if (!address->is(E::AddImm) || address->operandCount != 1 ||
            address->immediateCount < 1 || address->operands[0] == nullptr)
            return false;
        d += int32_t(address->immediates[0]);
        if (d <= -kAddressReach || d >= kAddressReach)
            return false;
        address = address->operands[0];
    }
    return false;
}

// The x86 flags (OF to CF) and the lazy flag operands, whose definitions count as one.
bool isFlagState(uint32_t id)
{
    return (id >= 24 && id <= 29) || (id >= 39 && id <= 41);
}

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
// The others listed read the low word only (rlwinm, clrldi, exts and the word stores look no
// higher; the branch of a member's laid-out two-way exit compares words).
Take takes(const AbstractOperation* node, uint32_t i, uint32_t reg, Judging judging)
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
    case E::KeptRegDefinition:
        // A superseded definition kept for a fault in the block: the fault's state takes the
        // low word of a register of these (the wider ones are MMX, SSE and x87).
        return node->registerId <= kLastWordRegister ? Take::LowWordOnly : Take::Refused;
    case E::Store:
        if (i == 0)
            return judging.addressRead != nullptr && nearTheRead(node->operands[0], judging.addressRead)
                       ? Take::Address
                       : Take::Refused;
        return i == 1 && node->sizeType <= kSize32 ? Take::LowWordOnly : Take::Refused;
    case E::Load:
        return i == 0 && judging.addressRead != nullptr &&
                       nearTheRead(node->operands[0], judging.addressRead)
                   ? Take::Address
                   : Take::Refused;
    case E::RegDefinition:
        if (node->registerId == reg)
            return Take::LowWordOnly;
        return judging.definitionsMayGo &&
                       (node->registerId < 8 || isFlagState(node->registerId))
                   ? Take::Conditional
                   : Take::Refused;
    default:
        return judging.branchComparesWords && isIntegerBranch(node->expressionType)
                   ? Take::LowWordOnly
                   : Take::Refused;
    }
}

// The nodes followed from one read: a small open-addressed set, asked once per operand of
// every node of the block.
class Followed {
public:
    bool holds(const AbstractOperation* node) const
    {
        for (uint32_t k = slotOf(node);; k = (k + 1) & (kSlots - 1)) {
            if (slots_[k] == node)
                return true;
            if (slots_[k] == nullptr)
                return false;
        }
    }
    bool add(const AbstractOperation* node)
    {
        if (count_ == kFollowedNodes)
            return false;
        uint32_t k = slotOf(node);
        while (slots_[k] != nullptr)
            k = (k + 1) & (kSlots - 1);
        slots_[k] = node;
        used_[count_++] = uint8_t(k);
        return true;
    }
    // Empty again, clearing only the slots taken: one set serves the eight registers.
    void clear()
    {
        for (uint32_t i = 0; i < count_; ++i)
            slots_[used_[i]] = nullptr;
        count_ = 0;
    }

private:
    static constexpr uint32_t kSlots = 128;
    static_assert(kFollowedNodes < kSlots / 2, "the set stays sparse");
    static_assert(kSlots <= 256, "a slot index fits a byte");
    static uint32_t slotOf(const AbstractOperation* node)
    {
        const uintptr_t p = reinterpret_cast<uintptr_t>(node);
        return uint32_t((p >> 4) ^ (p >> 11)) & (kSlots - 1);
    }
    const AbstractOperation* slots_[kSlots] = {};
    uint8_t used_[kFollowedNodes];
    uint32_t count_ = 0;
};

bool isGenerated(const IRContext& context, const AbstractOperation* node)
{
    return node->useCount > 0 || node == context.currentExit;
}

// The bit of a conditional taker in a mask of definitions that must go.
uint32_t definitionBit(const AbstractOperation* node)
{
    return node->registerId < 8 ? 1u << node->registerId : kFlagStateGoes;
}

// Who takes each node as an operand, made once per block from its generated nodes with
// operands: each register's walk then visits only the takers of what it follows, instead of
// going round every node of the block until its set stops growing. One per thread, made again
// for each block: its tables keep their storage from block to block.
class TakerIndex {
public:
    void build(const IRContext& context)
    {
        takers_.clear();
        edges_.clear();
        takers_.reserve(context.nodePool.nodeCount());
        context.nodePool.forEachNode([&](AbstractOperation* node) {
            if (node->operandCount != 0 && isGenerated(context, node))
                takers_.push_back(node);
        });
        uint32_t edges = 0;
        for (const AbstractOperation* node : takers_)
            edges += node->operandCount;
        uint32_t slots = 16;
        while (slots < 2 * edges)
            slots *= 2;
        heads_.assign(slots, Head{nullptr, kNone});
        edges_.reserve(edges);
        for (uint32_t k = 0; k < takers_.size(); ++k) {
            const AbstractOperation* node = takers_[k];
            for (uint32_t i = 0; i < node->operandCount; ++i) {
                if (node->operands[i] == nullptr)
                    continue;
                Head& head = headOf(node->operands[i]);
                edges_.push_back(Edge{k, i, head.first});
                head.first = uint32_t(edges_.size() - 1);
            }
        }
    }

    // Calls visit(taker, i) for every generated node whose operand i is `operand`.
    template <typename Visit>
    bool forEachTaker(const AbstractOperation* operand, Visit visit) const
    {
        for (uint32_t e = heads_[slotOf(operand)].first; e != kNone; e = edges_[e].next)
            if (!visit(takers_[edges_[e].taker], edges_[e].operand))
                return false;
        return true;
    }

private:
    static constexpr uint32_t kNone = ~0u;
    struct Head {
        const AbstractOperation* node;
        uint32_t first;
    };
    struct Edge {
        uint32_t taker;
        uint32_t operand;
        uint32_t next;
    };

    // The node's slot, or the empty one where it would go (the table is never full).
    uint32_t slotOf(const AbstractOperation* node) const
    {
        const uintptr_t p = reinterpret_cast<uintptr_t>(node);
        const uint32_t mask = uint32_t(heads_.size() - 1);
        for (uint32_t k = uint32_t((p >> 4) ^ (p >> 13)) & mask;; k = (k + 1) & mask)
            if (heads_[k].node == node || heads_[k].node == nullptr)
                return k;
    }
    Head& headOf(const AbstractOperation* node)
    {
        Head& head = heads_[slotOf(node)];
        head.node = node;
        return head;
    }

    std::vector<const AbstractOperation*> takers_;
    std::vector<Head> heads_;
    std::vector<Edge> edges_;
};

// How one read is taken: besides refusals and conditions, whether an access takes it as its
// address, and the access (a load or store) at the read itself, if any.
struct ReadTaking {
    uint32_t mustGo = 0;
    bool throughAddress = false;
    const AbstractOperation* accessAtRead = nullptr;
};

// True when every generated node that takes reg's read, or arithmetic on it, is content with
// its low word, or is a definition named in taking->mustGo, or (where judging allows) is an
// access near the read. The answer does not hang on the order the takers are met in: a
// refusal anywhere, or more followed nodes than the set holds, refuses.
bool readTakesDirt(const IRContext& context, uint32_t reg, Judging judging, ReadTaking* taking,
                   Followed& followed, const TakerIndex* index)
{
    followed.clear();
    *taking = ReadTaking();
    if (context.registerReads[reg] == nullptr)
        return true;
    const AbstractOperation* pending[kFollowedNodes];
    uint32_t pendingCount = 0;
    followed.add(context.registerReads[reg]);
    pending[pendingCount++] = context.registerReads[reg];
    while (pendingCount != 0) {
        const AbstractOperation* operand = pending[--pendingCount];
        const bool taken = index->forEachTaker(operand, [&](const AbstractOperation* node, uint32_t i) {
            if (followed.holds(node))
                return true;
            const Take take = takes(node, i, reg, judging);
            if (take == Take::Refused)
                return false;
            if (take == Take::Conditional)
                taking->mustGo |= definitionBit(node);
            if (take == Take::Address) {
                taking->throughAddress = true;
                if (node->operands[0] == judging.addressRead)
                    taking->accessAtRead = node;
            }
            if (take == Take::Passes) {
                if (!followed.add(node))
                    return false;
                pending[pendingCount++] = node;
            }
            return true;
        });
        if (!taken)
            return false;
    }
    return true;
}

// More nodes than this in a loop step's other term: it is not looked into.
constexpr uint32_t kTermNodes = 16;

// The general registers whose entry values (or parts of them) x is made of, as bits; false
// past *budget nodes. The term is clean if those registers come in clean.
bool entryRegistersOf(const AbstractOperation* x, uint32_t* mask, uint32_t* budget)
{
    if (x == nullptr)
        return true;
    if (*budget == 0)
        return false;
    --*budget;
    if (x->hasFlag(NodeFlag::RegisterRead)) {
        // EAX..EDI, then their low bytes, high bytes and words (8 + r, 12 + r, 16 + r).
        const uint32_t id = x->registerId;
        if (id < 24)
            *mask |= 1u << (id < 8 ? id : id < 16 ? (id - 8) & 3 : id - 16);
        return true;
    }
    for (uint32_t i = 0; i < x->operandCount; ++i)
        if (!entryRegistersOf(x->operands[i], mask, budget))
            return false;
    return true;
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

uint32_t registersTakingDirt(const IRContext& context, bool branchComparesWords,
                            uint32_t* throughAccess)
{
    uint16_t mustGo[8];
    return registersTakingDirtIf(context, branchComparesWords, false, mustGo, throughAccess);
}

bool loopStepIsBounded(const IRContext& context, uint32_t reg, uint32_t* termRegisters)
{
    *termRegisters = 0;
    const AbstractOperation* definition = context.definitions[reg];
    const AbstractOperation* read = context.registerReads[reg];
    if (read == nullptr || definition == nullptr || !definition->is(E::RegDefinition) ||
        definition->link != nullptr || definition->operandCount < 1)
        return false;
    const AbstractOperation* step = definition->operands[0];
    if (step == nullptr || step->sizeType != kSize32)
        return false;
    // A step down could take the home below 0, past the host's top page.
    if (step->is(E::AddImm))
        return nearTheRead(step, read) && int32_t(step->immediates[0]) >= 0;
    if (!step->is(E::Add) || step->operandCount != 2)
        return false;
    const AbstractOperation* term = step->operands[0] == read   ? step->operands[1]
                                    : step->operands[1] == read ? step->operands[0]
                                                                : nullptr;
    uint32_t budget = kTermNodes;
    if (term == nullptr || !upperWordKnownClear(static_cast<const Expression*>(term), true) ||
        !entryRegistersOf(term, termRegisters, &budget))
        return false;
    return ((*termRegisters >> reg) & 1) == 0;
}

const AbstractOperation* accessAtRead(const IRContext& context, uint32_t reg)
{
    const AbstractOperation* read = context.registerReads[reg];
    if (read == nullptr)
        return nullptr;
    const AbstractOperation* found = nullptr;
    for (uint32_t i = 0; i < context.loadStores.count && found == nullptr; ++i) {
        const AbstractOperation* access = context.loadStores.items[i];
        if (access != nullptr && (access->is(E::Store) || access->is(E::Load)) &&
            access->operandCount > 0 && access->operands[0] == read && isGenerated(context, access))
            found = access;
    }
    return found;
}

uint32_t registersTakingDirtIf(const IRContext& context, bool branchComparesWords,
                               bool definitionsMayGo, uint16_t mustGo[8], uint32_t* throughAccess)
{
    uint32_t mask = 0;
    if (throughAccess != nullptr)
        *throughAccess = 0;
    Followed followed;
    static thread_local TakerIndex takerIndex;
    const TakerIndex* index = nullptr;
    for (uint32_t reg = 0; reg < 8; ++reg) {
        mustGo[reg] = 0;
        // A helper queued for the block's end reads the registers in their homes.
        if (context.pendingBlockHelper != nullptr || partsUsed(context, reg))
            continue;
        if (index == nullptr && context.registerReads[reg] != nullptr) {
            takerIndex.build(context);
            index = &takerIndex;
        }
        const Judging judging{branchComparesWords, definitionsMayGo,
                              throughAccess != nullptr ? context.registerReads[reg] : nullptr};
        ReadTaking taking;
        if (!readTakesDirt(context, reg, judging, &taking, followed, index))
            continue;
        // Taken as an address, the register may be dirty only as its own loop's step leaves
        // it, with an access at the home itself on the way: see the header.
        uint32_t terms = 0;
        if (taking.throughAddress) {
            if (taking.accessAtRead == nullptr || !loopStepIsBounded(context, reg, &terms))
                continue;
            *throughAccess |= 1u << reg;
        }
        mask |= 1u << reg;
        mustGo[reg] = uint16_t(taking.mustGo);
    }
    return mask;
}

uint32_t definitionsLeftDirty(const IRContext& context)
{
    if (context.pendingBlockHelper != nullptr)
        return 0;
    uint32_t mask = 0;
    for (uint32_t reg = 0; reg < 8; ++reg) {
        const AbstractOperation* definition = context.definitions[reg];
        if (definition == nullptr || !definition->is(E::RegDefinition) ||
            definition->link != nullptr || partsUsed(context, reg))
            continue;
        if (!upperWordKnownClear(definition->operands[0], true)) // else not cropped anyway
            mask |= 1u << reg;
    }
    return mask;
}

uint32_t registersDefined(const IRContext& context)
{
    uint32_t mask = 0;
    for (uint32_t reg = 0; reg < 8; ++reg)
        if (context.definitions[reg] != nullptr)
            mask |= 1u << reg;
    return mask;
}

uint32_t registersDirtyRoundLoop(const IRContext& context)
{
    return registersTakingDirt(context, true, nullptr) & definitionsLeftDirty(context);
}

namespace {
// What member s takes dirty from member i: a register taken through an access only from s.
uint32_t takenFrom(const DirtyJoinMember* members, uint32_t i, uint32_t s, const uint8_t* taking)
{
    return taking[s] & (s == i ? 0xFFu : ~uint32_t(members[s].ownLoopOnly));
}

// The registers every hot way of member i goes on dirty with: each such way leads to a member
// that takes them (all eight when every way is cold).
uint32_t takenOnHotWays(const DirtyJoinMember* members, uint32_t count, uint32_t i,
                        const uint8_t* taking)
{
    uint32_t mask = 0xFF;
    for (uint32_t k = 0; k < 2; ++k) {
        const int32_t s = members[i].successors[k];
        if (s == DirtyJoinMember::kNoWay || ((members[i].coldWays >> k) & 1))
            continue;
        mask &= s >= 0 && uint32_t(s) < count ? takenFrom(members, i, uint32_t(s), taking) : 0;
    }
    return mask;
}
}  // namespace

void joinDirtyRegisters(const DirtyJoinMember* members, uint32_t count, uint8_t* entry,
                        uint8_t* left)
{
    // What each member takes dirty: all it could take at first, then less until nothing
    // changes; an entry value it does not define must go on dirty along its hot ways.
    std::vector<uint8_t> taking(count);
    for (uint32_t i = 0; i < count; ++i)
        taking[i] = members[i].taken;
    for (bool shrank = true; shrank;) {
        shrank = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t kept =
                taking[i] & (members[i].defined | takenOnHotWays(members, count, i, taking.data()));
            if (kept != taking[i]) {
                taking[i] = uint8_t(kept);
                shrank = true;
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t anyTaker = 0;
        for (uint32_t k = 0; k < 2; ++k) {
            const int32_t s = members[i].successors[k];
            if (s >= 0 && uint32_t(s) < count)
                anyTaker |= takenFrom(members, i, uint32_t(s), taking.data());
        }
        // A loop's own sum is mostly made in its home (add r, r, x): its crop is an instruction
        // of its own, and the one on the way out of the loop replaces it. Elsewhere the crop
        // often comes free with the move into the home, so only cold ways take crops.
        const bool loops = members[i].successors[0] == int32_t(i) ||
                           members[i].successors[1] == int32_t(i);
        entry[i] = 0;
        left[i] = uint8_t(members[i].left & anyTaker &
                          (loops ? 0xFFu : takenOnHotWays(members, count, i, taking.data())));
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t out = left[i] | (entry[i] & ~members[i].defined);
            for (uint32_t k = 0; k < 2; ++k) {
                const int32_t s = members[i].successors[k];
                if (s < 0 || uint32_t(s) >= count)
                    continue;
                const uint32_t added =
                    out & takenFrom(members, i, uint32_t(s), taking.data()) & ~entry[s];
                if (added != 0) {
                    entry[s] = uint8_t(entry[s] | added);
                    grew = true;
                }
            }
        }
    }
}
