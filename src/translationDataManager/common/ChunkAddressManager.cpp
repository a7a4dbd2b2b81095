// Chunk placement above the subject windows and the list of given-back chunk addresses.
#include "translationDataManager/common/ChunkAddressManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

#include <stdlib.h>
#include <sys/mman.h>

uint64_t memorySourceChunkBase = ChunkAddressManager::kDefaultChunkBase;
uint32_t chunkListLock = 0;

namespace {

const uint64_t kHostNrMmap = 90;
const uint64_t kHostNrMunmap = 91;
#ifndef MAP_FIXED_NOREPLACE
const int MAP_FIXED_NOREPLACE = 0x100000;
#endif

// A given-back chunk. Cells come from 112-byte blocks that are never freed.
struct GivenBackChunk {
    uint64_t address;
    uint64_t capacity;
    GivenBackChunk* next;
};

const size_t kCellBlockSize = 112;
const size_t kCellsPerBlock = (kCellBlockSize - sizeof(void*)) / sizeof(GivenBackChunk);

struct CellBlock {
    CellBlock* nextBlock;
    GivenBackChunk cells[kCellsPerBlock];
};
static_assert(sizeof(CellBlock) <= kCellBlockSize, "cell blocks are 112 bytes");

GivenBackChunk* givenBackHead;
GivenBackChunk* freeCells;
CellBlock* cellBlocks;

GivenBackChunk* takeCell()
{
    if (!freeCells) {
        CellBlock* block = static_cast<CellBlock*>(malloc(kCellBlockSize));
        if (!block) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemoryPool::addArray:Failed to allocate memory");
        }
        block->nextBlock = cellBlocks;
        cellBlocks = block;
        for (size_t i = 0; i < kCellsPerBlock; ++i) {
            block->cells[i].next = freeCells;
            freeCells = &block->cells[i];
        }
    }
    GivenBackChunk* cell = freeCells;
    freeCells = cell->next;
    return cell;
}

struct CellBlocksRelease {
    ~CellBlocksRelease()
    {
        while (cellBlocks) {
            CellBlock* next = cellBlocks->nextBlock;
            free(cellBlocks);
            cellBlocks = next;
        }
        givenBackHead = nullptr;
        freeCells = nullptr;
    }
} cellBlocksRelease;

uint64_t roundUpToPage(uint64_t value)
{
    uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    return (value + page - 1) & ~(page - 1);
}

// Removes and returns the address of the first given-back chunk of exactly `length`; 0 with
// *found false when none.
uint64_t takeGivenBackAddress(uint64_t length, bool* found)
{
    GivenBackChunk** link = &givenBackHead;
    for (GivenBackChunk* cell = givenBackHead; cell; cell = cell->next) {
        if (cell->capacity == length) {
            *link = cell->next;
            uint64_t address = cell->address;
            cell->next = freeCells;
            freeCells = cell;
            *found = true;
            return address;
        }
        link = &cell->next;
    }
    *found = false;
    return 0;
}

uint64_t hostMmap(uint64_t address, uint64_t length, uint64_t flags, int descriptor,
                  bool* isError)
{
    return rawHostSyscall(isError, kHostNrMmap, address, length, PROT_READ | PROT_WRITE, flags,
                          static_cast<uint64_t>(static_cast<int64_t>(descriptor)), 0);
}

}  // namespace

uint64_t ChunkAddressManager::mapChunk(uint64_t fullLength, uint64_t mappedLength, int descriptor)
{
    ThreadContext* thread = callingThreadContext();
    SpinLock::lock(&chunkListLock, thread);
    bool found = false;
    uint64_t address = takeGivenBackAddress(fullLength, &found);
    if (!found || address == 0) {
        address = memorySourceChunkBase;
    }
    // The address must be honoured: an unhinted or displaced mapping may land inside a subject
    // window (qemu places them from 0x4000000000 upwards), so never let the host move it.
    uint64_t flags = MAP_PRIVATE | MAP_FIXED_NOREPLACE | (descriptor < 0 ? MAP_ANONYMOUS : 0);
    bool isError = false;
    uint64_t result = hostMmap(address, mappedLength, flags, descriptor, &isError);
    if (isError) {
        SpinLock::unlock(&chunkListLock, thread);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to mmap memory for Memory Source Chunk");
    }
    if (result != address) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Failed to map memory at requested location.");
    }
    if (result < kEndOfSubjectWindows) {
        SpinLock::unlock(&chunkListLock, thread);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Mapped address in subject range");
    }
    if (result >= memorySourceChunkBase && result <= kChunkAreaEnd) {
        memorySourceChunkBase = roundUpToPage(result + fullLength);
    }
    SpinLock::unlock(&chunkListLock, thread);
    return result;
}

void ChunkAddressManager::giveBackChunk(uint64_t start, uint64_t capacity, uint64_t unmapLength)
{
    bool isError = false;
    rawHostSyscall(&isError, kHostNrMunmap, start, unmapLength);
    if (isError) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemorySourceChunk:Could not delete MemorySourceChunk");
    }
    ThreadContext* thread = callingThreadContext();
    SpinLock::lock(&chunkListLock, thread);
    GivenBackChunk* cell = takeCell();
    cell->address = start;
    cell->capacity = capacity;
    cell->next = nullptr;
    GivenBackChunk** link = &givenBackHead;
    while (*link) {
        link = &(*link)->next;
    }
    *link = cell;
    SpinLock::unlock(&chunkListLock, thread);
}

bool ChunkAddressManager::extendChunk(uint64_t end, uint64_t length)
{
    if (!MAP_MSC_REGIONS_ON_DEMAND) {
        return true;
    }
    uint64_t at = roundUpToPage(end);
    bool isError = false;
    uint64_t result = hostMmap(at, roundUpToPage(length),
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, &isError);
    if (isError) {
        return false;
    }
    if (result != at) {
        rawHostSyscall(&isError, kHostNrMunmap, result, roundUpToPage(length));
        return false;
    }
    return true;
}

uint32_t ChunkAddressManager::givenBackCount()
{
    uint32_t count = 0;
    for (GivenBackChunk* cell = givenBackHead; cell; cell = cell->next) {
        ++count;
    }
    return count;
}

bool ChunkAddressManager::givenBackRecord(uint32_t index, uint64_t* address, uint64_t* capacity)
{
    for (GivenBackChunk* cell = givenBackHead; cell; cell = cell->next) {
        if (index-- == 0) {
            *address = cell->address;
            *capacity = cell->capacity;
            return true;
        }
    }
    return false;
}
