// The /proc entries of the subject process that this translator process runs, answered for a
// thread of its own or, through a request, for another translator process. What each entry
// answers is the table in SubjectLinuxProcEntries.def.
#ifndef HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROC_H
#define HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROC_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/proc-Slinux/LinuxProcOperations.h"

#include <stddef.h>
#include <sys/types.h>

struct timeval;
struct utimbuf;

class SubjectLinuxProc : public LinuxProcOperations {
public:
    static Stat doStat64, doLstat64;
    static Pread doPread;
    static SyscallReturn doPwrite(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  const void* data, size_t count, off_t offset);
    static Readlink doReadlink;
    static Getdents doGenericGetdents;
    static Access doAccess;
    static SyscallReturn doUtime(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 const struct utimbuf* times);
    static SyscallReturn doUtimes(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  const struct timeval* times);
    static Statfs doStatfs64;
    static PathTranslation doChdir, doMkdir, doMknod, doRmdir, doUnlink, doNewpathSymlink,
        doOldpathLink, doNewpathLink, doOldpathRename, doNewpathRename;
};

#endif
