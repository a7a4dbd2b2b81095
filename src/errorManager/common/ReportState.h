// Where a typed report comes from: the caller's file, function and line.
#ifndef HELIART_ERRORMANAGER_COMMON_REPORTSTATE_H
#define HELIART_ERRORMANAGER_COMMON_REPORTSTATE_H

#include <stdint.h>

struct ReportState {
    const char* sourcePath;
    const char* functionSignature;
    uint32_t line;
};

// Fills a ReportState for the calling function.
#define HELIART_REPORT_STATE() (ReportState{__FILE__, __PRETTY_FUNCTION__, (uint32_t)__LINE__})

#endif
