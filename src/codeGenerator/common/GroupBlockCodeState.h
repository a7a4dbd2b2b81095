// What the register manager and the exit generators read of the group block being translated:
// whether one is in progress with inter-block register maps, the registers reserved for the
// whole group, the loop-head map, and the member being generated.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPBLOCKCODESTATE_H
#define HELIART_CODEGENERATOR_COMMON_GROUPBLOCKCODESTATE_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

struct BlockRegisterMap;
struct GroupMemberRecord;

struct GroupBlockCodeState {
    // Set only while members are generated with inter-block register maps; members whose
    // entry state is the subject homes alone are generated as basic blocks are.
    uint8_t inProgress = 0;
    uint32_t reservedCount = 0; // the reserved-register list (at most three)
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
extern GroupBlockCodeState groupBlockCodeState;

#endif
