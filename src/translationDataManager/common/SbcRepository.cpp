// The plain repository: pools, the library table, headers and the log.
#include "translationDataManager/common/SbcRepository.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/BuildIdentification.h"
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SbcCacheLocation.h"
#include "translationDataManager/common/SbcDaemonLink.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Provides the behaviour the repository kinds share: making pools, keeping a table of libraries,
// describing a pool in a header, judging a stored header and appending to a log. In this base the
// cache lookups find nothing and saving does nothing; derived kinds override them and reuse the
// rest. buildHeader is the centre of the format, because isCompatible builds a fresh header with
// it and compares the stored one against that. One installed repository, the start-up hooks and
// the count of loaded blocks are shared by the whole process.
SbcRepository* installedRepository = nullptr;
// All null until start-up fills them in, so users check a hook before they follow it.
SbcRepositoryHooks hooks = {nullptr, nullptr, nullptr, nullptr};

constexpr int kLogPathSize = 4096;
constexpr off_t kLogLimit = 0x1fffff;
constexpr uint64_t kCacheWindowStart = 0x9000000000ull;
// The window is 8 GiB long: 0x9000000000 up to 0x9200000000.
constexpr uint64_t kCacheWindowEnd = kCacheWindowStart + (8ull << 30);

// Rounds up to whole host pages, which works because a page size is a power of two. With 4096-byte
// pages, 5000 becomes 8192, while 4096 and 0 stay as they are.
uint64_t pageMultiple(uint64_t bytes)
{
    uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    return (bytes + page - 1) & ~(page - 1);
}

// Modes 1 and 2 generate the same code as mode 0.
uint32_t storedConsistencyCode()
{
    return memoryConsistencyMode == 1 || memoryConsistencyMode == 2 ? 0 : memoryConsistencyMode;
}

} // namespace

SbcRepositoryHooks& sbcRepositoryHooks()
{
    return hooks;
}

SbcRepository::SbcRepository(SbcCacheLocation* location)
    : location_(location), pool_(nullptr), libraryCount_(0),
      libraryCapacity_(location->getMaxLibraries()), libraries_(nullptr), enabled_(true),
      addressHint_(location->getAddressHint()), logPath_(new char[kLogPathSize])
{
    // Entries are read only below libraryCount_, and adding one writes it whole: nothing to
    // prepare for the many a run never uses.
    if (libraryCapacity_ != 0)
        libraries_ = new LibraryDescriptor[libraryCapacity_];
    // The directory must end in a slash, as nothing is put between it and the file name.
    snprintf(logPath_, kLogPathSize, "%ssbc.log", location->getDirectory());
    // Comes last because writeLog uses both location_ and logPath_.
    writeLog(false, "%s [%d]\n", location->getProgramPath(), int(getpid()));
}

SbcRepository::SbcRepository() : SbcRepository(new SbcCacheLocation()) {}

SbcRepository::~SbcRepository()
{
    delete location_;
    delete[] libraries_;
    delete[] logPath_;
}

bool SbcRepository::buildsAllowed() const
{
    return hooks.buildsAllowed != nullptr && *hooks.buildsAllowed != 0;
}

int SbcRepository::saveIfAllowed()
{
    // The shared-pool store has nothing to store in any repository kind.
    return 0;
}

TaggedMemoryPool* SbcRepository::getPool()
{
    // After releasePool this test fails again, and the next request makes a fresh pool.
    if (pool_ != nullptr)
        return pool_;
    uint32_t sizeClass = location_->getPoolSizeClass();
    // A disabled location has no say in where the pool goes; 0 is passed for it.
    uint64_t placement = location_->isEnabled() ? location_->getPoolPlacement() : 0;
    pool_ = new (sizeClass, placement) TaggedMemoryPool();
    return pool_;
}

TaggedMemoryPool* SbcRepository::createPartitionPool(uint32_t low, uint32_t high)
{
    return new (TaggedMemoryPool::sizeClassForRange(low, high), 0) TaggedMemoryPool();
}

bool SbcRepository::getHeaderFor(const LibraryDescriptor*, uint64_t*)
{
    return false;
}

void SbcRepository::loadCacheFor(const LibraryDescriptor*, uint32_t, TaggedMemoryPool**) {}

void SbcRepository::saveCache(const LibraryDescriptor*, uint32_t, TaggedMemoryPool*) {}

// Compares addresses and not contents: only a pointer into the table itself is known, and an equal
// copy, such as one from findLibraryForRange, is not.
bool SbcRepository::isKnownLibrary(const LibraryDescriptor* descriptor)
{
    for (uint32_t i = 0; i < libraryCount_; i++)
        if (descriptor == &libraries_[i])
            return true;
    return false;
}

bool SbcRepository::findLibraryForRange(LibraryDescriptor* out, uint64_t start, uint64_t length)
{
    for (uint32_t i = 0; i < libraryCount_; i++) {
        const LibraryDescriptor& library = libraries_[i];
        // The library's last byte, inclusive: load address 0x10000 and size 0x1000 give 0x10fff.
        uint64_t last = library.loadAddr + library.size - 1;
        if (library.loadAddr <= start + length && start <= last) {
            *out = library;
            out->flags &= ~uint64_t(0xffffffffu);
            return true;
        }
    }
    return false;
}

