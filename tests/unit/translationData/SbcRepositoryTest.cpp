// The daemon-method repository against a daemon link of the test: which pools it writes,
// which stored caches it loads, and how it survives caches that do not fit.
#include "TranslationDataTestEnvironment.h"

#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/SbcCacheLocation.h"
#include "translationDataManager/common/SbcDaemonLink.h"
#include "translationDataManager/common/SbcRepositoryServer.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeRegionList.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <map>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds at most one stored cache: its header and its file.
class FakeDaemon : public SbcDaemonLink {
public:
    ~FakeDaemon()
    {
        if (file >= 0)
            close(file);
    }
    // A request for writing replaces the stored file with a new one of the given size; a request
    // for reading hands out the file as it is. The library and region are ignored, since there is
    // just one file.
    bool getCacheFD(int* fd, const LibraryDescriptor&, uint64_t, bool forWriting,
                    uint64_t size) override
    {
        // Counts refused requests too. Tests read it to show that a save or load was given up
        // before the daemon was asked for a file.
        ++fileRequests;
        *fd = -1;
        if (forWriting) {
            if (file >= 0)
                close(file);
            char name[] = "/tmp/sbc-cache-XXXXXX";
            file = mkstemp(name);
            if (file >= 0 && readOnlyFiles) {
                // Room the file system would not give: the descriptor takes no writes.
                close(file);
                file = open(name, O_RDONLY);
            }
            // The file lives on through its descriptor and vanishes when that is closed.
            unlink(name);
            // A read-only descriptor cannot be resized, so that step is left out for it. The
            // request then succeeds, and it is the later write that fails.
            if (file < 0 || (!readOnlyFiles && ftruncate(file, off_t(size)) != 0))
                return false;
            ++writes;
        }
        if (file < 0)
            return false;
        *fd = dup(file);
        // The caller gets a descriptor of its own to close, while `file` stays open for the next
        // request.
        return true;
    }
    // Answers with whatever was stored last, for any library or region. Tests can therefore damage
    // `stored` and see whether the repository notices.
    bool getHeader(uint64_t, const LibraryDescriptor&, SbcHeader* header) override
    {
        if (!haveHeader)
            return false;
        *header = stored;
        return true;
    }
    void updateHeader(uint64_t, const LibraryDescriptor&, const SbcHeader& header) override
    {
        stored = header;
        haveHeader = true;
    }
    // Counts up from 1, so the first cache saved in a test has version 1.
    bool getNewVersion(uint64_t, const LibraryDescriptor&, uint32_t* version) override
    {
        *version = nextVersion++;
        return true;
    }
    uint64_t getNextFreeAddress(uint64_t) override { return nextFree; }
    void ignoreThisClient() override { ignored = true; }

    // Has no meaning until haveHeader is true. Setting haveHeader back to false makes the daemon
    // forget the cache.
    SbcHeader stored;
    bool haveHeader = false;
    int file = -1;
    int fileRequests = 0;
    int writes = 0;
    uint32_t nextVersion = 1;
    uint64_t nextFree = 0;
    bool ignored = false;
    bool readOnlyFiles = false;
};

// The hook below is a plain function pointer, so the answer it gives has to live outside the
// fixture.
bool listenerAnswer = false;
bool onListenerThread()
{
    return listenerAnswer;
}
const uint8_t buildsOn = 1;

// mincore fails with ENOMEM when the page is not mapped; any other failure counts as mapped. It
// needs a page-aligned address, hence the rounding down.
bool isMapped(uint64_t address)
{
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(address & ~uint64_t(0xfff)), 1, &resident) == 0 ||
           errno != ENOMEM;
}

// The size matches the region start of 0x10000 used by the tests only in number; the memset makes
// the descriptor's bytes the same on each call.
LibraryDescriptor library()
{
    LibraryDescriptor d;
    memset(&d, 0, sizeof d);
    d.device = 0x801;
    d.inode = 99;
    d.loadAddr = 0x10000;
    d.size = 0x10000;
    d.cacheable = 1;
    d.setRequiresAllocation(true);
    return d;
}

