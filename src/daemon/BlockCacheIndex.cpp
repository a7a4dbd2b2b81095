// The block cache's index of open cache files, its space check and eviction.
#include "daemon/BlockCacheIndex.h"

#include "daemon/DaemonLog.h"
#include "daemonProtocol/ProcessLiveness.h"

#include <algorithm>
#include <fcntl.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Keeps cache files open by name and bounds the space they take. openCache finds or makes an
// entry, addClient records who asked and setSize keeps usedBytes_ equal to the sum of the entry
// sizes. ensureSpace compares that sum with the limits and calls evict, which drops entries that
// no live process asked for. Free space and process liveness come through the environment's
// function pointers, so both can be replaced.
bool statfsAvailableSpace(uint64_t* bytes)
{
    struct statfs status;
    // Measures the file system of the current directory, so the caller must already have entered
    // the cache directory.
    if (statfs(".", &status) != 0)
        return false;
    *bytes = uint64_t(status.f_bavail) * uint64_t(status.f_bsize);
    return true;
}

bool hostProcessLives(int32_t pid)
{
    // A zombie still has a pid but no longer maps any file, so it does not keep an entry in use.
    return !isProcessGone(pid) && !isProcessZombie(pid);
}

void stampNow(BlockCacheEntry* entry)
{
    timeval now;
    gettimeofday(&now, nullptr);
    entry->lastUseSeconds = uint64_t(now.tv_sec);
    entry->lastUseMicroseconds = uint64_t(now.tv_usec);
}

bool nameFits(const char* name)
{
    // Looks at no more than one character past the limit, enough to tell that a name is too long.
    return strnlen(name, BlockCacheIndex::kMaxNameLength + 1) <= BlockCacheIndex::kMaxNameLength;
}

} // namespace

BlockCacheEnvironment hostBlockCacheEnvironment()
{
    return BlockCacheEnvironment{&statfsAvailableSpace, &hostProcessLives};
}

BlockCacheIndex::BlockCacheIndex(BlockCacheEvictionListener* listener,
                                 BlockCacheEnvironment environment)
    : listener_(listener), environment_(environment), usedBytes_(0), lastAmountToFree_(0)
{
}

BlockCacheIndex::~BlockCacheIndex()
{
    // Ends the files as well: their names are already gone, so each one disappears once no other
    // process holds a descriptor or mapping.
    for (auto& entry : entries_)
        close(entry->fd);
}

BlockCacheEntry* BlockCacheIndex::findEntry(const char* name) const
{
    // Only the first kMaxNameLength characters are compared. That is exact for stored names
    // because createEntry turns longer ones away.
    for (const auto& entry : entries_)
        if (strncmp(entry->name, name, kMaxNameLength) == 0)
            return entry.get();
    return nullptr;
}

const BlockCacheEntry* BlockCacheIndex::find(const char* name) const
{
    return findEntry(name);
}

BlockCacheEntry* BlockCacheIndex::createEntry(const char* name, bool forWriting)
{
    if (!nameFits(name) || entries_.size() >= kMaxEntries)
        return nullptr;
    // A reading request never creates a file: only one that the index already holds exists.
    // O_NOFOLLOW: nothing planted under a cache name is followed.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (forWriting ? O_CREAT | O_EXCL : 0);
    int fd = open(name, flags, 0600);
    if (fd < 0)
        return nullptr;
    // The file lives on only through its descriptors: nothing is left behind by a restart.
    unlink(name);
    std::unique_ptr<BlockCacheEntry> entry(new BlockCacheEntry());
    strncpy(entry->name, name, kMaxNameLength);
    entry->name[kMaxNameLength] = '\0';
    entry->size = 0;
    entry->fd = fd;
    memset(&entry->descriptor, 0, sizeof entry->descriptor);
    entry->createdForWriting = forWriting;
    stampNow(entry.get());
    entries_.push_back(std::move(entry));
    return entries_.back().get();
}

// forWriting matters only when the entry is new; an existing one keeps its createdForWriting. The
// descriptor returned still belongs to the index and must not be closed by the caller.
int BlockCacheIndex::openCache(const char* name, const LibraryDescriptorWire& descriptor,
                               bool forWriting)
{
    BlockCacheEntry* entry = findEntry(name);
    if (entry == nullptr)
        entry = createEntry(name, forWriting);
    if (entry == nullptr)
        return -1;
    stampNow(entry);
    entry->descriptor = descriptor;
    return entry->fd;
}

void BlockCacheIndex::addClient(const char* name, int32_t pid)
{
    BlockCacheEntry* entry = findEntry(name);
    if (entry == nullptr)
        return;
    if (std::find(entry->clientPids.begin(), entry->clientPids.end(), pid) ==
        entry->clientPids.end())
        entry->clientPids.push_back(pid);
}

