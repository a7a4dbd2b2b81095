// The error manager's switches: where the log goes and what it shows.
#ifndef HELIART_ERRORMANAGER_TAMBER_ERRORMANAGERSWITCHES_H
#define HELIART_ERRORMANAGER_TAMBER_ERRORMANAGERSWITCHES_H

#include <stdint.h>

extern bool LOG_IN_LOCAL_LANG;
extern char* LOCALISATION_FILES_DIR;
// 0 per-process file, 1 standard output, 2 standard error, 3 shared file; others act as 0.
extern uint32_t LOGFILE_STREAM;
extern char* LOGFILE_PATH;
extern bool SHOW_WARNINGS;
extern char* SUPPORT_EMAIL_ADDRESS;

enum LogFileStream : uint32_t {
    LOG_TO_PROCESS_FILE = 0,
    LOG_TO_STDOUT = 1,
    LOG_TO_STDERR = 2,
    LOG_TO_SHARED_FILE = 3,
};

// The product's short name in every report line.
extern const char* const kProductShortName;

#endif
