// Fatal reports of the IR subsystem, through the error reporter and its catalogue.
#include "irConstructor/common/IRErrors.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void reportIRFatal(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s", text);
    std::abort(); // not reached: an error-severity report ends the process
}

void reportIRInvalidCodePath(ReportState state)
{
    reportInvalidCodePath(state);
    std::abort();
}

void reportIRDefaultCaseReached(ReportState state)
{
    reportDefaultCaseReached(state);
    std::abort();
}

void reportIRUnimplementedGenerate(ReportState state)
{
    reportUnimplementedGenerate(state);
    std::abort();
}
