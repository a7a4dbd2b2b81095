// The daemon method: finding, loading and writing stored caches.
#include "translationDataManager/common/SbcRepositoryServer.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/SbcCacheImage.h"
#include "translationDataManager/common/SbcCacheLocation.h"
#include "translationDataManager/common/SbcDaemonLink.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

#include <algorithm>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds, maps and stores block caches through the daemon, which hands out headers, versions and
// file descriptors. Loading fetches a header, checks it against this build and its file, maps the
// chunks at their old addresses and uses the pool object found inside them. Saving runs under the
// translation lock, describes the pool in a new header, writes the chunks and announces the header
// last. Loads and saves share the list of damaged versions: a cache found broken while loading is
// not used again and does not stop a later save from replacing it. initialise must come first, so
// that new chunks start above the stored caches.
const char kIncompatibleFatal[] =
    "SbcRepository::SbcRepositoryServer::getHeaderFor:The loaded cache is not compatible with "
    "this build\n";

// Read anew on each use because start-up fills the hook in; null means there is no daemon, and
// callers then give up quietly.
SbcDaemonLink* daemonLink()
{
    return sbcRepositoryHooks().daemon;
}

// Holds the translation lock unless the caller already does (it is not recursive).
class TranslationLockHolder {
public:
    TranslationLockHolder() : thread_(callingThreadContext()), taken_(false)
    {
        if (!SpinLock::isHeldBy(&translationLock, thread_)) {
            SpinLock::lock(&translationLock, thread_);
            // Records that this object took the lock, so that the destructor leaves a lock the
            // caller already held in place.
            taken_ = true;
        }
    }
    ~TranslationLockHolder()
    {
        if (taken_)
            SpinLock::unlock(&translationLock, thread_);
    }
    // A copy would release the same lock a second time.
    TranslationLockHolder(const TranslationLockHolder&) = delete;
    TranslationLockHolder& operator=(const TranslationLockHolder&) = delete;

private:
    ThreadContext* thread_;
    bool taken_;
};

} // namespace

SbcRepositoryServer::SbcRepositoryServer(SbcCacheLocation* location)
    : SbcRepository(location), requestValue_(0)
{
}

uint64_t SbcRepositoryServer::initialise()
{
    SbcRepositoryHooks& hooks = sbcRepositoryHooks();
    const char* path = hooks.executableHostPath != nullptr ? hooks.executableHostPath()
                                                           : location_->getProgramPath();
    struct stat status;
    // A failed stat does not end the start-up: the daemon is told to ignore this client, a warning
    // is given, and the address request below still follows.
    if (path == nullptr || stat(path, &status) != 0) {
        if (hooks.daemon != nullptr)
            hooks.daemon->ignoreThisClient();
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s: Stat of '%s' failed.\n", "initialise",
                                         path != nullptr ? path : "");
    }
    requestValue_ = 0;
    uint64_t next = hooks.daemon != nullptr ? hooks.daemon->getNextFreeAddress(requestValue_) : 0;
    // An answer of 0, or having no daemon, leaves the chunk base unchanged.
    raiseChunkBase(next);
    return next;
}

// Matches on the version number alone. The list lives in this object, so another process has to
// discover the damage for itself.
bool SbcRepositoryServer::isDamaged(const SbcHeader& header) const
{
    return std::find(damagedVersions_.begin(), damagedVersions_.end(), header.version) !=
           damagedVersions_.end();
}

// Returns true only for a header that is both compatible and not known to be damaged. The header
// may have been filled in even when the result is false, so callers must not use it then.
bool SbcRepositoryServer::fetchCompatibleHeader(const LibraryDescriptor& descriptor,
                                                SbcHeader* header, const char* incompatibleText)
{
    SbcDaemonLink* daemon = daemonLink();
    if (daemon == nullptr || !daemon->getHeader(requestValue_, descriptor, header)) {
        writeLog(true, "Cache not found in headers file\n");
        return false;
    }
    if (isCompatible(*header, descriptor) && !isDamaged(*header))
        return true;
    // Reached for damaged versions too, not just for incompatible ones.
    if (SBCFATAL_INCOMPATIBILITY)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, kIncompatibleFatal);
    writeLog(true, "%s", incompatibleText);
    return false;
}

