// One warning per distinct unserved request, through the catalogue's print-once handler.
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ReportOutputHandlers.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

void printOnce(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printOnceOutputHandler.voutput(ReportState{nullptr, nullptr, 0}, format, args);
    va_end(args);
}

} // namespace

int refuseUnserved(int error, const char* format, ...)
{
    char request[256];
    va_list args;
    va_start(args, format);
    // Formatted here first because these arguments cannot be spliced into the outer message's own
    // list. The text is cut at 255 characters, so requests that differ only beyond that point
    // produce the same warning text.
    vsnprintf(request, sizeof request, format, args);
    va_end(args);
    printOnce("Not served: %s, answered errno %d", request, error);
    return error;
}
