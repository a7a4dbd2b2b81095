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
        // Each script of a chain puts its interpreter in front, as the kernel does; the script
        // path of an inner script is its name as the outer one wrote it.
        // The kernel's script rule names argv[0] itself (the interpreter): an argv[0] given
        // for the script, by the run command or an exec, goes with the script's old argv[0].
        if (vellocConfig != nullptr)
            vellocConfig->argv0Override = nullptr;
        FileExaminer* script = &examiner;
        // A copy: the list frees the name it held first when the next script replaces it.
        char scriptPath[kPath];
        snprintf(scriptPath, sizeof scriptPath, "%s", jailedPath);
        while (script != nullptr && script->kind == FileExaminer::KIND_SCRIPT) {
            char nextPath[kPath];
            snprintf(nextPath, sizeof nextPath, "%s", script->interpreterName);
            rewriteStartupArgumentsForScript(fuse, &fuse->getArguments(), scriptPath,
                                             script->interpreterName, script->optionalArgument);
            script->interpreterNameHandedOver = 1;
            script->optionalArgumentHandedOver = 1;
            memcpy(scriptPath, nextPath, sizeof scriptPath);
            if (script->interpreterExaminer == nullptr ||
                script->interpreterExaminer->kind != FileExaminer::KIND_SCRIPT) {
                replaceProgramPath(fuse, script->jailedInterpreterPath);
                script->jailedInterpreterPathHandedOver = 1;
            }
            script = script->interpreterExaminer;
        }
        if (programDescriptor != -1) {
            // The open file is the script; the interpreter is loaded by its path.
            close(programDescriptor);
            programDescriptor = -1;
        }
    } else if (strcmp(jailedPath, fuse->programPath) != 0) {
        replaceProgramPath(fuse, pathCopy(jailedPath));
    }
}
