// depwatch's log: time-stamped lines appended to dependency_check.log.
#ifndef HELIART_HOSTTOOLS_DEPWATCHLOG_H
#define HELIART_HOSTTOOLS_DEPWATCHLOG_H

#include <stddef.h>

// The log directory; the file is "<directory>/dependency_check.log".
void setDepwatchLogDirectory(const char* directory);
// One line: "[dd/mm/yyyy hh:mm:ss] " and the message.
void log(const char* message);
// Runs the checker once and logs its output in pieces of up to 1024 bytes.
void runDependencyChecker(const char* checkerPath);

#endif
