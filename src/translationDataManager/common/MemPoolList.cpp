// Entry arrays and their cells, all from the owning pool's memory source.
#include "translationDataManager/common/MemPoolList.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MemorySource.h"

// Hands out fixed-size entries from a free list threaded through the entries' own first words, and
// adds an array when the last one is taken. A cell records each array: the first cell is embedded,
// later ones come from a cell region. This leaves the free list null and takeEntry reads through
// it, so addArray must run before the first takeEntry.
void MemPoolList::initialise(MemorySource* memorySource)
{
    firstCell = nullptr;
    lastCell = nullptr;
    spare = 0;
    embeddedCell.array = nullptr;
    embeddedCell.next = nullptr;
    source = memorySource;
    freeList = nullptr;
    cellRegion = source->getRegion(kCellRegionBytes, REGION_POOLITEM, false, 0, nullptr);
}

void MemPoolList::addArray()
{
    MemoryRegion* region = source->getRegion(kArrayBytes, REGION_POOLARRAY, false, 0, nullptr);
    uint8_t* array = static_cast<uint8_t*>(region->take(kArrayBytes));
    if (!array) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemPoolList::addArray:Failed to allocate memory");
    }
    for (uint64_t i = 0; i < kEntriesPerArray; ++i) {
        // Entry 0 links to byte offset 32, entry 1 to 64, and entry 1999 gets null, which
        // takeEntry reads as the last one.
        void* next = i + 1 < kEntriesPerArray ? array + (i + 1) * kEntrySize : nullptr;
        *reinterpret_cast<void**>(array + i * kEntrySize) = next;
    }
    Cell* cell;
    if (!firstCell) {
        cell = &embeddedCell;
        firstCell = cell;
    } else {
        // A cell takes 16 bytes, so 15 or fewer cannot hold one.
        if (cellRegion->freeBytes() <= 15) {
            MemoryRegion* fresh =
                source->getRegion(kCellRegionBytes, REGION_POOLITEM, false, 0, nullptr);
            cellRegion->spare = reinterpret_cast<uint64_t>(fresh);
            cellRegion = fresh;
        }
        cell = static_cast<Cell*>(cellRegion->take(sizeof(Cell)));
        lastCell->next = cell;
    }
    cell->array = array;
    cell->next = nullptr;
    lastCell = cell;
    // This drops the old list, so takeEntry calls here only when the entry it is about to return
    // is the sole one left.
    freeList = array;
}

void* MemPoolList::takeEntry()
{
    void* entry = freeList;
    void* next = *static_cast<void**>(entry);
    if (!next) {
        // The last free entry is handed out only after a fresh array is in place.
        addArray();
    } else {
        freeList = next;
    }
    return entry;
}

uint32_t MemPoolList::arrayCount() const
{
    uint32_t count = 0;
    for (const Cell* cell = firstCell; cell; cell = cell->next) {
        ++count;
    }
    return count;
}
