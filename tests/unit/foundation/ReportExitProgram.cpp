// A program that takes its log switches from the environment, warns, then fails: it must end
// with status 1 after the error line and the termination notice.
#include "configuration/CFParser.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

extern char** environ;

int main()
{
    applyEnvironmentSwitches(environ);
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "x %d", 7);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "fatal %s", "end");
    return 0;
}