bool SbcRepositoryServer::getHeaderFor(const LibraryDescriptor* descriptor, uint64_t* address)
{
    if (!ALLOW_SHARED_CACHE_USAGE || descriptor == nullptr)
        return false;
    SbcHeader header;
    if (!fetchCompatibleHeader(*descriptor, &header, "Incompatible cache, cannot suggest address\n"))
        return false;
    *address = header.startOfRegion;
    return true;
}

void SbcRepositoryServer::loadCacheFor(const LibraryDescriptor* descriptor,
                                       uint32_t regionStart, TaggedMemoryPool** pool)
{
    if (!ALLOW_SHARED_CACHE_USAGE || descriptor == nullptr)
        return;
    SbcHeader header;
    if (!fetchCompatibleHeader(*descriptor, &header, "Incompatible cache: Will create new one\n"))
        return;
    // A cache recorded for another region start is passed over without a log entry, and *pool
    // keeps its value.
    if (header.startOfRegion != regionStart)
        return;
    loadCache(&header, pool);
}

void SbcRepositoryServer::loadCache(SbcHeader* header, TaggedMemoryPool** pool)
{
    SbcDaemonLink* daemon = daemonLink();
    if (!ALLOW_SHARED_CACHE_USAGE || header == nullptr || daemon == nullptr)
        return;
    // The header's version is copied into its descriptor first, because the daemon is asked for
    // the file by descriptor and must be given the version this header describes.
    LibraryDescriptor descriptor = header->descriptor();
    descriptor.version = header->version;
    header->setDescriptor(descriptor);
    int fd = -1;
    // The cache may have been removed between reading the header and this request, so a refusal is
    // an ordinary outcome and not an error.
    if (!daemon->getCacheFD(&fd, descriptor, requestValue_, false, 0)) {
        writeLog(true, "Cache v%d removed since header read\n", int(header->version));
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !SbcCacheImage::headerFitsFile(*header, uint64_t(status.st_size))) {
        // Mapping it could fault inside generated code: translate afresh and replace it.
        writeLog(true, "Cache v%d does not match its file\n", int(header->version));
        // Remembering the version makes later lookups reject it and lets writeCache replace it
        // without comparing block counts.
        damagedVersions_.push_back(header->version);
        close(fd);
        return;
    }
    // A failure here is not put down as damage: the addresses may merely be occupied in this
    // process, and the stored cache stays valid for others.
    if (!SbcCacheImage::mapChunks(*header, fd, !MAP_MSC_REGIONS_ON_DEMAND)) {
        writeLog(true, "Cache couldn't be loaded (something in the way?)\n");
        close(fd);
        return;
    }
    writeLog(true, "Successfully loaded cache\n");
    TaggedMemoryPool* loaded =
        reinterpret_cast<TaggedMemoryPool*>(header->chunks[0].start + header->blockStoreOffset);
    noteLoadedBlocks(loaded->ordinaryBlockCount);
    *pool = loaded;
    loaded->registerLoadedCodeRegions();
    // The mappings outlast the descriptor, so it can be closed now.
    close(fd);
}

