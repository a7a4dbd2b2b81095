// The block cache's open cache files: one descriptor per file (its name unlinked at once), who
// asked for it and when, and the space the files take within the configured limits.
#ifndef HELIART_DAEMON_BLOCKCACHEINDEX_H
#define HELIART_DAEMON_BLOCKCACHEINDEX_H

#include "daemonProtocol/LibraryDescriptor.h"

#include <memory>
#include <stdint.h>
#include <vector>

struct BlockCacheEntry {
    static constexpr size_t kNameSize = 4096;

    char name[kNameSize];
    uint64_t size;
    int fd;
    // Every process that asked for the file (each pid once: a repeat changes no answer).
    std::vector<int32_t> clientPids;
    uint64_t lastUseSeconds;
    uint64_t lastUseMicroseconds;
    LibraryDescriptorWire descriptor;
    // Made by a request to write: only such a file may be named by a stored header.
    bool createdForWriting;
};

// Told about every entry that eviction drops, so stored headers naming it go too.
class BlockCacheEvictionListener {
public:
    virtual void cacheEvicted(const BlockCacheEntry& entry) = 0;

protected:
    ~BlockCacheEvictionListener() {}
};

// What the index asks the machine; tests put in their own.
struct BlockCacheEnvironment {
    // Bytes available to unprivileged users on the cache's file system; false on failure.
    bool (*availableSpace)(uint64_t* bytes);
    // True while `pid` is a process that has not ended.
    bool (*processLives)(int32_t pid);
};
BlockCacheEnvironment hostBlockCacheEnvironment();

class BlockCacheIndex {
public:
    static constexpr size_t kMaxEntries = 768;
    static constexpr size_t kMaxNameLength = BlockCacheEntry::kNameSize - 1;

    BlockCacheIndex(BlockCacheEvictionListener* listener, BlockCacheEnvironment environment);
    ~BlockCacheIndex();
    BlockCacheIndex(const BlockCacheIndex&) = delete;
    BlockCacheIndex& operator=(const BlockCacheIndex&) = delete;

    // The named entry's descriptor, the entry made (and its file created for writing) when
    // there is none; -1 when no entry can be had. A found entry's last use and descriptor
    // copy are brought up to date.
    int openCache(const char* name, const LibraryDescriptorWire& descriptor, bool forWriting);
    void addClient(const char* name, int32_t pid);
    void setSize(const char* name, uint64_t size);
    // Removes the entry unless another live process asked for it or it has no size; the bytes
    // freed.
    uint64_t removeEntryIfUnused(const char* name, int32_t pid);
    // Evicts unused entries from the front until `toFree` bytes are freed or cannot be; the
    // bytes freed.
    uint64_t evict(uint64_t toFree);
    // Makes room for `needed` more bytes within the limits, evicting when it must.
    bool ensureSpace(uint64_t needed, int64_t maxSizeMegabytes, int32_t maxRatioPercent);

    const BlockCacheEntry* find(const char* name) const;
    size_t entryCount() const { return entries_.size(); }
    const BlockCacheEntry& entry(size_t i) const { return *entries_[i]; }
    // The bytes the entries account for (the sum of their sizes).
    uint64_t usedBytes() const { return usedBytes_; }
    // What the last space check wanted evicted (0 when it needed nothing).
    uint64_t lastAmountToFree() const { return lastAmountToFree_; }

private:
    BlockCacheEntry* findEntry(const char* name) const;
    BlockCacheEntry* createEntry(const char* name, bool forWriting);
    bool usedByOtherLiveProcess(const BlockCacheEntry& entry, int32_t pid) const;
    void removeAt(size_t index);
    void sortByLastUse();

    BlockCacheEvictionListener* listener_;
    BlockCacheEnvironment environment_;
    std::vector<std::unique_ptr<BlockCacheEntry>> entries_;
    uint64_t usedBytes_;
    uint64_t lastAmountToFree_;
};

#endif
