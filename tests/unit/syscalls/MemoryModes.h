// Sets the memory-consistency mode and the two flags derived from it, as a mode switch does,
// and puts them back.
#ifndef HELIART_TESTS_UNIT_SYSCALLS_MEMORYMODES_H
#define HELIART_TESTS_UNIT_SYSCALLS_MEMORYMODES_H

#include "translationDataManager/common/TargetMemoryLayout.h"

#include <stdint.h>

class MemoryMode {
public:
    void set(uint32_t mode)
    {
        if (!saved_) {
            savedMode_ = memoryConsistencyMode;
            savedDirect_ = directSubjectAccess;
            savedActive_ = memoryConsistencyActive;
            saved_ = true;
        }
        memoryConsistencyMode = mode;
        directSubjectAccess = mode != 3;
        memoryConsistencyActive = mode != 0;
    }
    void restore()
    {
        if (!saved_)
            return;
        memoryConsistencyMode = savedMode_;
        directSubjectAccess = savedDirect_;
        memoryConsistencyActive = savedActive_;
        saved_ = false;
    }
    ~MemoryMode() { restore(); }

private:
    bool saved_ = false;
    uint32_t savedMode_ = 0;
    uint8_t savedDirect_ = 1;
    uint8_t savedActive_ = 0;
};

#endif
