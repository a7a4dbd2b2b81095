// The computed-exit switch's table: filled under the translation lock, read by generated code.
#include "translationDataManager/common/SuccessorShortCutTable.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "utility/MemoryBarriers.h"

#include <string.h>

void SuccessorShortCutTable::clear()
{
    memset(rows, 0, sizeof rows);
}

bool SuccessorShortCutTable::enter(uint32_t address, uint64_t shortCut)
{
    if (address == 0 || shortCut == 0)
        return false;
    Entry* row = rows[rowOf(address)];
    for (uint32_t way = 0; way < kWays; ++way) {
        if (row[way].subjectAddress == 0) {
            row[way].shortCut = swapModeReversesBytes() ? reverseBytes(shortCut) : shortCut;
            // A probe that sees the key must see the short cut: the switch orders its two
            // loads with isync after the compare.
            hwsync();
            row[way].subjectAddress = inSharedOrder(address);
            return true;
        }
        if (row[way].subjectAddress == inSharedOrder(address))
            return false;
    }
    return false;
}

void SuccessorShortCutTable::retireAll()
{
    for (uint32_t row = 0; row < kRows; ++row)
        for (uint32_t way = 0; way < kWays; ++way) {
            Entry& e = rows[row][way];
            if (e.subjectAddress == 0)
                continue;
            const uint32_t address = swapModeReversesBytes() ? reverseBytes(e.subjectAddress)
                                                             : e.subjectAddress;
            // Bit 2 picks the row: the key now belongs to a row no probe of it reads.
            uint32_t retired = address ^ 4u;
            if (retired == 0)
                retired = 8u;
            e.subjectAddress = inSharedOrder(retired);
        }
}

uint64_t SuccessorShortCutTable::find(uint32_t address) const
{
    const Entry* row = rows[rowOf(address)];
    for (uint32_t way = 0; way < kWays && row[way].subjectAddress != 0; ++way)
        if (row[way].subjectAddress == inSharedOrder(address))
            return swapModeReversesBytes() ? reverseBytes(row[way].shortCut) : row[way].shortCut;
    return 0;
}
