// The indexed loads and stores of the subject accessors, read back from their instruction
// words: whether one stores, and which register a load fills. The reserving forms (lwarx,
// stwcx. and their doubleword twins) are not among them: skipping one would leave its loop
// deciding on a stale condition.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTACCESSINSTRUCTION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTACCESSINSTRUCTION_H

#include <stdint.h>

struct SubjectAccessInstruction {
    bool isStore;
    uint32_t targetRegister;  // a load's destination

    // False for any other instruction word.
    static bool decode(uint32_t word, SubjectAccessInstruction* out);
};

#endif
