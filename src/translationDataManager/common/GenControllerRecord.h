// The translation controller's fields that the front end, the IR and the code generator read
// and write while a block is translated, and what the code generator reports of the attempt.
// The controller itself (run loop floor) is this record; the code below it reaches the record
// through genControllerRecord, which is null while no translation is installed.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_GENCONTROLLERRECORD_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_GENCONTROLLERRECORD_H

#include "translationDataManager/common/TranslationFailureCode.h"

#include <stdint.h>

class GroupBlock;
class IRBlockOptimiser;
class Partition;
class X86CodeRecorder;

struct GenControllerRecord {
    // Subject bytes read while group members are gathered in a volatile partition, or null.
    X86CodeRecorder* gatherCodeChunks = nullptr;
    GroupBlock* currentGroupBlock = nullptr;
    // The partition of the block being translated (null between translations).
    Partition* currentPartition = nullptr;
    // The block's pair in the profile table, {-1, 0} when it has none.
    uint64_t currentBlockProfile[2] = {~uint64_t(0), 0};
    uint32_t currentFaultHistory = 0;
    uint8_t groupBlockInProgress = 0;
    // The optimiser of the basic block being translated; null between translations.
    IRBlockOptimiser* blockOptimiser = nullptr;

    // The code generator's report of the attempt in progress: the first failure (category << 16
    // | type, 0 when none), the group member it arose in (-1: none or not known), and the
    // subject-memory mode key captured when the attempt started.
    uint32_t failureCode = 0;
    int32_t failingMemberIndex = -1;
    uint32_t subjectMemoryModeKey[2] = {0, 0};
};

extern GenControllerRecord* genControllerRecord;

// The process's current subject-memory mode key; generated code made under another key reads
// subject memory the other way.
extern uint32_t currentSubjectMemoryModeKey[2];

#endif
