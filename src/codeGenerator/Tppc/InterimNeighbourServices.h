// TEMPORARY: the translation-control, IR and run-mode records that the back end reads, with
// only the fields it touches, until their owners' headers are in the tree. Kept in a namespace
// of their own so that they cannot collide with the real ones.
#ifndef HELIART_CODEGENERATOR_TPPC_INTERIMNEIGHBOURSERVICES_H
#define HELIART_CODEGENERATOR_TPPC_INTERIMNEIGHBOURSERVICES_H

#include <stdint.h>

class Partition;

namespace backEndInterim {

// The per-translation settings record.
struct TranslationSettings {
    bool executionCountdown;     // copied from GROUP_BLOCK
    bool selfCheckingEntryCheck; // volatile partition or forced
    bool fullBlownBbGeneration;  // copied from FULL_BLOWN_BB_GENERATION
};
extern TranslationSettings translationSettings;

// The translation controller's record of the current translation.
struct GenController {
    uint32_t subjectMemoryModeKey[2]; // captured for this translation
    uint32_t failureCode;             // category << 16 | type, 0 when none
    int32_t failingMemberIndex;
    Partition* currentPartition;      // of the block being translated
};
extern GenController* genController;

constexpr uint32_t makeFailureCode(uint32_t category, uint32_t type)
{
    return category << 16 | type;
}

// The process's current subject-memory mode key.
extern uint32_t currentSubjectMemoryModeKey[2];


extern uint32_t MEMORY_CONSISTENCY_MODE; // 3: shared pages, subject accesses based on r23

} // namespace backEndInterim

#endif