// Connects a repository to the fake daemon through the global hooks. Tests save pools through
// repository_, alter what daemon_ holds and load it again. Pools listed in pools_ are freed by
// TearDown.
class SbcRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testThreadContext();
        // The hooks are saved because the replacement points into this fixture, which is destroyed
        // after the test.
        hooks_ = sbcRepositoryHooks();
        sbcRepositoryHooks() = SbcRepositoryHooks{&buildsOn, &onListenerThread, nullptr, &daemon_};
        listenerAnswer = false;
        savedUsage_ = ALLOW_SHARED_CACHE_USAGE;
        ALLOW_SHARED_CACHE_USAGE = true;
        repository_ = new SbcRepositoryServer(new SbcProgramCacheDirectory(false, nullptr));
        descriptor_ = library();
    }
    void TearDown() override
    {
        // The repository goes first, while the hooks and the daemon it works with are still in
        // place.
        delete repository_;
        for (TaggedMemoryPool* pool : pools_)
            delete pool;
        sbcRepositoryHooks() = hooks_;
        ALLOW_SHARED_CACHE_USAGE = savedUsage_;
    }
    // Makes a pool that claims `blocks` blocks by setting the count; no block is translated. The
    // pool has one chunk of its own plus `extraChunks` more, so 8 extra give 9.
    TaggedMemoryPool* newPool(uint32_t blocks, uint32_t extraChunks = 0)
    {
        TaggedMemoryPool* pool = new (SIZE_CLASS_XSMALL, 0) TaggedMemoryPool();
        pool->ordinaryBlockCount = blocks;
        MemorySource* source = pool->memorySource();
        // Each too large for the chunk before it, so each gets a chunk of its own.
        for (uint32_t i = 0; i < extraChunks; i++)
            source->getRegion(MemorySource::firstChunkLength(SIZE_CLASS_XSMALL) + 1,
                              REGION_POOLARRAY, false, 0, nullptr);
        pools_.push_back(pool);
        return pool;
    }
    // Stores a cache of `blocks` blocks written from a pool that is then given back, so that
    // its addresses are free for loading.
    SbcHeader storeCache(uint32_t blocks, uint32_t extraChunks = 0)
    {
        TaggedMemoryPool* pool = newPool(blocks, extraChunks);
        repository_->saveCache(&descriptor_, 0x10000, pool);
        EXPECT_TRUE(daemon_.haveHeader);
        // newPool put this pool last in the list. It must leave the list before it is deleted
        // here, or TearDown would delete it again.
        pools_.pop_back();
        delete pool;
        return daemon_.stored;
    }

    FakeDaemon daemon_;
    SbcRepositoryHooks hooks_;
    SbcRepositoryServer* repository_;
    LibraryDescriptor descriptor_;
    std::vector<TaggedMemoryPool*> pools_;
    bool savedUsage_;
};

// The full round trip: a pool of two chunks is saved, freed and loaded again at the same
// addresses.
TEST_F(SbcRepositoryTest, ASavedPoolIsLoadedBackInPlace)
{
    SbcHeader h = storeCache(40, 1);
    EXPECT_EQ(2u, h.regionCount);
    EXPECT_EQ(0x10000u, h.startOfRegion);
    // Only the data part of each chunk goes into the file, so the two data sizes add up to the
    // size of the file's data.
    EXPECT_EQ(h.chunks[0].dataSize + h.chunks[1].dataSize, h.sizeOfCacheData);
    EXPECT_EQ(1u, h.version);
    char* key = h.descriptor().makeKey();
    EXPECT_STREQ(key, h.cacheFileName) << "the file is named by the versioned key";
    delete[] key;
    // The old addresses must be free at this point, because a cache whose place is taken is not
    // loaded.
    EXPECT_FALSE(isMapped(h.startOfCache));
    TaggedMemoryPool* loaded = nullptr;
    // The counter is shared by the whole process, so the test looks at the increase of 40 and not
    // at the total.
    const uint64_t loadedBefore = SbcRepository::loadedBlockCount();
    repository_->loadCacheFor(&descriptor_, 0x10000, &loaded);
    // The pool object lies inside its own first chunk. Its new address is therefore the start of
    // the cache plus the stored offset, exactly where it was when saved.
    ASSERT_EQ(reinterpret_cast<TaggedMemoryPool*>(h.startOfCache + h.blockStoreOffset), loaded);
    EXPECT_EQ(40u, loaded->ordinaryBlockCount);
    EXPECT_EQ(loadedBefore + 40, SbcRepository::loadedBlockCount())
        << "the statistics count the blocks taken from the cache";
    EXPECT_EQ(2u, loaded->memorySource()->chunkCountOfOwner());
    uint64_t address = 0;
    EXPECT_TRUE(repository_->getHeaderFor(&descriptor_, &address));
    EXPECT_EQ(0x10000u, address);
    // Hands the loaded pool to TearDown, which deletes it like one made by newPool.
    pools_.push_back(loaded);
}

