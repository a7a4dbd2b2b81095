// The translator as tests start it: the same program, except that its HELIART_CFG_ settings
// count as the program's own, so that tests can set every switch (most refuse the environment).
// Never installed.
#include "runLoop/TranslatorExit.h"
#include "runLoop/TranslatorStartup.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

int main(int argc, char** argv, char** envp)
{
    environmentSettingSource = CONFIG_SOURCE_PROGRAM;
    runTranslator(argc, argv, envp);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "main::main:Fatal error");
    // Ending through the translator's own exit also keeps its exit path in the program: the
    // system-call layer's weak process ends would otherwise stand in for it.
    shutDownTranslator(1);
}
