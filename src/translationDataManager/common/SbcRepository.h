// The shared block cache repository: decides which partitions' code pools are loaded from
// stored caches and offers new ones for storing. This base is the plain repository (method 0):
// no cache, every pool new. The file method prepares its directory and chunk base and then
// behaves as the plain one; the daemon method keeps caches in heliart-daemon.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORY_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORY_H

#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"

#include <stdint.h>

class SbcCacheLocation;
class TaggedMemoryPool;

class SbcRepository {
public:
    // On the plain location.
    SbcRepository();
    // Takes the location (deleted with the repository).
    explicit SbcRepository(SbcCacheLocation* location);
    virtual ~SbcRepository();
    SbcRepository(const SbcRepository&) = delete;
    SbcRepository& operator=(const SbcRepository&) = delete;

    // Saves the own pool when building caches is allowed; what the shared-pool store says.
    virtual int saveIfAllowed();
    // The repository's own pool, made on first request; never null.
    virtual TaggedMemoryPool* getPool();
    // Writes a stored header's region start into *address when one fits this build.
    virtual bool getHeaderFor(const LibraryDescriptor* descriptor, uint64_t* address);
    // Leaves *pool unchanged when nothing usable is cached.
    virtual void loadCacheFor(const LibraryDescriptor* descriptor, uint32_t regionStart,
                              TaggedMemoryPool** pool);
    virtual void saveCache(const LibraryDescriptor* descriptor, uint32_t regionStart,
                           TaggedMemoryPool* pool);
    virtual bool isKnownLibrary(const LibraryDescriptor* descriptor);
    virtual bool findLibraryForRange(LibraryDescriptor* out, uint64_t start, uint64_t length);
    virtual void addLibraryToSharedCache(const LibraryDescriptor* descriptor);
    // Once at start-up after the subject is loaded.
    virtual uint64_t initialise() { return 0; }

    // A new empty pool sized for the range; never null.
    TaggedMemoryPool* createPartitionPool(uint32_t low, uint32_t high);
    // Forgets the own pool without freeing it (its partition owns it).
    void releasePool() { pool_ = nullptr; }

    // A header of this build and process for the pool's chunks (none: no chunks) and the
    // descriptor (none: type 0).
    static void buildHeader(TaggedMemoryPool* pool, const LibraryDescriptor* descriptor,
                            SbcHeader* header);
    // Whether a stored header was written by this build in the code modes of this process.
    static bool isCompatible(const SbcHeader& stored, const LibraryDescriptor& descriptor);
    // Appends to the location's log (only locations that log have one).
    void writeLog(bool timePrefix, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    uint32_t libraryCount() const { return libraryCount_; }
    // Blocks of the caches this process loaded: translations it did not have to make.
    static uint64_t loadedBlockCount();
    SbcCacheLocation* location() const { return location_; }

    // Start-up: the repository of SBC_CACHE_METHOD (0 plain, 1 file, 3 daemon; any other
    // value is fatal), installed as the process's one.
    static SbcRepository* create();
    // The process's repository: the one start-up created; code that runs without start-up
    // (tools, tests of single modules) gets a plain one.
    static SbcRepository* instance();
    static void install(SbcRepository* repository);

protected:
    // Raises the chunk base to `end` when it lies above it, inside the cache window.
    static void raiseChunkBase(uint64_t end);
    bool buildsAllowed() const;
    static void noteLoadedBlocks(uint32_t blocks);

    SbcCacheLocation* location_;
    TaggedMemoryPool* pool_;
    uint32_t libraryCount_;
    uint32_t libraryCapacity_;
    LibraryDescriptor* libraries_;
    bool enabled_;
    uint64_t addressHint_;
    char* logPath_;
};

#endif
