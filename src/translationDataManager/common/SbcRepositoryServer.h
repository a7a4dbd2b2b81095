// The daemon method: stored caches and their headers live in heliart-daemon's block cache,
// reached through the daemon link.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORYSERVER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORYSERVER_H

#include "translationDataManager/common/SbcRepository.h"

#include <vector>

class SbcDaemonLink;

class SbcRepositoryServer : public SbcRepository {
public:
    explicit SbcRepositoryServer(SbcCacheLocation* location);

    bool getHeaderFor(const LibraryDescriptor* descriptor, uint64_t* address) override;
    void loadCacheFor(const LibraryDescriptor* descriptor, uint32_t regionStart,
                      TaggedMemoryPool** pool) override;
    void saveCache(const LibraryDescriptor* descriptor, uint32_t regionStart,
                   TaggedMemoryPool* pool) override;
    uint64_t initialise() override;

private:
    // The stored header of the descriptor when it fits this build (fatal under
    // SBCFATAL_INCOMPATIBILITY otherwise); `incompatibleText` is logged when it does not.
    bool fetchCompatibleHeader(const LibraryDescriptor& descriptor, SbcHeader* header,
                               const char* incompatibleText);
    void loadCache(SbcHeader* header, TaggedMemoryPool** pool);
    void writeCache(const LibraryDescriptor& descriptor, uint32_t regionStart,
                    TaggedMemoryPool* pool, uint32_t chunkCount);
    bool isDamaged(const SbcHeader& header) const;

    uint64_t requestValue_;
    // Versions of stored caches found damaged: they count as incompatible, so this process's
    // own save replaces them.
    std::vector<uint32_t> damagedVersions_;
};

#endif
