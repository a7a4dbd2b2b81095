// The target-code region list: cells from 112-byte blocks, guarded by a SimpleSpinLock.
#include "translationDataManager/common/TargetCodeRegionList.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "utility/SpinLock.h"

#include <stdlib.h>

namespace {

struct RegionCell {
    uint32_t groupCode;
    uint64_t start;
    uint64_t end;
    RegionCell* next;
};

const size_t kBlockSize = 112;
// With 8-byte pointers a cell takes 32 bytes, so (112 - 8) / 32 gives 3 cells, and the block uses
// 104 of its 112 bytes.
const size_t kCellsPerBlock = (kBlockSize - sizeof(void*)) / sizeof(RegionCell);

struct CellBlock {
    CellBlock* nextBlock;
    RegionCell cells[kCellsPerBlock];
};
static_assert(sizeof(CellBlock) <= kBlockSize, "cell blocks are 112 bytes");

// Guards the list, the free cells and the block chain together. Head and tail are either both null
// or both set.
uint32_t listLock;
RegionCell* head;
RegionCell* tail;
RegionCell* freeCells;
CellBlock* blocks;

// The caller must hold listLock. A cell comes back with stale or unset fields, so add() has to
// write every one of them. Blocks are never returned to the heap; removed cells are reused through
// the free list instead.
RegionCell* takeCell()
{
    if (!freeCells) {
        CellBlock* block = static_cast<CellBlock*>(malloc(kBlockSize));
        if (!block) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemoryPool::addArray:Failed to allocate memory");
        }
        block->nextBlock = blocks;
        blocks = block;
        for (size_t i = 0; i < kCellsPerBlock; ++i) {
            block->cells[i].next = freeCells;
            freeCells = &block->cells[i];
        }
    }
    RegionCell* cell = freeCells;
    freeCells = cell->next;
    return cell;
}

}  // namespace

void TargetCodeRegionList::add(bool groupCode, uint64_t start, uint64_t end)
{
    SimpleSpinLock::lock(&listLock);
    RegionCell* cell = takeCell();
    cell->groupCode = groupCode ? 1 : 0;
    cell->start = start;
    cell->end = end;
    cell->next = nullptr;
    // A null tail means the list is empty, so the new cell becomes the head as well.
    if (tail) {
        tail->next = cell;
    } else {
        head = cell;
    }
    tail = cell;
    SimpleSpinLock::unlock(&listLock);
}

bool TargetCodeRegionList::remove(uint64_t start)
{
    SimpleSpinLock::lock(&listLock);
    RegionCell* previous = nullptr;
    for (RegionCell* cell = head; cell; previous = cell, cell = cell->next) {
        if (cell->start != start) {
            continue;
        }
        (previous ? previous->next : head) = cell->next;
        // Removing the last cell moves the tail back to its predecessor. When it was also the only
        // cell, that is null, matching the head set just above.
        if (tail == cell) {
            tail = previous;
        }
        // The link is overwritten here, so the cell must already be out of the list, or the
        // entries behind it would be lost.
        cell->next = freeCells;
        freeCells = cell;
        SimpleSpinLock::unlock(&listLock);
        return true;
    }
    SimpleSpinLock::unlock(&listLock);
    return false;
}

bool TargetCodeRegionList::contains(uint64_t address, bool* groupCode)
{
    SimpleSpinLock::lock(&listLock);
    for (RegionCell* cell = head; cell; cell = cell->next) {
        // The range is half open: for a region from 0x1000 to 0x2000, address 0x1FFF matches and
        // 0x2000 does not. On a miss *groupCode keeps its old value.
        if (address >= cell->start && address < cell->end) {
            if (groupCode) {
                *groupCode = cell->groupCode != 0;
            }
            SimpleSpinLock::unlock(&listLock);
            return true;
        }
    }
    SimpleSpinLock::unlock(&listLock);
    return false;
}

// The end is copied out while the lock is held, since the cell may be removed and reused as soon
// as it is released. On a miss *end is left unchanged.
bool TargetCodeRegionList::endOfRegionHolding(uint64_t address, uint64_t* end)
{
    SimpleSpinLock::lock(&listLock);
    for (RegionCell* cell = head; cell; cell = cell->next) {
        if (address >= cell->start && address < cell->end) {
            *end = cell->end;
            SimpleSpinLock::unlock(&listLock);
            return true;
        }
    }
    SimpleSpinLock::unlock(&listLock);
    return false;
}

uint32_t TargetCodeRegionList::count()
{
    SimpleSpinLock::lock(&listLock);
    uint32_t n = 0;
    for (RegionCell* cell = head; cell; cell = cell->next) {
        ++n;
    }
    SimpleSpinLock::unlock(&listLock);
    return n;
}

// Returns with the lock still taken. Parent and child each have their own copy of it after the
// fork, so both must call releaseAfterFork().
void TargetCodeRegionList::holdForFork()
{
    SimpleSpinLock::lock(&listLock);
}

void TargetCodeRegionList::releaseAfterFork()
{
    SimpleSpinLock::unlock(&listLock);
}
