// The start-up examination of the program: the x86 kernel's checks before it runs a file, and
// the "#!" rule that makes a script's interpreter the program to load.
#include "fuse/Slinux/MachineStart.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileExaminer.h"

#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorCatalogue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t kPath = 4096;

void replaceProgramPath(Fuse* fuse, char* ownedPath)
{
    free(fuse->programPath);
    fuse->programPath = ownedPath;
}

char* pathCopy(const char* path)
{
    char* copy = static_cast<char*>(malloc(kPath));
    if (copy == nullptr) {
        ReportState state = HELIART_REPORT_STATE();
        reportAllocationFailure(state);
    }
    snprintf(copy, kPath, "%s", path);
    return copy;
}

} // namespace

void MachineStart::examineProgram(Fuse* fuse, const char* jailedPath)
{
    FileExaminer examiner(jailedPath, programDescriptor, standardMagicTable);
    bool startable = examiner.examine(true);
    if (programDescriptor == -1 && (!startable || !examiner.needsTranslation)) {
        examiner.handleStartupError(fuse->programPath);
        _exit(1); // its reports end the process; nothing that failed may be loaded
    }
    if (startable && examiner.kind == FileExaminer::KIND_SCRIPT) {
        rewriteStartupArgumentsForScript(fuse, &fuse->getArguments(), jailedPath,
                                         examiner.interpreterName, examiner.optionalArgument);
        examiner.interpreterNameHandedOver = 1;
        examiner.optionalArgumentHandedOver = 1;
        replaceProgramPath(fuse, examiner.jailedInterpreterPath);
        examiner.jailedInterpreterPathHandedOver = 1;
        if (programDescriptor != -1) {
            // The open file is the script; the interpreter is loaded by its path.
            close(programDescriptor);
            programDescriptor = -1;
        }
    } else if (strcmp(jailedPath, fuse->programPath) != 0) {
        replaceProgramPath(fuse, pathCopy(jailedPath));
    }
}