// Turns down whatever cannot be stored, then leaves the writing to writeCache. The cheap tests
// come before the lock is taken, and the lock is held until the file is written, so the pool is
// described and copied under the same hold.
void SbcRepositoryServer::saveCache(const LibraryDescriptor* descriptor, uint32_t regionStart,
                                    TaggedMemoryPool* pool)
{
    SbcRepositoryHooks& hooks = sbcRepositoryHooks();
    if (!buildsAllowed() || descriptor == nullptr || pool == nullptr)
        return;
    if (hooks.onListenerThread != nullptr && hooks.onListenerThread())
        return;
    TranslationLockHolder lock;
    // Short cuts keep their tables in this process's heap: a later run would jump through
    // whatever its own heap holds at those addresses.
    if (pool->holdsProcessLocalBuffers()) {
        writeLog(true, "Not saved: group code refers to this process's heap\n");
        return;
    }
    // Must come before the chunks are counted and the header is built, so that both describe the
    // pool in its prepared state.
    pool->prepareForCacheWrite();
    uint32_t chunkCount = pool->memorySource()->chunkCountOfOwner();
    // The header has room for kMaxRegions chunk records. A pool with more is not stored at all,
    // since a cache lacking some of its chunks would be useless.
    if (chunkCount > SbcHeader::kMaxRegions) {
        writeLog(true, "Not all the memory source chunks could be written out, count=%i max=%i\n",
                 int(chunkCount), int(SbcHeader::kMaxRegions));
        return;
    }
    writeCache(*descriptor, regionStart, pool, chunkCount);
}

void SbcRepositoryServer::writeCache(const LibraryDescriptor& descriptor, uint32_t regionStart,
                                     TaggedMemoryPool* pool, uint32_t chunkCount)
{
    SbcDaemonLink* daemon = daemonLink();
    if (daemon == nullptr)
        return;
    SbcHeader stored;
    bool haveStored = daemon->getHeader(requestValue_, descriptor, &stored);
    SbcHeader header;
    buildHeader(pool, &descriptor, &header);
    header.startOfRegion = regionStart;
    header.regionCount = chunkCount;
    header.libraryCount = 1;
    header.sizeOfRegion = descriptor.size;
    // Only a usable stored cache competes with the new one; an incompatible or damaged one is
    // replaced whatever its size.
    if (haveStored && isCompatible(stored, descriptor) && !isDamaged(stored)) {
        // Demands more than 5 percent growth before rewriting: against 1000 stored blocks, 1050
        // are not enough and 1051 are.
        if (!(double(header.blockCount) > 1.05 * double(stored.blockCount))) {
            writeLog(true, "Cache could not be improved (%d vs %d blocks)\n",
                     int(header.blockCount), int(stored.blockCount));
            return;
        }
    } else if (!haveStored) {
        writeLog(true, "Cache not found in headers file\n");
    }
    // Fills in the version that buildHeader left at 0. It has to be known before the key is made
    // and the file is requested, as both use the descriptor that carries it.
    if (!daemon->getNewVersion(requestValue_, descriptor, &header.version)) {
        writeLog(true, "Could not get new version number\n");
        return;
    }
    LibraryDescriptor named = descriptor;
    named.version = header.version;
    header.setDescriptor(named);
    char* key = named.makeKey();
    // buildHeader counted the first chunk only, whereas the file holds them all: data sizes 0x5000
    // and 0x3000 make 0x8000. The daemon is given this total when the file is opened.
    header.sizeOfCacheData = 0;
    for (uint32_t i = 0; i < chunkCount; i++)
        header.sizeOfCacheData += header.chunks[i].dataSize;
    int fd = -1;
    bool opened = daemon->getCacheFD(&fd, named, requestValue_, true, header.sizeOfCacheData);
    strncpy(header.cacheFileName, key, LibraryDescriptor::kKeyBufferSize);
    // makeKey hands over an array the caller must free; it is released before the test below so
    // that both paths free it.
    delete[] key;
    if (!opened) {
        writeLog(true, "Could not open cache file for writing\n");
        return;
    }
    // A file the daemon could not give room (a full disk) is left unnamed: the next run
    // translates afresh.
    if (!SbcCacheImage::writeChunks(header, fd)) {
        writeLog(true, "Cache file could not be written\n");
        close(fd);
        return;
    }
    // Sent only after every chunk is written, so a header the daemon passes on does not refer to a
    // half-written file.
    daemon->updateHeader(requestValue_, named, header);
    close(fd);
}
