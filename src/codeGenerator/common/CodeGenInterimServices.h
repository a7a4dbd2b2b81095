// TEMPORARY: the group-block state of the translation controller and of group-block register
// maps, and two translation-control switches, which their owners have not built yet. Kept in a
// namespace of their own so that they cannot collide with the real ones.
#ifndef HELIART_CODEGENERATOR_COMMON_CODEGENINTERIMSERVICES_H
#define HELIART_CODEGENERATOR_COMMON_CODEGENINTERIMSERVICES_H

#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>

struct BlockRegisterMap;
struct GroupMemberRecord;

namespace codeGenInterim {

// What the register manager reads of the group block being translated.
struct GroupBlockState {
    uint8_t inProgress = 0;                  // the controller's group-block-in-progress flag
    uint32_t reservedCount = 0;              // the reserved-register list (at most three)
    ARegID reserved[3] = {kNoRegister, kNoRegister, kNoRegister};
    const BlockRegisterMap* loopHeadMap = nullptr;

    bool isReserved(ARegID a) const
    {
        for (uint32_t i = 0; i < reservedCount && i < 3; ++i)
            if (reserved[i] == a)
                return true;
        return false;
    }
};
extern GroupBlockState groupBlock;

// Switches of the translation-control group, which the translation controller registers
// (source flags 0); until it does, these hold their values after start-up.
extern bool INTER_BLOCK_REG_MAPPING;    // off
extern uint32_t PROLOGUE_LOADS_POLICY;  // 0
extern bool COMPUTED_SUCCESSOR_SHORTCUTS; // off

// STAND-IN until group-block translation keeps member records: the label of a member.
extern Tlabel (*groupMemberLabel)(const GroupMemberRecord* member);

} // namespace codeGenInterim

#endif
