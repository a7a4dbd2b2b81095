// Memory sources: typed regions from chunks above the subject windows, dedicated chunks for
// large requests, reuse of given-back addresses, on-demand growth, reset and fatal reports.
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/SbcCacheImage.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include "TestCode.h"
#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

MemorySource* newSource(uint32_t sizeClass)
{
    MemorySource* source = MemorySource::create(sizeof(MemorySource), sizeClass, 0);
    source->init();
    return source;
}

uint64_t addressOf(const void* p)
{
    return reinterpret_cast<uint64_t>(p);
}

bool inChunk(MemorySourceChunk* chunk, const void* p)
{
    return addressOf(p) >= addressOf(chunk) && addressOf(p) < addressOf(chunk) + chunk->capacity;
}

TEST(MemorySource, FirstChunkLiesAboveEveryWindowAndHoldsTheSourceRecord)
{
    MemorySource* source = newSource(SIZE_CLASS_SMALL);
    MemorySourceChunk* first = source->firstChunk();
    EXPECT_GE(addressOf(first), ChunkAddressManager::kDefaultChunkBase);
    EXPECT_EQ(SIZE_CLASS_SMALL, source->sizeClass());
    // Capacity is the class length plus the header page.
    EXPECT_EQ(0x200000u + 4096u, first->capacity);
    EXPECT_EQ(first->fillOffset, first->resetPoint);
    MemoryRegion* record = first->firstRegion();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(static_cast<uint32_t>(REGION_MEMORYSOURCE), record->type);
    EXPECT_TRUE(inChunk(first, source));
    EXPECT_EQ(source->currentChunk, first);
    source->destroyChunks();
}

TEST(MemorySource, RegionsHaveHeadersAndFreeSpace)
{
    MemorySource* source = newSource(SIZE_CLASS_SMALL);
    MemoryRegion* region = source->getRegion(1000, REGION_BASICBLOCK, false, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(REGION_BASICBLOCK), region->type);
    EXPECT_EQ(40u, region->used);
    EXPECT_EQ(1000u, region->freeBytes());
    EXPECT_EQ(0u, region->spare);
    EXPECT_EQ(0u, addressOf(region) % 8);
    void* taken = region->take(1000);
    EXPECT_EQ(addressOf(region) + 40, addressOf(taken));
    EXPECT_EQ(nullptr, region->take(1));
    // A region of an odd size keeps the next one 8-byte aligned.
    source->getRegion(13, REGION_SUCC_INFO, false, 0, nullptr);
    EXPECT_EQ(0u, addressOf(source->getRegion(8, REGION_EXIT, false, 0, nullptr)) % 8);
    source->destroyChunks();
}

TEST(MemorySource, AlignedRegionDataPlusOffsetStartsOnAPage)
{
    MemorySource* source = newSource(SIZE_CLASS_SMALL);
    source->getRegion(100, REGION_BASICBLOCK, false, 0, nullptr);
    MemoryRegion* region = source->getRegion(8192, REGION_ENTRY, true, 88, nullptr);
    EXPECT_EQ(0u, (addressOf(region->nextFree()) + 88) % 4096);
    EXPECT_EQ(8192u + 88u, region->freeBytes());
    source->destroyChunks();
}

TEST(MemorySource, LargeRequestGetsADedicatedChunkAndSmallOnesStayInTheCurrent)
{
    MemorySource* source = newSource(SIZE_CLASS_SMALL);
    MemorySourceChunk* first = source->firstChunk();
    MemoryRegion* large = source->getRegion(3 * 1024 * 1024, REGION_POOLARRAY, false, 0, nullptr);
    EXPECT_FALSE(inChunk(first, large));
    EXPECT_EQ(2u, source->chunkCountOfOwner());
    EXPECT_EQ(first, source->currentChunk);
    EXPECT_NE(first, source->lastChunk);
    EXPECT_EQ(3u * 1024 * 1024 + 4096, source->lastChunk->capacity);
    MemoryRegion* small = source->getRegion(64, REGION_BASICBLOCK, false, 0, nullptr);
    EXPECT_TRUE(inChunk(first, small));
    source->destroyChunks();
}

