// Fatal reports of the IR subsystem.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRERRORS_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRERRORS_H

#include "errorManager/common/ReportState.h"

// Reported with an error severity: logs the message and ends the process with status 1.
[[noreturn]] void reportIRFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The catalogued "Reached an invalid code path.", "Reached default case." and "Reached an
// unimplemented generate." with the caller's location; each ends the process.
[[noreturn]] void reportIRInvalidCodePath(ReportState state);
[[noreturn]] void reportIRDefaultCaseReached(ReportState state);
[[noreturn]] void reportIRUnimplementedGenerate(ReportState state);

#endif
