// What a code store asks of the back end when it commits code. The back end sits on a higher
// floor and fills these as the program starts (installBackEndCommitHooks).
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODECOMMITHOOKS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODECOMMITHOOKS_H

#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stdint.h>

struct TargetCodeCommitHooks {
    // Reverses the words of [start, end) for a little-endian run.
    void (*reverseTargetCode)(TargetAddress start, TargetAddress end);
    // Makes the instruction cache see the new words.
    void (*flushTargetCode)(TargetAddress start, uint64_t length);
    // The direct branch from `site` to `target`, or 0 when the target lies out of its reach.
    uint32_t (*directBranchWord)(TargetAddress site, TargetAddress target);
};

// Null members until the back end fills them; a program without a back end has no code to
// reverse or flush.
extern TargetCodeCommitHooks targetCodeCommitHooks;

#endif
