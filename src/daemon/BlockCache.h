// Service 2: the daemon's half of the shared block cache. It holds every cache file open (its
// name unlinked at once, so nothing outlives the daemon), hands descriptors to translator
// processes of the file's own account, stores the newest header per library, grants version
// numbers and the next free address of the code area.
#ifndef HELIART_DAEMON_BLOCKCACHE_H
#define HELIART_DAEMON_BLOCKCACHE_H

#include "daemon/BlockCacheIndex.h"
#include "daemon/DaemonService.h"
#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"

#include <map>
#include <stdint.h>
#include <utility>

// Orders request forms (uid already in place) by the fields that name a cache.
struct LibraryKeyOrder {
    bool operator()(const LibraryDescriptorWire& a, const LibraryDescriptorWire& b) const;
};

class BlockCache : public DaemonService, private BlockCacheEvictionListener {
public:
    // The code area whose chunks raise the next free address.
    static constexpr uint64_t kCodeAreaStart = 0x9000000000ull;
    static constexpr uint64_t kCodeAreaLast = 0x91FFFFFFFFull;

    explicit BlockCache(BlockCacheEnvironment environment = hostBlockCacheEnvironment());
    const char* getName() const override { return "Block cache"; }
    void handleRequest(WorkItem* item) override;
    // Makes and enters the cache directory; the service stays disabled unless it is the
    // daemon account's own with mode 0700.
    void initialise() override;

    bool available() const { return available_; }
    const BlockCacheIndex& index() const { return index_; }
    size_t headerCount() const { return headerMap_.size(); }
    // Each stored header with its key, for consistency checks.
    template <typename Visit> void forEachHeader(Visit visit) const
    {
        for (const auto& stored : headerMap_)
            visit(stored.first, stored.second);
    }
    // The file name a request for `text` under `value` by `uid` uses; false when it is too long.
    static bool cacheFileName(char* out, size_t size, uint64_t value, const char* text,
                              uint32_t uid);

private:
    void findCacheAndRespond(const ClientMessage& message, LibraryDescriptorWire key);
    void lookupHeaderAndRespond(const ClientMessage& message, const LibraryDescriptorWire& key);
    void updateHeader(const ClientMessage& message, const LibraryDescriptorWire& key);
    void newVersion(const ClientMessage& message);
    void nextFreeAddress(const ClientMessage& message);
    void ignoreClient(const ClientMessage& message);
    void replyFlag(const ClientMessage& message, int32_t code, int offset, uint8_t flag);
    void cacheEvicted(const BlockCacheEntry& entry) override;
    // Forgets every stored header that names the file `name`.
    void dropHeadersNaming(const char* name);

    std::map<LibraryDescriptorWire, SbcHeader, LibraryKeyOrder> headerMap_;
    // (uid, the repository's value) -> next free address: one account's caches never move
    // another's chunk base.
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> nextFreeMap_;
    BlockCacheIndex index_;
    uint32_t versionCounter_;
    bool available_;
};

#endif
