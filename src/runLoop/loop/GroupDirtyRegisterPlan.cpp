// The group's plan of which EAX..EDI values go dirty from member to member.
#include "runLoop/loop/GroupBlock.h"

#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <vector>

namespace {
// A way taken at most once in this many of the member's runs is cold: a crop there costs little
// (at most two words on a quarter of the runs, against one word on every run where the
// definition keeps its crop). A loop left every few rounds, as a merge's, stays dirty round it.
constexpr uint32_t kColdRatio = 4;

// A member whose code this group generates: copied members and exits expect clean homes.
bool generatedHere(const GroupMemberRecord* r)
{
    return r != nullptr && r->isMember() && !r->isCopied();
}

bool liveIn(const GroupMemberRecord* r, uint32_t id)
{
    return (r->liveIn[id / 32] >> (id % 32)) & 1;
}

// The definitions (bits as in registersTakingDirtIf) that do not take a value when the member
// is generated. The gathering's IR defines every flag for later blocks; the member's own IR
// mostly keeps none, and its check at generation decides. Another register's definition goes
// when no successor reads it (sinkDeadDefinitions, in a member with known successors).
uint32_t definitionsDropped(const GroupMemberRecord* m)
{
    uint32_t dropped = kFlagStateGoes;
    const GroupMemberRecord* first = m->firstSuccessor;
    const GroupMemberRecord* second = m->secondSuccessor;
    if (translationSettings.deadCodeEliminationLevel == 0 || first == nullptr ||
        m->computedSuccessors != nullptr || (m->flags & GroupMemberRecord::kQueuedCall))
        return dropped;
    for (uint32_t q = 0; q < 8; ++q)
        if (!liveIn(first, q) && (second == nullptr || !liveIn(second, q)))
            dropped |= 1u << q;
    return dropped;
}

// The registers the member takes dirty once its dead definitions are dropped.
uint8_t takenOnceDropped(const GroupMemberRecord* m)
{
    const uint32_t dropped = definitionsDropped(m);
    uint8_t taken = 0;
    for (uint32_t r = 0; r < 8; ++r)
        if (((m->dirtyTaken >> r) & 1) && (m->dirtyTakenIf[r] & ~dropped) == 0)
            taken = uint8_t(taken | (1u << r));
    return taken;
}
}  // namespace

void GroupBlock::planDirtyRegisters()
{
    const uint32_t count = memberCount_;
    std::vector<DirtyJoinMember> facts(count);
    std::vector<uint8_t> entry(count), left(count);
    const bool on = groupDirtyRegisters::inUse();
    auto indexOf = [&](const GroupMemberRecord* r) -> int32_t {
        for (uint32_t i = 0; generatedHere(r) && i < count; ++i)
            if (members_[i] == r)
                return int32_t(i);
        return DirtyJoinMember::kOutOfGroup;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const GroupMemberRecord* m = members_[i];
        DirtyJoinMember& f = facts[i];
        const bool joined = on && generatedHere(m);
        f.taken = joined ? takenOnceDropped(m) : 0;
        // A definition dropped as dead leaves the register as it came in.
        f.defined = uint8_t(m->defined & ~definitionsDropped(m));
        f.left = joined ? uint8_t(m->dirtyLeft & f.defined) : 0;
        f.ownLoopOnly = m->dirtyOwnLoop;
        f.coldWays = 0;
        f.successors[0] = DirtyJoinMember::kOutOfGroup;
        f.successors[1] = DirtyJoinMember::kNoWay;
        const uint64_t runs = executionsOf(m->block);
        if (const GroupSuccessorLink* hottest = m->computedSuccessors) {
            // A computed exit compares with its hottest successor first: that way may go on
            // dirty. Every other way, the look-up among them, leaves clean, and counts as cold
            // when all of them together run at most the cold share.
            f.successors[0] = indexOf(hottest->record);
            f.successors[1] = DirtyJoinMember::kOutOfGroup;
            uint64_t others = 0;
            for (const GroupSuccessorLink* l = hottest->next; l != nullptr; l = l->next)
                others += executionsOf(l->record->block);
            if (others * kColdRatio <= runs)
                f.coldWays = 2;
            continue;
        }
        if (m->firstSuccessor == nullptr)
            continue;
        const GroupMemberRecord* ways[2] = {m->firstSuccessor, m->secondSuccessor};
        for (uint32_t k = 0; k < 2; ++k) {
            if (ways[k] == nullptr) {
                f.successors[k] = DirtyJoinMember::kNoWay;
                continue;
            }
            f.successors[k] = indexOf(ways[k]);
            if (uint64_t(executionsOf(ways[k]->block)) * kColdRatio <= runs)
                f.coldWays = uint8_t(f.coldWays | (1u << k));
        }
    }
    joinDirtyRegisters(facts.data(), count, entry.data(), left.data());
    for (uint32_t i = 0; i < count; ++i) {
        members_[i]->dirtyEntry = entry[i];
        members_[i]->dirtyLeft = left[i];
    }
}
