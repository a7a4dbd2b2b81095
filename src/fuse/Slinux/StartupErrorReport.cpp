// The user's report of a program that cannot be started, chosen by the examination's result.
#include "fuse/Slinux/FileExaminer.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/LogFileHandler.h"

#include <errno.h>

void FileExaminer::handleStartupError(char* programName)
{
    // Each user report follows the log entry of the same family; each user report ends the
    // process.
    ReportState state = HELIART_REPORT_STATE();
    switch (error) {
    case 0:
        if (needsTranslation) {
            break;
        }
        reportNotX86BinaryWarning(state, path);
        reportNotX86Binary(state, programName);
        return;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        reportBinaryPathNotFoundWarning(state, path);
        reportBinaryPathNotFound(state, programName);
        return;
    case ENOEXEC:
        if (kind == KIND_NOT_EXECUTABLE || interpreterFailed || malformed) {
            reportInvalidBinaryWarning(state, path);
            reportInvalidBinary(state, programName);
        } else {
            reportNotX86BinaryWarning(state, path);
            reportNotX86Binary(state, programName);
        }
        return;
    case EACCES:
        if (notRegular) {
            reportBinaryIsDirectoryWarning(state, path);
            reportBinaryIsDirectory(state, programName);
        } else {
            reportAccessDeniedWarning(state, path);
            reportAccessDenied(state, programName);
        }
        return;
    case EINVAL:
    case EIO:
    case ELIBBAD:
        // A malformed program or interpreter: execve's EIO or ELIBBAD.
        reportInvalidBinaryWarning(state, path);
        reportInvalidBinary(state, programName);
        return;
    case ELOOP:
        reportSymlinkLoopWarning(state, path);
        reportSymlinkLoop(state, programName);
        return;
    default:
        break;
    }
    reportUnknownFileProblem(state, path, (int)error);
    reportUnknownFileProblemFatal(state, programName, logFileHandler.fileName);
}
