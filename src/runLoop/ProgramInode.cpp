// The program's inode, taken from the file start-up loaded: the program path held by Fuse is
// the jailed host path by then, so "/bin/busybox" names the world's file, not the host's.
#include "runLoop/ProgramInode.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"

#include <errno.h>
#include <sys/stat.h>

uint64_t getInode(Fuse* fuse)
{
    if (fuse->initialProgramInode != 0)
        return fuse->initialProgramInode;
    struct stat st;
    if (stat(fuse->getProgramPath(), &st) != 0) {
        // The program may have removed its own file; its exit status must not suffer for it.
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "%s: Stat of initial subject program '%s' failed.\n",
                                         "getInode", fuse->getProgramPath());
        return 0;
    }
    fuse->initialProgramInode = uint64_t(st.st_ino);
    return fuse->initialProgramInode;
}
