// Severity levels and the catalogued error types of every report.
#ifndef HELIART_ERRORMANAGER_COMMON_ERRORTYPE_H
#define HELIART_ERRORMANAGER_COMMON_ERRORTYPE_H

#include <stdint.h>

// 0 is a warning; any other value is an error that ends the process.
enum SeverityLevel : int32_t {
    SEVERITY_WARNING = 0,
    SEVERITY_ERROR = 1,
    SEVERITY_FATAL = 2,
};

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
