// The options of one translation: rewritten right before every translation (under the
// translation lock) and read, instead of the switches, by the front end, the IR passes, the code
// generator and the fault mapper while it runs.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONSETTINGS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONSETTINGS_H

#include <stdint.h>

struct TranslationSettings {
    uint32_t deadCodeEliminationLevel;
    uint32_t partialDeadCodeNcb;
    uint32_t partialDeadCodeCj;
    uint8_t loadStoreAliasing;
    uint8_t loadStoreComplexAliasing;
    uint8_t loadStoreAliasingLal;
    uint8_t loadStoreAliasingLas;
    uint8_t loadStoreAliasingSal;
    uint8_t loadStoreAliasingSas;
    uint8_t peCodeReduction;
    uint8_t irModifierBb;
    uint8_t irModifierGb;
    uint8_t gbInOrderGenerate;
    uint8_t fullBlownBbGeneration;
    uint8_t extendedBlock;
    uint8_t aggressiveRegReuse;
    uint32_t maxHardcodedComputedSuccessors;
    uint8_t preciseAtomics;
    uint8_t preciseLevel63Flag;
    uint8_t elideRegisterWrites;
    uint8_t preciseTraversal;
    uint8_t preciseGenerationOrder;
    uint8_t preciseFrontEnd;
    uint8_t preciseStateLoads;
    uint8_t preciseSubstitutes;
    uint8_t preciseDivide64;
    uint8_t relaxedLevelFlag;
    uint8_t preciseStringOps;
    uint8_t recordRectification;
    uint8_t recordRectificationDetail;
    uint8_t memoryConsistent;
    uint8_t groupBlock;
    uint8_t volatilePartition;
    uint8_t anyLoadAliasing;
    uint8_t retranslation;
    uint32_t groupBlockMaxMembers;
    uint8_t preciseChainedExits;
    // Blocks outside a group block that one computed exit may compare with (each has an exit
    // stub of its own).
    uint32_t maxGroupExitStubs;
};

extern TranslationSettings translationSettings;

// The code generator's atomic-precision option: the start value of preciseAtomics.
extern uint8_t codeGenPreciseAtomics;

// The fall-back request word: the register manager stores a non-zero failure code here when one
// of its per-block tables runs full during emission; translation control retries the block with
// half the subject instructions and clears it.
extern uint32_t codeGenFallBackRequest;

#endif
