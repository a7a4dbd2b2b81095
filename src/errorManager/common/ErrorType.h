// Severity levels and the catalogued error types of every report.
#ifndef HELIART_ERRORMANAGER_COMMON_ERRORTYPE_H
#define HELIART_ERRORMANAGER_COMMON_ERRORTYPE_H

#include "utility/SeverityLevel.h"

#include <stdint.h>

// Catalogue numbers 0 to 66, one per row of ErrorTypes.def.
enum ErrorType : int32_t {
#define ERROR_TYPE(number, name, handler, action, text) ERROR_TYPE_##name = number,
#include "errorManager/common/ErrorTypes.def"
#undef ERROR_TYPE
    ERROR_TYPE_COUNT,
    // reportError ignores its type argument; plain reports pass this.
    ERROR_TYPE_GENERAL = 0,
};

static_assert(ERROR_TYPE_COUNT == 67, "the catalogue has 67 types");

#endif
