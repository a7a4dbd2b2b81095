// Whether x86 may fetch instructions from a subject address: as on x86 Linux with NX, the page
// must be mapped, readable and executable. The decoder, the interpreter and the raising of a
// planted fetch fault all ask here, so that they agree.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEFETCH_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEFETCH_H

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <stdint.h>

enum class CodeFetch : uint8_t {
    kAllowed,
    kUnmapped,  // no page there: SEGV_MAPERR
    kDenied,    // a page without read or execute permission: SEGV_ACCERR
};

// Inline: the interpreter asks before every instruction it fetches.
inline CodeFetch codeFetchAt(uint32_t address)
{
    using Mapper = MultiRangePosixMemoryMapper;
    if (Mapper::getPageRange(address) == Mapper::kUnmappedRange)
        return CodeFetch::kUnmapped;
    constexpr uint32_t kNeeded = Mapper::kProtectionRead | Mapper::kProtectionExecute;
    if ((Mapper::getPageProtection(address) & kNeeded) != kNeeded)
        return CodeFetch::kDenied;
    return CodeFetch::kAllowed;
}

#endif
