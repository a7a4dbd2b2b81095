// The action handlers and the variadic front of the message handlers.
#include "errorManager/common/ReportHandlers.h"

#include "utility/Utility.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

// Defines the shared handler objects, which hold no data of their own, and what each action does
// to the process once its message is out.
ExitActionHandler exitActionHandler;
NullActionHandler nullActionHandler;
AbortActionHandler abortActionHandler;
RaiseActionHandler raiseActionHandler;
SegvActionHandler segvActionHandler;
NullOutputHandler nullOutputHandler;

void ReportOutputHandler::output(const ReportState& state, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    voutput(state, format, args);
    va_end(args);
}

void ExitActionHandler::output(const ReportState&, ...) { Utility::terminateProcess(1); }

void AbortActionHandler::output(const ReportState&, ...) { abort(); }

// raise returns when SIGINT is ignored or its handler returns, and then the reporter returns too.
void RaiseActionHandler::output(const ReportState&, ...) { raise(SIGINT); }

// Directed at the calling thread, so a handler runs on the stack that made the report.
void SegvActionHandler::output(const ReportState&, ...) { pthread_kill(pthread_self(), SIGSEGV); }
