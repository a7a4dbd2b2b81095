// The records of a group-block attempt: chunked storage that never moves, the address map, the
// member and exit lists, the failure code, and the liveness of subject registers over members.
#include "runLoop/loop/GroupBlock.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/BasicBlock.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Also the upper bound for one allocation: allocate tests the fit against the current chunk, not
// against a fresh one.
constexpr uint32_t kChunkBytes = 50 * sizeof(GroupMemberRecord);

void reportAllocationFailure()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "MemoryPool::addArray:Failed to allocate memory");
}

bool sameLiveIn(const uint32_t* a, const uint32_t* b)
{
    for (uint32_t w = 0; w + 1 < GroupMemberRecord::kBitmapWords; ++w)
        if (a[w] != b[w])
            return false;
    // The last word has bits that stand for no register; the mask keeps them from counting as a
    // change and requeueing predecessors.
    const uint32_t last = GroupMemberRecord::kBitmapWords - 1;
    return ((a[last] ^ b[last]) & GroupMemberRecord::kLastWordMask) == 0;
}

}  // namespace

GroupBlock::GroupBlock(ThreadContext* t, GroupBlockAnalysis* analysis)
    : thread_(t), analysis_(analysis)
{
}

// Records, address entries and links all lie in the chunks and go with them, so no pointer to a
// record may outlive the attempt.
GroupBlock::~GroupBlock()
{
    while (chunks_ != nullptr) {
        Chunk* older = chunks_->older;
        free(chunks_);
        chunks_ = older;
    }
    for (MapNode* head : buckets_) {
        while (head != nullptr) {
            MapNode* next = head->next;
            free(head);
            head = next;
        }
    }
    free(members_);
    free(exits_);
}

void* GroupBlock::allocate(uint32_t size)
{
    size = (size + 7) & ~7u;
    // The unused rest of the old chunk is given up. The chunk stays on the list, so pointers into
    // it remain valid.
    if (chunks_ == nullptr || chunks_->used + size > kChunkBytes) {
        Chunk* chunk = static_cast<Chunk*>(malloc(offsetof(Chunk, bytes) + kChunkBytes));
        if (chunk == nullptr)
            reportAllocationFailure();
        chunk->older = chunks_;
        chunk->used = 0;
        chunks_ = chunk;
    }
    void* at = chunks_->bytes + chunks_->used;
    chunks_->used += size;
    // Callers rely on the zeros: links start null, bitmaps empty and counts at zero without being
    // set.
    memset(at, 0, size);
    return at;
}

GroupMemberRecord* GroupBlock::newRecord(BasicBlock* block, uint32_t flags)
{
    GroupMemberRecord* r = static_cast<GroupMemberRecord*>(allocate(sizeof(GroupMemberRecord)));
    r->block = block;
    r->flags = flags;
    for (uint32_t& entry : r->registerMap)
        entry = GroupMemberRecord::kNoTargetRegister;
    return r;
}

GroupAddressEntry* GroupBlock::newEntry(const BasicBlock* block)
{
    GroupAddressEntry* e = static_cast<GroupAddressEntry*>(allocate(sizeof(GroupAddressEntry)));
    e->subjectAddress = block->subjectAddress;
    e->stateWord = block->stateWord;
    return e;
}

void GroupBlock::appendPointer(GroupMemberRecord*** list, uint32_t* count, uint32_t* capacity,
                               GroupMemberRecord* record)
{
    // Capacity goes 0, 50, 100 and so on. realloc may move the array, so a pointer from
    // memberList() must not be kept while members are added; the records themselves stay put.
    if (*count == *capacity) {
        uint32_t grown = *capacity + kRecordsPerChunk;
        void* moved = realloc(*list, grown * sizeof(GroupMemberRecord*));
        if (moved == nullptr)
            reportAllocationFailure();
        *list = static_cast<GroupMemberRecord**>(moved);
        *capacity = grown;
    }
    (*list)[(*count)++] = record;
}

