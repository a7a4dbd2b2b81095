// The program's hint key, taken from the file start-up loaded: the program path held by Fuse is
// the jailed host path by then, so "/bin/busybox" names the world's file, not the host's.
#include "runLoop/ProgramHintKeyLookup.h"

#include "daemonProtocol/ProgramHintKey.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"

#include <errno.h>
#include <sys/stat.h>

uint64_t getProgramHintKey(Fuse* fuse)
{
    if (fuse->programHintKey != 0)
        return fuse->programHintKey;
    struct stat st;
    if (stat(fuse->getProgramPath(), &st) != 0) {
        // The program may have removed its own file; its exit status must not suffer for it.
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s: Stat of initial subject program '%s' failed.\n",
                                         "getProgramHintKey", fuse->getProgramPath());
        return 0;
    }
    fuse->programHintKey = programHintKey(st);
    return fuse->programHintKey;
}