TEST(MemorySource, FullXSmallChunkGivesDedicatedThenFurtherChunks)
{
    MemorySource* source = newSource(SIZE_CLASS_XSMALL);
    MemorySourceChunk* first = source->firstChunk();
    // Fill the first chunk to the last few bytes.
    source->getRegion(first->capacity - first->fillOffset - 40 - 8, REGION_POOLARRAY, false, 0,
                      nullptr);
    MemoryRegion* dedicated = source->getRegion(2048, REGION_BASICBLOCK, false, 0, nullptr);
    EXPECT_FALSE(inChunk(first, dedicated));
    EXPECT_EQ(first, source->currentChunk);
    MemoryRegion* further = source->getRegion(512, REGION_BASICBLOCK, false, 0, nullptr);
    EXPECT_NE(first, source->currentChunk);
    EXPECT_TRUE(inChunk(source->currentChunk, further));
    // 1 KB plus the header page, in whole pages.
    EXPECT_EQ(8192u, source->currentChunk->capacity);
    EXPECT_EQ(3u, source->chunkCountOfOwner());
    // The full chunk was trimmed when it stopped being current.
    EXPECT_EQ((first->fillOffset + 4095) / 4096 * 4096, first->capacity);
    source->destroyChunks();
}

TEST(MemorySource, GivenBackChunkAddressIsReusedOnlyForTheSameLength)
{
    MemorySource* a = newSource(SIZE_CLASS_SMALL);
    const uint64_t aAddress = addressOf(a->firstChunk());
    a->destroyChunks();
    // A 6 MB chunk does not take the 2 MB chunk's address ...
    MemorySource* medium = newSource(SIZE_CLASS_MEDIUM);
    EXPECT_NE(aAddress, addressOf(medium->firstChunk()));
    // ... a chunk of the same full length does.
    MemorySource* b = newSource(SIZE_CLASS_SMALL);
    EXPECT_EQ(aAddress, addressOf(b->firstChunk()));
    b->destroyChunks();
    medium->destroyChunks();
}

TEST(MemorySource, TrimmedChunkAddressGoesOnlyToTheTrimmedLength)
{
    MemorySource* source = newSource(SIZE_CLASS_XSMALL);
    MemorySourceChunk* first = source->firstChunk();
    source->getRegion(first->capacity - first->fillOffset - 48, REGION_POOLARRAY, false, 0,
                      nullptr);
    // The next region does not fit: the first chunk is trimmed and a further chunk is made.
    source->getRegion(512, REGION_BASICBLOCK, false, 0, nullptr);
    MemorySourceChunk* further = source->currentChunk;
    const uint64_t furtherAddress = addressOf(further);
    const uint64_t furtherCapacity = further->capacity;
    further->getRegion(100, REGION_BASICBLOCK, false, 0);
    further->trim();
    EXPECT_EQ(4096u, further->capacity);
    source->destroyChunks();
    uint64_t address = 0;
    uint64_t capacity = 0;
    bool listed = false;
    for (uint32_t i = 0; ChunkAddressManager::givenBackRecord(i, &address, &capacity); ++i) {
        listed = listed || (address == furtherAddress && capacity == 4096);
    }
    EXPECT_TRUE(listed);
    // An untrimmed further chunk is longer, so it lands elsewhere.
    MemorySourceChunk* chunk = MemorySourceChunk::create(0x400, 0, 0);
    EXPECT_NE(furtherAddress, addressOf(chunk));
    EXPECT_EQ(furtherCapacity, chunk->capacity);
    chunk->giveBack();
}

// Whoever owns a chunk owns its whole length, mapped yet or not: a chunk is given back by
// unmapping all of it, so a mapping placed in its unmapped tail (a stored cache mapped where it
// lay in the saving process, which asks only for a hint) would vanish with it, and the pool
// living there would be gone under its partition.
struct TailOwner {
    const char* name;
    // Maps a chunk whose tail is not mapped yet; returns its start and length.
    void (*make)(uint64_t* start, uint64_t* length);
};

