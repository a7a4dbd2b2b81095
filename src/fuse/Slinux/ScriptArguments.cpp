// The "#!" rule for the argument vector of a script, at execve and at start-up.
#include "fuse/Slinux/FileExaminer.h"

#include "configuration/VellocConfig.h"
#include "fuse/common/ArgumentList.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <stdlib.h>
#include <string.h>

void rewriteArgumentsForScript(ArgumentList* list, const char* scriptPath, char* interpreterName,
                               char* optionalArgument)
{
    bool owned;
    char* oldArgv0 = list->removeHead(&owned);
    if (oldArgv0 && owned) {
        free(oldArgv0);
    }
    // The subject sees the script path without the current root (kept while it is read).
    RootReadGuard rootGuard;
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::CURRENT_ROOT);
    const char* seen = scriptPath;
    if (rootLength != 0 && pathHasComponentPrefix(scriptPath, root, rootLength)) {
        seen = matchPathPrefix(scriptPath, root, rootLength);
        if (*seen == '\0') {
            seen = "/";
        }
    }
    // A copy: at start-up the script path lives in a buffer that is freed, or is the program
    // path that the interpreter's path replaces, while the list outlives both.
    char* copy = strdup(seen);
    if (!copy) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
    list->insertAtHead(copy, true);
    if (optionalArgument) {
        list->insertAtHead(optionalArgument, true);
    }
    list->insertAtHead(interpreterName, true);
}

void rewriteStartupArgumentsForScript(Fuse*, ArgumentList* list, const char* scriptPath,
                                      char* interpreterName, char* optionalArgument)
{
    rewriteArgumentsForScript(list, scriptPath, interpreterName, optionalArgument);
    // The array the command line built is left alone: it may point into the host's argv.
    vellocConfig->subjectArgv = list->toArray();
    vellocConfig->subjectArgc = (int32_t)list->count();
}
