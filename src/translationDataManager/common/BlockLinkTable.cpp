// The records of direct links: for each successor block, the exit sites that branch into it.
#include "translationDataManager/common/BlockLinkTable.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeCommitHooks.h"
#include "utility/SpinLock.h"

#include <signal.h>
#include <stdlib.h>

bool DIRECT_BLOCK_LINKS = true;

namespace {

typedef BlockLinkTable::LinkedAt LinkedAt;

struct LinkSite {
    uint32_t* load;         // the first word of the load of r3
    uint32_t loadOriginal;
    uint32_t* word;         // the jump through the pointer
    BasicBlockCommon* target;
    TaggedMemoryPool* pool;
    LinkSite* next; // the next site of the same bucket
    LinkedAt at;
};

struct NotedSite {
    BasicBlockCommon* target;
    TargetAddress load;
    TargetAddress site;
};

constexpr uint32_t kBuckets = 4096;
LinkSite* buckets[kBuckets];
// Sites per bucket, read without the lock: a code-pointer store into a block no site leads
// to (the common case) costs one load.
volatile uint32_t bucketSites[kBuckets];
uint32_t tableLock;
size_t sites = 0;
size_t linked = 0;

// Exits of the code being generated (the translation lock orders all code generation).
NotedSite* noted = nullptr;
uint32_t notedCount = 0;
uint32_t notedCapacity = 0;

uint32_t bucketOf(const BasicBlockCommon* target)
{
    const uint64_t key = reinterpret_cast<uint64_t>(target);
    return uint32_t((key >> 4) ^ (key >> 16)) % kBuckets;
}

// The table is also reached from signal handlers (code invalidated by a write fault): every
// signal stays blocked while the lock is held, so a handler never waits on its own thread.
class TableGuard {
public:
    TableGuard()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
        SimpleSpinLock::lock(&tableLock);
    }
    ~TableGuard()
    {
        SimpleSpinLock::unlock(&tableLock);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;

private:
    sigset_t saved_;
};

void writeWord(uint32_t* word, uint32_t value)
{
    if (*word == value)
        return;
    // One aligned store: a thread at the site runs either the old or the new word.
    *reinterpret_cast<volatile uint32_t*>(word) = value;
    if (targetCodeCommitHooks.flushTargetCode != nullptr)
        targetCodeCommitHooks.flushTargetCode(reinterpret_cast<TargetAddress>(word), 4);
}

uint32_t branchWord(const uint32_t* from, uint64_t code)
{
    return targetCodeCommitHooks.directBranchWord(reinterpret_cast<TargetAddress>(from), code);
}

// Sets both words so that after each single store every path leads to the block's code, the new
// or the old one (as for a thread that read the pointer just before it changed).
void place(LinkSite* s, LinkedAt at, uint32_t loadWord, uint32_t jumpWord)
{
    // Jump before load: a thread past the load meets the new jump; one at the load still takes
    // the old branch (to the old code) or the load and then the new jump.
    writeWord(s->word, jumpWord);
    writeWord(s->load, loadWord);
    if ((at != LinkedAt::kNowhere) != (s->at != LinkedAt::kNowhere))
        linked += at != LinkedAt::kNowhere ? 1 : size_t(-1);
    s->at = at;
}

void restore(LinkSite* s)
{
    // The load first: from then on no thread reaches a branch at the jump word unprepared.
    writeWord(s->load, s->loadOriginal);
    writeWord(s->word, BlockLinkTable::kJumpThroughPointerWord);
    if (s->at != LinkedAt::kNowhere)
        --linked;
    s->at = LinkedAt::kNowhere;
}

// Points the exit where the block's code pointer points, or back through the pointer.
void aim(LinkSite* s)
{
    const uint64_t code = s->target->getTargetCodePtr();
    const uint32_t atJump = DIRECT_BLOCK_LINKS && targetCodeCommitHooks.directBranchWord != nullptr
                                ? branchWord(s->word, code)
                                : 0;
    if (atJump == 0) {
        restore(s);
        return;
    }
    // Code in reach is generated code: its first word tells whether it reads r3.
    const bool readsBlock = *reinterpret_cast<const volatile uint32_t*>(code) ==
                            BlockLinkTable::kCountdownWord;
    const uint32_t atLoad = readsBlock ? 0 : branchWord(s->load, code);
    if (atLoad != 0)
        place(s, LinkedAt::kLoad, atLoad, atJump);
    else
        place(s, LinkedAt::kJump, s->loadOriginal, atJump);
}

template <typename Keep>
void removeSitesWhere(Keep keep)
{
    for (uint32_t b = 0; b < kBuckets; ++b) {
        LinkSite** link = &buckets[b];
        while (LinkSite* s = *link) {
            if (keep(s)) {
                link = &s->next;
                continue;
            }
            *link = s->next;
            if (s->at != LinkedAt::kNowhere)
                --linked;
            --sites;
            bucketSites[b] = bucketSites[b] - 1;
            free(s);
        }
    }
}

} // namespace

