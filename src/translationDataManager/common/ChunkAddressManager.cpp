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
const uint64_t kHostNrMprotect = 125;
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

uint64_t hostMmap(uint64_t address, uint64_t length, uint64_t protection, uint64_t flags,
                  int descriptor, bool* isError)
{
    return rawHostSyscall(isError, kHostNrMmap, address, length, protection, flags,
                          static_cast<uint64_t>(static_cast<int64_t>(descriptor)), 0);
}

// Holds [address, address + length) for a chunk: no access and no memory charged, but nothing
// else is placed there (a stored cache is mapped at a mere hint). The chunk is given back by
// unmapping all of it, which must take nothing of anyone else's. 0 when the host refuses the
// address or would put the chunk elsewhere.
uint64_t reserveAt(uint64_t address, uint64_t length)
{
    bool isError = false;
    const uint64_t result =
        hostMmap(address, length, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, &isError);
    if (isError)
        return 0;
    if (result != address) {
        rawHostSyscall(&isError, kHostNrMunmap, result, length);
        return 0;
    }
    return result;
}

// Makes the first `length` bytes of a held chunk usable: the descriptor's contents, or zeroes.
bool openReserved(uint64_t start, uint64_t length, int descriptor)
{
    if (length == 0)
        return true;
    bool isError = false;
    if (descriptor < 0) {
        rawHostSyscall(&isError, kHostNrMprotect, start, length, PROT_READ | PROT_WRITE);
        return !isError;
    }
    const uint64_t result = hostMmap(start, length, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_FIXED, descriptor, &isError);
    return !isError && result == start;
}

// Tries a given-back address, then the chunk base, stepping the base over whatever lies there
// (a stored cache mapped in the chunk area) a bounded number of times.
const int kPlacementAttempts = 64;

}  // namespace

uint64_t ChunkAddressManager::mapChunk(uint64_t fullLength, uint64_t mappedLength, int descriptor)
{
    ThreadContext* thread = callingThreadContext();
    SpinLock::lock(&chunkListLock, thread);
    bool found = false;
    uint64_t address = takeGivenBackAddress(fullLength, &found);
    bool fromBase = !found || address == 0;
    uint64_t result = 0;
    for (int attempt = 0; attempt < kPlacementAttempts && result == 0; ++attempt) {
        if (fromBase)
            address = memorySourceChunkBase;
        // The address must be honoured: an unhinted or displaced mapping may land inside a
        // subject window (qemu places them from 0x4000000000 upwards), so never let the host
        // move it.
        result = reserveAt(address, fullLength);
        if (result == 0 && fromBase && address + fullLength <= kChunkAreaEnd)
            memorySourceChunkBase = roundUpToPage(address + fullLength);
        fromBase = true;
    }
    if (result == 0) {
        SpinLock::unlock(&chunkListLock, thread);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to mmap memory for Memory Source Chunk");
    }
    if (result < kEndOfSubjectWindows) {
        SpinLock::unlock(&chunkListLock, thread);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Mapped address in subject range");
    }
    if (!openReserved(result, mappedLength, descriptor)) {
        SpinLock::unlock(&chunkListLock, thread);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to mmap memory for Memory Source Chunk");
    }
    if (result >= memorySourceChunkBase && result <= kChunkAreaEnd) {
        memorySourceChunkBase = roundUpToPage(result + fullLength);
    }
    SpinLock::unlock(&chunkListLock, thread);
    return result;
}

uint64_t ChunkAddressManager::mapChunkAt(uint64_t address, uint64_t fullLength,
                                         uint64_t mappedLength)
{
    const uint64_t result = reserveAt(address, fullLength);
    if (result == 0)
        return 0;
    if (!openReserved(result, mappedLength, -1)) {
        bool isError = false;
        rawHostSyscall(&isError, kHostNrMunmap, result, fullLength);
        return 0;
    }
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
    // Inside the chunk's own hold: nothing else can lie there, and nothing outside it is
    // touched (the range must be held, or the host refuses).
    bool isError = false;
    rawHostSyscall(&isError, kHostNrMprotect, roundUpToPage(end), roundUpToPage(length),
                   PROT_READ | PROT_WRITE);
    return !isError;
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