void BlockCacheIndex::setSize(const char* name, uint64_t size)
{
    BlockCacheEntry* entry = findEntry(name);
    if (entry == nullptr)
        return;
    // The old size is taken out before the new one goes in: with 100 bytes used, changing an entry
    // from 30 to 50 gives 120.
    usedBytes_ = usedBytes_ - entry->size + size;
    entry->size = size;
}

bool BlockCacheIndex::usedByOtherLiveProcess(const BlockCacheEntry& entry, int32_t pid) const
{
    for (int32_t client : entry.clientPids)
        if (client != pid && environment_.processLives(client))
            return true;
    return false;
}

// Every use of `entry` must come before the erase, which destroys it. Processes that were sent the
// descriptor hold their own copies, so closing this one does not disturb them.
void BlockCacheIndex::removeAt(size_t index)
{
    BlockCacheEntry& entry = *entries_[index];
    // The name went at the open; unlinking again only matters for a file made some other way.
    unlink(entry.name);
    close(entry.fd);
    usedBytes_ -= entry.size;
    entries_.erase(entries_.begin() + long(index));
}

uint64_t BlockCacheIndex::removeEntryIfUnused(const char* name, int32_t pid)
{
    for (size_t i = 0; i < entries_.size(); i++) {
        BlockCacheEntry& entry = *entries_[i];
        if (strncmp(entry.name, name, kMaxNameLength) != 0)
            continue;
        // Entries of size 0 stay, so a result of 0 always means that nothing was removed. The
        // listener is not told here; the caller drops any headers itself.
        if (usedByOtherLiveProcess(entry, pid) || entry.size == 0)
            return 0;
        uint64_t freed = entry.size;
        removeAt(i);
        return freed;
    }
    return 0;
}

uint64_t BlockCacheIndex::evict(uint64_t toFree)
{
    uint64_t remaining = usedBytes_;
    uint64_t freed = 0;
    size_t i = 0;
    // Stops early once the entries left could not make up the amount. With sizes 30 (in use) and
    // 40 and 50 to free, skipping the first leaves 40, so the second is not evicted in vain.
    while (i < entries_.size() && freed < toFree && freed + remaining >= toFree) {
        BlockCacheEntry& entry = *entries_[i];
        uint64_t size = entry.size;
        remaining -= std::min(remaining, size);
        // No pid is excused here, as -1 stands for no requester: any live client keeps the file.
        if (size == 0 || usedByOtherLiveProcess(entry, -1)) {
            i++;
            continue;
        }
        freed += size;
        // Told before the removal, because the listener reads the name from the entry. The index i
        // then stays put, as the next entry moves into its place.
        if (listener_ != nullptr)
            listener_->cacheEvicted(entry);
        removeAt(i);
    }
    if (freed != 0)
        sortByLastUse();
    return freed;
}

void BlockCacheIndex::sortByLastUse()
{
    // Puts the least recently used entries at the front, where evict begins. Entries with equal
    // stamps keep their order.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const std::unique_ptr<BlockCacheEntry>& a,
                        const std::unique_ptr<BlockCacheEntry>& b) {
                         if (a->lastUseSeconds != b->lastUseSeconds)
                             return a->lastUseSeconds < b->lastUseSeconds;
                         return a->lastUseMicroseconds < b->lastUseMicroseconds;
                     });
}

bool BlockCacheIndex::ensureSpace(uint64_t needed, int64_t maxSizeMegabytes,
                                  int32_t maxRatioPercent)
{
    lastAmountToFree_ = 0;
    uint64_t available = 0;
    if (!environment_.availableSpace(&available))
        return false;
    // Even evicting everything could not make this much room, so nothing is evicted for it.
    if (needed > available + usedBytes_)
        return false;
    uint64_t sizeLimit = uint64_t(maxSizeMegabytes) << 20;
    uint64_t ratioLimit = available * uint64_t(maxRatioPercent) / 100;
    // The stricter limit wins: 400 MB configured against 10 percent of 5000 MB available gives 400
    // MB.
    uint64_t limit = std::min(sizeLimit, ratioLimit);
    if (usedBytes_ + needed <= limit)
        return true;
    uint64_t excess = usedBytes_ + needed - limit;
    // Evicting at least a quarter of the size limit keeps small requests from evicting one
    // file at a time.
    float quarter = float(sizeLimit) / 4.0f;
    // With a 400 MB size limit a quarter is 100 MB, so an excess of 10 MB asks for 100 and one of
    // 150 MB asks for 150.
    uint64_t toFree = float(excess) < quarter ? uint64_t(quarter) : excess;
    lastAmountToFree_ = toFree;
    // True needs the whole amount freed, not just the excess. Files already evicted stay evicted
    // when the answer is false.
    return evict(toFree) >= toFree;
}
