// The /proc entries of the host's init process (pid 1), which no translator runs: answered from
// the host's entries of pid 1, but its cwd and root read as the subject's root, its exe and
// descriptor links are followed into the subject's world, and only root goes through them.
#ifndef HELIART_FUSE_PROC_SLINUX_TARGETLINUXPROC_H
#define HELIART_FUSE_PROC_SLINUX_TARGETLINUXPROC_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/proc-Slinux/LinuxProcOperations.h"

#include <stddef.h>
#include <sys/types.h>

class TargetLinuxProc : public LinuxProcOperations {
public:
    static Stat doStat64, doLstat64;
    static Statfs doStatfs64;
    static Access doAccess;
    static Pread doPread;
    static Readlink doReadlink;
    static Getdents doGenericGetdents;
    // makeExecPath gives the host path that an exec of the path runs.
    static PathTranslation doChdir, makeExecPath, doUnlink, doRmdir, doMkdir, doMknod,
        doNewpathSymlink, doOldpathLink, doNewpathLink, doNewpathRename;

    // The host path inside the world that pid 1's exe link stands for (root only); 0 or the
    // errno.
    static int executablePath(uid_t uid, char* out, size_t size);
    // For fd/<n> of pid 1: the file inside the world that the descriptor's host path names
    // (root only); 0 or the errno. Other fd paths give the /proc path itself.
    static int descriptorPath(uid_t uid, const char* path, const char* rest, char* out,
                              size_t size);
};

#endif