void GroupBlock::registerRecord(GroupAddressEntry* entry, GroupMemberRecord* record)
{
    entry->record = record;
    // findRecord must use the same formula. Address 0x1000 gives 1024 % 73 = 2, and 0x1003 falls
    // into the same bucket, where the full address in the node tells them apart.
    const uint32_t bucket = (entry->subjectAddress >> 2) % kMapBuckets;
    MapNode* node = buckets_[bucket];
    while (node != nullptr && node->address != entry->subjectAddress)
        node = node->next;
    if (node == nullptr) {
        node = static_cast<MapNode*>(malloc(sizeof(MapNode)));
        if (node == nullptr)
            reportAllocationFailure();
        node->address = entry->subjectAddress;
        node->entries = nullptr;
        node->next = buckets_[bucket];
        buckets_[bucket] = node;
    }
    // Put in front, so a lookup meets the latest record for an address and state first.
    entry->next = node->entries;
    node->entries = entry;
}

GroupMemberRecord* GroupBlock::findRecord(uint32_t address, uint64_t stateWord, uint32_t flag) const
{
    for (const MapNode* node = buckets_[(address >> 2) % kMapBuckets]; node; node = node->next) {
        if (node->address != address)
            continue;
        // Blocks at one address with different state words are different blocks here, so both the
        // state and the wanted flag must match.
        for (const GroupAddressEntry* e = node->entries; e != nullptr; e = e->next)
            if (e->stateWord == stateWord && (e->record->flags & flag))
                return e->record;
    }
    return nullptr;
}

void GroupBlock::recordFailure(uint32_t code)
{
    // Code 0 means no failure, which lets callers pass on takeFailureCode() without testing it.
    if (failureCode != 0 || code == 0)
        return;
    failureCode = code;
    // With no member named, the next attempt halves the group: 9 members give a limit of 4.
    failingMember = -1;
}

void GroupBlock::appendToWorklist(GroupMemberRecord* record)
{
    // A queued record has a link unless it is the tail, whose link is null, hence the second test.
    // Queueing a record twice would break the chain.
    if (record->worklistLink != nullptr || record == worklistTail_)
        return;
    if (worklistTail_ == nullptr)
        worklistHead_ = record;
    else
        worklistTail_->worklistLink = record;
    worklistTail_ = record;
}

// Backward analysis to a fixed point. The sets start at their largest and only lose bits, so the
// loop ends. A register that a loop merely carries round may stay marked live, which costs a kept
// value but drops none that is read.
void GroupBlock::propagateLiveness()
{
    while (worklistHead_ != nullptr) {
        GroupMemberRecord* r = worklistHead_;
        worklistHead_ = r->worklistLink;
        // Clearing the link, and the tail if this was the last record, allows the record to be
        // queued again.
        r->worklistLink = nullptr;
        if (r == worklistTail_)
            worklistTail_ = nullptr;
        // Live after the block is the union of both successors. With 0110 live after, definition
        // 0010 and use 1000, the result is 1100.
        uint32_t live[GroupMemberRecord::kBitmapWords];
        for (uint32_t w = 0; w < GroupMemberRecord::kBitmapWords; ++w) {
            live[w] = r->firstSuccessor->liveIn[w];
            if (r->secondSuccessor != nullptr)
                live[w] |= r->secondSuccessor->liveIn[w];
            live[w] = (live[w] & ~r->definition[w]) | r->use[w];
        }
        if (sameLiveIn(live, r->liveIn))
            continue;
        memcpy(r->liveIn, live, sizeof live);
        // Only the predecessors read this set, so an unchanged one stops the spread here.
        for (GroupPredecessorLink* p = r->predecessors; p != nullptr; p = p->next)
            appendToWorklist(p->record);
    }
}

void GroupBlock::markAllLive()
{
    // Takes in members that stand for existing code too, replacing the sets copied from their code
    // information.
    for (uint32_t i = 0; i < memberCount_; ++i)
        memset(members_[i]->liveIn, 0xff, sizeof members_[i]->liveIn);
    for (uint32_t i = 0; i < exitCount_; ++i)
        memset(exits_[i]->liveIn, 0xff, sizeof exits_[i]->liveIn);
}