void makeOnDemandChunk(uint64_t* start, uint64_t* length)
{
    MemorySourceChunk* chunk = MemorySourceChunk::create(0x1800000, 0, 0);
    ASSERT_LT(chunk->mappedLength, chunk->capacity);
    *start = addressOf(chunk);
    *length = chunk->capacity;
}

void makeStoredCacheChunk(uint64_t* start, uint64_t* length)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    char path[] = "/tmp/heliart-cache-image-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(0, ftruncate(fd, off_t(page)));
    SbcHeader header;
    memset(&header, 0, sizeof header);
    header.regionCount = 1;
    // Well ahead of the chunk base, where no chunk of this process lies.
    header.chunks[0] = SbcChunkRecord{memorySourceChunkBase + 0x40000000, 0x400000, page};
    ASSERT_TRUE(SbcCacheImage::mapChunks(header, fd, false));
    close(fd);
    *start = header.chunks[0].start;
    *length = header.chunks[0].size;
}

TEST(MemorySource, NothingElseLandsInTheUnmappedTailOfAChunk)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const TailOwner owners[] = {{"chunk mapped on demand", makeOnDemandChunk},
                                {"stored cache mapped on demand", makeStoredCacheChunk}};
    for (const TailOwner& owner : owners) {
        uint64_t start = 0;
        uint64_t length = 0;
        owner.make(&start, &length);
        ASSERT_NE(0u, start) << owner.name;
        void* wanted = reinterpret_cast<void*>(start + length - 2 * page);
        void* other = mmap(wanted, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        ASSERT_NE(MAP_FAILED, other) << owner.name;
        EXPECT_NE(wanted, other) << owner.name;
        ChunkAddressManager::giveBackChunk(start, length, length);
        EXPECT_EQ(0, msync(other, page, MS_ASYNC)) << owner.name << ": the other mapping is gone";
        munmap(other, page);
    }
}

TEST(MemorySource, ResetKeepsTheRecordAndRestartsBehindIt)
{
    MemorySource* source = newSource(SIZE_CLASS_XSMALL);
    MemoryRegion* firstAfterRecord = source->getRegion(4096, REGION_BASICBLOCK, false, 0, nullptr);
    memset(firstAfterRecord->take(4096), 0xA5, 4096);
    MemorySourceChunk* first = source->firstChunk();
    source->getRegion(first->capacity - first->fillOffset - 48, REGION_POOLARRAY, false, 0,
                      nullptr);
    source->getRegion(4096, REGION_SUCC_INFO, false, 0, nullptr);  // a dedicated chunk
    ASSERT_EQ(2u, source->chunkCountOfOwner());
    source->reset();
    EXPECT_EQ(1u, source->chunkCountOfOwner());
    EXPECT_EQ(source->firstChunk(), source->currentChunk);
    EXPECT_EQ(source->firstChunk(), source->lastChunk);
    EXPECT_EQ(SIZE_CLASS_XSMALL, source->sizeClass());
    MemoryRegion* again = source->getRegion(4096, REGION_BASICBLOCK, false, 0, nullptr);
    EXPECT_EQ(firstAfterRecord, again);
    // The old contents were cleared, every byte of them.
    const uint8_t* data = static_cast<uint8_t*>(again->take(4096));
    int nonZero = 0;
    for (int i = 0; i < 4096; ++i) {
        nonZero += data[i] != 0;
    }
    EXPECT_EQ(0, nonZero);
    source->destroyChunks();
}

TEST(MemorySource, ChunksGrowOnDemandAndMapFullyOtherwise)
{
    ASSERT_TRUE(MAP_MSC_REGIONS_ON_DEMAND);
    MemorySource* onDemand = newSource(SIZE_CLASS_LARGE);
    MemorySourceChunk* first = onDemand->firstChunk();
    EXPECT_EQ(0x100000u, first->mappedLength);
    MemoryRegion* region = onDemand->getRegion(3 * 0x100000, REGION_POOLARRAY, false, 0, nullptr);
    EXPECT_GE(first->mappedLength, first->fillOffset);
    EXPECT_LT(first->mappedLength, first->capacity);
    // The whole region is usable.
    uint8_t* data = static_cast<uint8_t*>(region->take(3 * 0x100000));
    data[0] = 1;
    data[3 * 0x100000 - 1] = 2;
    onDemand->destroyChunks();

    MAP_MSC_REGIONS_ON_DEMAND = false;
    MemorySource* full = newSource(SIZE_CLASS_LARGE);
    EXPECT_EQ(full->firstChunk()->capacity, full->firstChunk()->mappedLength);
    uint8_t* end = reinterpret_cast<uint8_t*>(full->firstChunk()) + full->firstChunk()->capacity;
    end[-1] = 3;
    full->destroyChunks();
    MAP_MSC_REGIONS_ON_DEMAND = true;
}

