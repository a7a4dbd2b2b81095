// The translator program.
#include "runLoop/TranslatorExit.h"
#include "runLoop/TranslatorStartup.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

int main(int argc, char** argv, char** envp)
{
    runTranslator(argc, argv, envp);
    // The main thread's run loop returns only when something went wrong.
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "main::main:Fatal error");
    // Ending through the translator's own exit also keeps its exit path in the program: the
    // system-call layer's weak process ends would otherwise stand in for it.
    shutDownTranslator(1);
}