// A cache file that cannot be written is not named in the headers, and the program goes on: the
// next run translates afresh instead of loading a file without its code.
TEST_F(SbcRepositoryTest, ACacheFileThatCannotBeWrittenIsNotStored)
{
    daemon_.readOnlyFiles = true;
    TaggedMemoryPool* pool = newPool(40);
    repository_->saveCache(&descriptor_, 0x10000, pool);
    // Shows that the failure came from writing and not from a refused request. The header must
    // stay away, since it would point the next run to a file without content.
    EXPECT_EQ(1, daemon_.writes) << "the file was asked for";
    EXPECT_FALSE(daemon_.haveHeader);
    TaggedMemoryPool* loaded = nullptr;
    repository_->loadCacheFor(&descriptor_, 0x10000, &loaded);
    EXPECT_EQ(nullptr, loaded);

    daemon_.readOnlyFiles = false;
    // The same pool is saved a second time: a failed save leaves it usable, and with no header
    // stored there is no block count to beat.
    repository_->saveCache(&descriptor_, 0x10000, pool);
    EXPECT_TRUE(daemon_.haveHeader) << "a writable file is stored as before";
}

// With 100 blocks stored the limit is 105, which itself is not enough; 106 is the first count that
// replaces the cache.
TEST_F(SbcRepositoryTest, ANewPoolMustHoldMoreThanFivePercentMoreBlocks)
{
    storeCache(100);
    const struct {
        uint32_t blocks;
        bool replaces;
    } cases[] = {{104, false}, {105, false}, {106, true}};
    // The order matters: 104 and 105 must be refused first, so that 106 is still compared with the
    // stored 100.
    for (const auto& c : cases) {
        int writes = daemon_.writes;
        repository_->saveCache(&descriptor_, 0x10000, newPool(c.blocks));
        EXPECT_EQ(c.replaces, daemon_.writes > writes) << c.blocks << " blocks";
    }
    EXPECT_EQ(106u, daemon_.stored.blockCount);
}

// Two reasons to refuse a save before any request to the daemon: too many chunks, and running on
// the listener thread.
TEST_F(SbcRepositoryTest, PoolsOfNineChunksOrSavedOnTheListenerAreNeverWritten)
{
    TaggedMemoryPool* spread = newPool(50, 8);
    ASSERT_EQ(9u, spread->memorySource()->chunkCountOfOwner());
    repository_->saveCache(&descriptor_, 0x10000, spread);
    EXPECT_EQ(0, daemon_.fileRequests);
    // The pool saved next has a single chunk, so the listener's answer is the one thing that holds
    // it back.
    listenerAnswer = true;
    repository_->saveCache(&descriptor_, 0x10000, newPool(50));
    EXPECT_EQ(0, daemon_.fileRequests);
    EXPECT_FALSE(daemon_.haveHeader);
}

// A header that does not fit is turned down by its content alone, without fetching the file or
// mapping anything. The first two cases change the header, the third leaves it intact and asks for
// another region start.
TEST_F(SbcRepositoryTest, StoredCachesOfAnotherBuildModeOrRegionAreNotLoaded)
{
    const struct {
        const char* what;
        void (*spoil)(SbcHeader& h);
        uint32_t regionStart;
    } cases[] = {
        {"another build", [](SbcHeader& h) { h.vellocVersionString[3] ^= 1; }, 0x10000},
        {"another consistency mode", [](SbcHeader& h) { h.memoryConsistentCode = 3; }, 0x10000},
        {"another region start", [](SbcHeader&) {}, 0x20000},
    };
    SbcHeader good = storeCache(10);
    for (const auto& c : cases) {
        daemon_.stored = good;
        c.spoil(daemon_.stored);
        int requests = daemon_.fileRequests;
        TaggedMemoryPool* pool = nullptr;
        repository_->loadCacheFor(&descriptor_, c.regionStart, &pool);
        EXPECT_EQ(nullptr, pool) << c.what;
        EXPECT_EQ(requests, daemon_.fileRequests) << c.what << ": the file is not even asked for";
        EXPECT_FALSE(isMapped(good.startOfCache)) << c.what;
    }
}

