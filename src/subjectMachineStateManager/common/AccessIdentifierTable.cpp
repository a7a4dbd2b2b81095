// The in-use flags of the memory-consistency access identifiers.
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"

#include "subjectMachineStateManager/common/SubjectWindows.h"

#include <string.h>

// Pairs one flag per identifier with a check of its window: takeLowestFree passes over what either
// rules out and sets the flag that release clears.
AccessIdentifierTable accessIdentifierTable;

AccessIdentifierTable::AccessIdentifierTable(WindowOccupancy* occupancy)
    : occupancy_(occupancy), ownOccupancy_(nullptr) {
    clear();
}

AccessIdentifierTable::~AccessIdentifierTable() { delete ownOccupancy_; }

void AccessIdentifierTable::clear() { memset(inUse_, 0, sizeof inUse_); }

void AccessIdentifierTable::setOccupancy(WindowOccupancy* occupancy) { occupancy_ = occupancy; }

uint8_t AccessIdentifierTable::takeLowestFree() {
    // The default occupancy is made on the first take and kept in ownOccupancy_, so a later null
    // reuses it and the destructor deletes only that one.
    if (occupancy_ == nullptr) {
        if (ownOccupancy_ == nullptr) {
            ownOccupancy_ = new ProcessWindowOccupancy();
        }
        occupancy_ = ownOccupancy_;
    }
    occupancy_->refresh();
    for (unsigned aid = kFirst; aid <= kLast; ++aid) {
        if (inUse_[aid] == 0 && !occupancy_->isOccupied(aid)) {
            inUse_[aid] = 1;
            return uint8_t(aid);
        }
    }
    return kUnassigned;
}

void AccessIdentifierTable::release(uint8_t aid) {
    // The array has 127 entries, so the bound keeps kUnassigned (255) from writing past its end.
    if (aid <= kLast) {
        inUse_[aid] = 0;
    }
}

bool AccessIdentifierTable::isInUse(uint8_t aid) const { return aid <= kLast && inUse_[aid] != 0; }
