// How serious a report is: a warning returns, anything else ends the process.
#ifndef HELIART_UTILITY_SEVERITYLEVEL_H
#define HELIART_UTILITY_SEVERITYLEVEL_H

#include <stdint.h>

// 0 is a warning; any other value is an error that ends the process.
enum SeverityLevel : int32_t {
    SEVERITY_WARNING = 0,
    SEVERITY_ERROR = 1,
    SEVERITY_FATAL = 2,
};

#endif