// The death test loads in a child process. The switch and the altered header stay in this process,
// so the switch is turned off again afterwards.
TEST_F(SbcRepositoryTest, AnIncompatibleCacheIsFatalWhenAskedFor)
{
    storeCache(10);
    daemon_.stored.preciseCode ^= 1;
    // Without this switch an incompatible cache is skipped quietly, as the test above shows.
    SBCFATAL_INCOMPATIBILITY = true;
    TaggedMemoryPool* pool = nullptr;
    EXPECT_DEATH(repository_->loadCacheFor(&descriptor_, 0x10000, &pool),
                 "The loaded cache is not compatible with this build");
    SBCFATAL_INCOMPATIBILITY = false;
}

// Loading is all or nothing. When the second chunk's place is taken, the first may be mapped
// already and has to be released again.
TEST_F(SbcRepositoryTest, ACacheWithAnyChunkPlaceTakenLeavesNothingMapped)
{
    for (uint32_t taken = 0; taken < 2; taken++) {
        SbcHeader h = storeCache(10, 1);
        // MAP_FIXED puts the page exactly on the chunk's start. Nothing is overwritten, since
        // storeCache has freed the pool that was there.
        void* blocker = mmap(reinterpret_cast<void*>(h.chunks[taken].start), 4096, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        ASSERT_NE(MAP_FAILED, blocker);
        TaggedMemoryPool* pool = nullptr;
        repository_->loadCacheFor(&descriptor_, 0x10000, &pool);
        EXPECT_EQ(nullptr, pool) << "chunk " << taken << " taken";
        // `1 - taken` is the other of the two chunks, the one whose place was free.
        EXPECT_FALSE(isMapped(h.chunks[1 - taken].start)) << "chunk " << taken << " taken";
        munmap(blocker, 4096);
        // Otherwise the next round's pool of 10 blocks would be compared with the stored 10 and
        // not be written.
        daemon_.haveHeader = false;
    }
}

// Each case breaks one rule between header and file. The load must notice before mapping, and the
// library must then accept the next save even from a smaller pool.
TEST_F(SbcRepositoryTest, ADamagedCacheIsCaughtBeforeMappingAndReplacedByTheNextSave)
{
    const struct {
        const char* what;
        // Gets the file as well, which the truncation case needs. The case of the larger chunk
        // raises the chunk's data size and the total by the same 4096, so the sum still agrees and
        // cannot be what gives it away.
        void (*spoil)(SbcHeader& h, int file);
    } cases[] = {
        {"file truncated", [](SbcHeader& h, int file) {
             (void)!ftruncate(file, off_t(h.sizeOfCacheData - 4096));
         }},
        {"nine regions", [](SbcHeader& h, int) { h.regionCount = 9; }},
        {"chunk larger than its file part",
         [](SbcHeader& h, int) { h.chunks[0].dataSize += 4096; h.sizeOfCacheData += 4096; }},
        {"data size beyond the chunk",
         [](SbcHeader& h, int) { h.chunks[0].size = h.chunks[0].dataSize - 4096; }},
        {"pool outside the first chunk's data",
         [](SbcHeader& h, int) { h.blockStoreOffset = h.chunks[0].dataSize; }},
        {"address outside the cache window",
         [](SbcHeader& h, int) { h.chunks[0].start = 0x7000000000ull; h.startOfCache = 0x7000000000ull; }},
        {"sizes that do not add up", [](SbcHeader& h, int) { h.sizeOfCacheData += 4096; }},
    };
    for (const auto& c : cases) {
        // Forgets the cache left by the previous case, so that 50 blocks are stored regardless of
        // its count.
        daemon_.haveHeader = false;
        SbcHeader good = storeCache(50);
        c.spoil(daemon_.stored, daemon_.file);
        TaggedMemoryPool* pool = nullptr;
        repository_->loadCacheFor(&descriptor_, 0x10000, &pool);
        EXPECT_EQ(nullptr, pool) << c.what;
        EXPECT_FALSE(isMapped(good.startOfCache)) << c.what;
        int writes = daemon_.writes;
        // Ten blocks would normally not replace fifty. That this save is written shows the failed
        // load lifted the block count rule.
        repository_->saveCache(&descriptor_, 0x10000, newPool(10));
        EXPECT_EQ(writes + 1, daemon_.writes) << c.what << ": fewer blocks still replace it";
    }
}

// The code of a loaded cache is generated code for the fault handlers, whichever code stores
// the saving run had made: a short run makes basic blocks only, and a fault in their code that
// the region list does not know ends the translator instead of reaching the program.
TEST_F(SbcRepositoryTest, EveryCodeStoreOfALoadedCacheIsKnownAsGeneratedCode)
{
    // `group` and `shortCuts` choose which code stores the saving run creates next to the one for
    // basic blocks, which each case has.
    const struct {
        const char* what;
        bool group;
        bool shortCuts;
    } cases[] = {
        {"basic blocks only", false, false},
        {"basic and group blocks", true, false},
        {"basic blocks and short cuts", false, true},
        {"every store", true, true},
    };
    for (const auto& c : cases) {
        daemon_.haveHeader = false;
        TaggedMemoryPool* pool = newPool(30);
        std::vector<uint64_t> code;
        // commitTargetCode returns the address of the 16 bytes it reserves. The addresses stay
        // valid for comparison after loading, because the cache comes back in the same place.
        code.push_back(TargetCodeStorePermanent::forPool(pool, false)->commitTargetCode(16));
        if (c.group)
            code.push_back(TargetCodeStorePermanent::forPool(pool, true)->commitTargetCode(16));
        if (c.shortCuts)
            code.push_back(TargetCodeStorePermanent::shortCutStoreForPool(pool)->commitTargetCode(16));
        repository_->saveCache(&descriptor_, 0x10000, pool);
        ASSERT_TRUE(daemon_.haveHeader) << c.what;
        // The saved pool must be gone before loading, both to free its addresses and so that its
        // own entries cannot answer for the loaded ones.
        pools_.pop_back();
        delete pool;
        // Without this check the later success could come from entries the deleted pool had left
        // in the list.
        for (uint64_t address : code)
            ASSERT_FALSE(TargetCodeRegionList::contains(address, nullptr)) << c.what;
        TaggedMemoryPool* loaded = nullptr;
        repository_->loadCacheFor(&descriptor_, 0x10000, &loaded);
        ASSERT_NE(nullptr, loaded) << c.what;
        pools_.push_back(loaded);
        for (uint64_t address : code)
            EXPECT_TRUE(TargetCodeRegionList::contains(address, nullptr))
                << c.what << ": 0x" << std::hex << address;
        // Taken off the list before the explicit delete, so that TearDown does not delete the pool
        // twice.
        pools_.pop_back();
        delete loaded;
        for (uint64_t address : code)
            EXPECT_FALSE(TargetCodeRegionList::contains(address, nullptr))
                << c.what << ": the regions leave with the pool";
    }
}

// initialise returns the daemon's answer unchanged in each case, whether or not it takes that
// answer as the new chunk base. An answer of 0 and the far address 0x9300000000 leave the base
// alone, while 0x100000 above it is taken.
TEST_F(SbcRepositoryTest, InitialiseRaisesTheChunkBaseToTheDaemonsNextFreeAddress)
{
    const uint64_t saved = memorySourceChunkBase;
    const struct {
        uint64_t answer;
        uint64_t base;
    } cases[] = {
        {0, saved},
        {saved + 0x100000, saved + 0x100000},
        {0x9300000000ull, saved},
    };
    for (const auto& c : cases) {
        // The second case moves the base, so each case has to start from the saved value.
        memorySourceChunkBase = saved;
        daemon_.nextFree = c.answer;
        EXPECT_EQ(c.answer, repository_->initialise());
        EXPECT_EQ(c.base, memorySourceChunkBase) << std::hex << c.answer;
    }
    memorySourceChunkBase = saved;
}

// create picks the repository by the global SBC_CACHE_METHOD and ends the process for the value 2.
// That happens in the death test's child, so the old value can be put back here.
TEST(SbcRepositoryMethod, AnUnsupportedMethodEndsTheProcess)
{
    const int32_t saved = SBC_CACHE_METHOD;
    SBC_CACHE_METHOD = 2;
    EXPECT_DEATH(SbcRepository::create(),
                 "SbcRepository::SbcRepository:Unsupported SBC Method specified");
    SBC_CACHE_METHOD = saved;
}

} // namespace
