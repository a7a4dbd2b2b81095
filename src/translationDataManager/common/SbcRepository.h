// Temporary: the shared block cache repository as the subject code manager uses it (its owner
// has not built it yet). This base keeps no cache: nothing is loaded or saved, and every pool is
// new.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORY_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORY_H

#include <stdint.h>

class TaggedMemoryPool;
struct LibraryDescriptor;

class SbcRepository {
public:
    SbcRepository();
    virtual ~SbcRepository();

    // Leaves *pool unchanged when nothing usable is cached.
    virtual void loadCacheFor(const LibraryDescriptor* descriptor, uint32_t low,
                              TaggedMemoryPool** pool);
    // A new empty pool sized for the range; never null.
    virtual TaggedMemoryPool* createPartitionPool(uint32_t low, uint32_t high);
    // The repository's own pool, made on first request; never null.
    virtual TaggedMemoryPool* getPool();
    virtual void saveCache(const LibraryDescriptor* descriptor, uint32_t low,
                           TaggedMemoryPool* pool);
    virtual void saveIfAllowed();
    // May write a cached header's region start into *hostAddress; the plain one does nothing.
    virtual int getHeaderFor(const LibraryDescriptor* descriptor, uint64_t* hostAddress);
    // Called once at start-up after the subject is loaded; the plain repository has nothing to
    // prepare.
    virtual void initialise() {}
    // Forgets the own pool without freeing it (its partition owns it).
    void releasePool() { pool_ = nullptr; }

    // Start-up: the repository of SBC_CACHE_METHOD (0 plain, 1 file, 3 daemon; any other
    // value is fatal), installed as the process's one. The file and daemon methods keep no
    // cache yet: they get the plain repository (STAND-IN).
    static SbcRepository* create();
    // The process's repository: the one start-up created; code that runs without start-up
    // (tools, tests of single modules) gets a plain one.
    static SbcRepository* instance();
    static void install(SbcRepository* repository);

private:
    TaggedMemoryPool* pool_;
};

#endif