void BlockLinkTable::noteExitSite(BasicBlockCommon* target, TargetAddress load, TargetAddress site)
{
    if (!DIRECT_BLOCK_LINKS || target == nullptr)
        return;
    if (notedCount == notedCapacity) {
        const uint32_t capacity = notedCapacity == 0 ? 64 : notedCapacity * 2;
        void* grown = realloc(noted, sizeof(NotedSite) * capacity);
        // Without room the exit simply stays a jump through the pointer.
        if (grown == nullptr)
            return;
        noted = static_cast<NotedSite*>(grown);
        notedCapacity = capacity;
    }
    noted[notedCount++] = NotedSite{target, load, site};
}

void BlockLinkTable::discardNotedSites()
{
    notedCount = 0;
}

void BlockLinkTable::commitNotedSites(TargetAddress start, TargetAddress end,
                                      TaggedMemoryPool* pool)
{
    const uint32_t count = notedCount;
    notedCount = 0;
    if (!DIRECT_BLOCK_LINKS || pool == nullptr || count == 0)
        return;
    TableGuard guard;
    for (uint32_t i = 0; i < count; ++i) {
        const NotedSite& n = noted[i];
        // Only exits of this code, still holding the jump word, into blocks of the same pool
        // (which goes away with the code).
        if (n.load < start || n.load >= n.site || n.site + 4 > end || ((n.load | n.site) & 3) != 0)
            continue;
        uint32_t* word = reinterpret_cast<uint32_t*>(n.site);
        uint32_t* load = reinterpret_cast<uint32_t*>(n.load);
        if (*word != kJumpThroughPointerWord || TaggedMemoryPool::ownerOf(n.target) != pool)
            continue;
        auto* s = static_cast<LinkSite*>(malloc(sizeof(LinkSite)));
        if (s == nullptr)
            return;
        const uint32_t b = bucketOf(n.target);
        *s = LinkSite{load, *load, word, n.target, pool, buckets[b], LinkedAt::kNowhere};
        buckets[b] = s;
        bucketSites[b] = bucketSites[b] + 1;
        ++sites;
        // Published before the pointer is read: a store of the pointer racing with this either
        // sees the site or is seen here.
        __sync_synchronize();
        aim(s);
    }
}

void BlockLinkTable::followCodePointer(BasicBlockCommon* target)
{
    const uint32_t b = bucketOf(target);
    // The caller's pointer store before the count: see commitNotedSites.
    __sync_synchronize();
    if (bucketSites[b] == 0)
        return;
    TableGuard guard;
    // Read under the lock: of two racing stores, the later follow sees the final pointer.
    for (LinkSite* s = buckets[b]; s != nullptr; s = s->next)
        if (s->target == target)
            aim(s);
}

void BlockLinkTable::forgetPool(TaggedMemoryPool* pool)
{
    if (sites == 0)
        return;
    TableGuard guard;
    removeSitesWhere([pool](const LinkSite* s) { return s->pool != pool; });
}

void BlockLinkTable::unlinkPool(TaggedMemoryPool* pool)
{
    if (sites == 0)
        return;
    TableGuard guard;
    for (uint32_t b = 0; b < kBuckets; ++b)
        for (LinkSite* s = buckets[b]; s != nullptr; s = s->next)
            if (s->pool == pool)
                restore(s);
}

void BlockLinkTable::holdForFork()
{
    SimpleSpinLock::lock(&tableLock);
}

void BlockLinkTable::releaseAfterFork()
{
    SimpleSpinLock::unlock(&tableLock);
}

size_t BlockLinkTable::siteCount()
{
    return sites;
}

size_t BlockLinkTable::linkedCount()
{
    return linked;
}

BlockLinkTable::LinkedAt BlockLinkTable::linkedAt(TargetAddress jump)
{
    TableGuard guard;
    for (uint32_t b = 0; b < kBuckets; ++b)
        for (LinkSite* s = buckets[b]; s != nullptr; s = s->next)
            if (reinterpret_cast<TargetAddress>(s->word) == jump)
                return s->at;
    return LinkedAt::kNowhere;
}