TEST(MemorySource, CodeRegionsAreExecutable)
{
    MemorySource* source = newSource(SIZE_CLASS_SMALL);
    for (uint32_t type : {REGION_BBTARGETCODE, REGION_GBTARGETCODE}) {
        MemoryRegion* region = source->getRegion(4096, type, true, 0, nullptr);
        uint32_t* code = static_cast<uint32_t*>(region->take(4096));
        memcpy(code, testCodeReturn42, (testCodeReturn42End - testCodeReturn42) * 4);
        __builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code + 2));
        EXPECT_EQ(42, callGeneratedCode(addressOf(code))) << "type " << type;
    }
    source->destroyChunks();
}

TEST(MemorySource, FitSizeClassShrinksToTheSmallestClassThatHoldsTheContents)
{
    MemorySource* source = newSource(SIZE_CLASS_LARGE);
    source->getRegion(0x100000, REGION_POOLARRAY, false, 0, nullptr);
    source->fitSizeClass();
    EXPECT_EQ(SIZE_CLASS_SMALL, source->sizeClass());
    const uint64_t resetPage = (source->firstChunk()->resetPoint + 4095) / 4096 * 4096;
    EXPECT_EQ(resetPage + 0x200000, source->chunkSizeOfOwner());
    source->destroyChunks();
}

TEST(MemorySourceDeathTest, InvalidRegionTypeIsFatal)
{
    MemorySource* source = newSource(SIZE_CLASS_XSMALL);
    EXPECT_EXIT(source->getRegion(16, 19, false, 0, nullptr), ::testing::ExitedWithCode(1),
                "MemoryRegion created with invalid type 19");
    EXPECT_EXIT(source->getRegion(16, 0, false, 0, nullptr), ::testing::ExitedWithCode(1),
                "invalid type 0");
    source->destroyChunks();
}

// A length no other test gives back, so that the chunk base decides the address.
const uint64_t kUnlistedLength = 0x123000;

TEST(MemorySourceDeathTest, ChunkPlacedInsideASubjectWindowIsFatal)
{
    for (uint64_t base : {0x200000000ull, 0x7F00000000ull}) {
        EXPECT_EXIT(
            {
                // Free addresses in windows 2 and 127: the host honours them.
                memorySourceChunkBase = base;
                MemorySourceChunk::create(kUnlistedLength, 0, 0);
            },
            ::testing::ExitedWithCode(1), "Mapped address in subject range");
    }
}

// The host either refuses the occupied address (fatal) or, as qemu user mode does, maps the chunk
// elsewhere with a warning; never inside a subject window, never over the occupant.
bool refusedOrMovedAboveTheWindows(int status)
{
    return WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 0);
}

TEST(MemorySourceDeathTest, OccupiedChunkAddressIsNeverReplaced)
{
    MemorySourceChunk* occupant = MemorySourceChunk::create(kUnlistedLength, 0, 0);
    occupant->fillOffset = 0x5A5A;
    EXPECT_EXIT(
        {
            memorySourceChunkBase = addressOf(occupant);
            MemorySourceChunk* chunk = MemorySourceChunk::create(kUnlistedLength, 0, 0);
            bool placedWell = addressOf(chunk) >= ChunkAddressManager::kEndOfSubjectWindows &&
                              addressOf(chunk) != addressOf(occupant) &&
                              occupant->fillOffset == 0x5A5A;
            exit(placedWell ? 0 : 2);
        },
        refusedOrMovedAboveTheWindows, "");
    occupant->giveBack();
}

}  // namespace