void SbcRepository::addLibraryToSharedCache(const LibraryDescriptor* descriptor)
{
    // A location with a limit of 0 refuses every library here. Entries are not compared with
    // earlier ones, so a library added twice takes two places.
    if (libraryCount_ >= libraryCapacity_) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "SbcRepository::addLibraryToSharedCache:Cannot add any "
                                         "more libraries");
        return;
    }
    libraries_[libraryCount_] = *descriptor;
    // Clears the low 32 bits and keeps the high ones: 0x500000003 is stored as 0x500000000.
    libraries_[libraryCount_].flags &= ~uint64_t(0xffffffffu);
    libraryCount_++;
}

void SbcRepository::buildHeader(TaggedMemoryPool* pool, const LibraryDescriptor* descriptor,
                                SbcHeader* header)
{
    // Zeroes unused chunk records and the tail of the version text. isCompatible compares that
    // whole array, so stray bytes after the text would make equal builds look different.
    memset(header, 0, sizeof *header);
    strncpy(header->vellocVersionString, buildIdentificationText(),
            sizeof header->vellocVersionString - 1);
    header->preciseCode = preciseCodeWord();
    header->memoryConsistentCode = storedConsistencyCode();
    if (pool != nullptr) {
        MemorySourceChunk* chunk = pool->memorySource()->firstChunk();
        // Records at most kMaxRegions chunks and drops the rest silently; saveCache turns down a
        // pool with more chunks before it gets here.
        for (uint32_t i = 0; i < SbcHeader::kMaxRegions; i++) {
            uint64_t start = reinterpret_cast<uint64_t>(chunk->base());
            header->chunks[i] = SbcChunkRecord{start, chunk->capacity,
                                               pageMultiple(chunk->fillOffset)};
            if (i == 0) {
                header->startOfCache = start;
                header->sizeOfCache = chunk->capacity;
                // The pool object lies inside its own first chunk, and loadCache finds it again by
                // this offset: a chunk at 0x9000000000 with the pool at 0x9000000040 gives 0x40.
                header->blockStoreOffset = reinterpret_cast<uint64_t>(pool) - start;
                header->sizeOfCacheData = header->chunks[0].dataSize;
                header->blockCount = pool->ordinaryBlockCount;
            }
            MemorySourceChunk* next = chunk->link;
            // The list may end in a null link or in a chunk that links to itself; both must stop
            // the walk.
            if (next == nullptr || next == chunk)
                break;
            chunk = next;
        }
    }
    if (descriptor != nullptr) {
        header->resourcesType = descriptor->requiresAllocation() ? SbcHeader::kAllocatedLibrary
                                                                 : SbcHeader::kPlacedLibrary;
        header->setDescriptor(*descriptor);
    } else {
        header->resourcesType = SbcHeader::kNoDescriptor;
    }
    header->version = 0;
}

// Compares the build text, resource type and code modes only. Chunk sizes and the library's
// identity are not looked at, so a match does not show that the cache file is intact.
bool SbcRepository::isCompatible(const SbcHeader& stored, const LibraryDescriptor& descriptor)
{
    SbcHeader now;
    buildHeader(nullptr, &descriptor, &now);
    return memcmp(stored.vellocVersionString, now.vellocVersionString,
                  sizeof now.vellocVersionString) == 0 &&
           stored.resourcesType == now.resourcesType && stored.preciseCode == now.preciseCode &&
           stored.memoryConsistentCode == now.memoryConsistentCode;
}

void SbcRepository::writeLog(bool timePrefix, const char* format, ...)
{
    if (!location_->isLoggingEnabled())
        return;
    struct stat status;
    // The size is tested before appending, so the log can pass the limit by one message and is
    // started anew at the next.
    if (lstat(logPath_, &status) == 0 && status.st_size > kLogLimit)
        unlink(logPath_);
    // Explicit mode and no link followed: the process umask is shared with subject threads and
    // stays as it is.
    int fd = open(logPath_, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    FILE* log = fdopen(fd, "a");
    if (log == nullptr) {
        close(fd);
        return;
    }
    if (timePrefix) {
        time_t now = time(nullptr);
        char text[32];
        ctime_r(&now, text);
        // ctime_r gives 24 characters and a newline; the precision of 24 drops the newline to keep
        // the entry on one line.
        fprintf(log, "\t%.24s\t[%d]\t", text, int(getpid()));
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fflush(log);
    fclose(log);
}

void SbcRepository::raiseChunkBase(uint64_t end)
{
    chunkListLock = 0;
    // The base only ever moves up. An end of 0, meaning no stored cache, or one outside the window
    // leaves it alone.
    if (end > memorySourceChunkBase && end >= kCacheWindowStart && end <= kCacheWindowEnd)
        memorySourceChunkBase = end;
}

SbcRepository* SbcRepository::instance()
{
    if (installedRepository == nullptr)
        installedRepository = new SbcRepository(new SbcCacheLocation());
    return installedRepository;
}

void SbcRepository::install(SbcRepository* repository)
{
    // Replaces the pointer without deleting the repository installed before. After installing
    // null, instance() makes a plain one.
    installedRepository = repository;
}

namespace {
uint64_t loadedBlocks = 0;
} // namespace

uint64_t SbcRepository::loadedBlockCount()
{
    // Relaxed order is enough, since the number is a plain tally and no other data is published
    // through it.
    return __atomic_load_n(&loadedBlocks, __ATOMIC_RELAXED);
}

void SbcRepository::noteLoadedBlocks(uint32_t blocks)
{
    __atomic_fetch_add(&loadedBlocks, uint64_t(blocks), __ATOMIC_RELAXED);
}
