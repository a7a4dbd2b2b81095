// The in-use flags of the memory-consistency access identifiers (AIDs 1 to 126).
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ACCESSIDENTIFIERTABLE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ACCESSIDENTIFIERTABLE_H

#include <stdint.h>

class WindowOccupancy;

// AID n makes a thread reach subject memory through window n, so an identifier whose window
// the translator's own memory already occupies (under qemu its heap and thread stacks lie in
// window 64) is never handed out. Callers serialise access (the thread map lock).
class AccessIdentifierTable {
public:
    static constexpr uint8_t kFirst = 1;
    static constexpr uint8_t kLast = 126;
    static constexpr uint8_t kNone = 0;
    static constexpr uint8_t kUnassigned = 255;

    // `occupancy` null: the process's own mappings decide.
    explicit AccessIdentifierTable(WindowOccupancy* occupancy = nullptr);
    ~AccessIdentifierTable();

    // Clears every flag.
    void clear();
    // The lowest free identifier whose window is not occupied, marked in use; kUnassigned when
    // none is left.
    uint8_t takeLowestFree();
    // Clears the flag of `aid` (identifiers outside 0..126 have none).
    void release(uint8_t aid);
    bool isInUse(uint8_t aid) const;

    void setOccupancy(WindowOccupancy* occupancy);

private:
    uint8_t inUse_[kLast + 1];
    WindowOccupancy* occupancy_;
    WindowOccupancy* ownOccupancy_;
};

// The process's table, shared by the thread map and the memory-consistency modes.
extern AccessIdentifierTable accessIdentifierTable;

#endif
