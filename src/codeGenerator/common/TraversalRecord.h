// The per-node record the code generator keeps beside every IR node it takes in.
#ifndef HELIART_CODEGENERATOR_COMMON_TRAVERSALRECORD_H
#define HELIART_CODEGENERATOR_COMMON_TRAVERSALRECORD_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

class NodeList;
class AbstractOperation;

// The RegisterID `undef1`: no preferred register.
constexpr uint32_t kNoPreferredRegister = 181;

struct TraversalRecord {
    ARegID resultReg;
    uint32_t resultTarget;
    NodeList* parents;
    uint16_t pending;
    uint16_t remainingUses;
    uint16_t sunkUses;
    uint16_t depth;
    uint16_t unscheduledUsers;
    uint32_t earliestCycle;
    uint32_t stall;
    int16_t integerDelta;
    int16_t floatingDelta;
    uint8_t arm;
    uint32_t position;
    uint8_t inPlace;
    // Computed before the loop head and held there: the schedule places it, generates nothing.
    uint8_t generatedBeforeLoop;
    // The picker's note whether the node stages a value for a floating register: 0 not yet
    // known, 1 no, 2 yes.
    uint8_t staging;

    // The values of a freshly attached record (records come from the pool uncleared).
    void attach(uint16_t initialDepth)
    {
        resultReg = kNoRegister;
        resultTarget = kNoPreferredRegister;
        parents = nullptr;
        pending = 0;
        remainingUses = 0;
        sunkUses = 0;
        depth = initialDepth;
        unscheduledUsers = 0;
        earliestCycle = 0;
        arm = 0;
        position = 0;
        inPlace = 0;
        generatedBeforeLoop = 0;
        staging = 0;
    }
};

#endif
