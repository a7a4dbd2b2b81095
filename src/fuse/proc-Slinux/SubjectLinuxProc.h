// The /proc entries of the subject process that this translator process runs, answered for a
// thread of its own or, through a request, for another translator process. Every operation
// takes the pid the path names, the error flag, the effective uid of the asker and the /proc
// path behind the world root (slash runs collapsed); the result is a value, or a positive
// errno with the flag set. What each entry answers is the table in SubjectLinuxProcEntries.def.
#ifndef HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROC_H
#define HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROC_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>
#include <sys/types.h>

struct timeval;
struct utimbuf;

class SubjectLinuxProc {
public:
    static SyscallReturn doStat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  TargetStat64* out);
    static SyscallReturn doLstat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                   TargetStat64* out);
    static SyscallReturn doPread(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 void* buffer, size_t count, off_t offset);
    static SyscallReturn doPwrite(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  const void* data, size_t count, off_t offset);
    static SyscallReturn doReadlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                    char* buffer, size_t size);
    static SyscallReturn doGenericGetdents(pid_t pid, bool* isError, uid_t uid, const char* path,
                                           int fd, void* buffer, int size, bool is64);
    static SyscallReturn doAccess(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  int mode, int flags);
    static SyscallReturn doUtime(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 const struct utimbuf* times);
    static SyscallReturn doUtimes(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  const struct timeval* times);
    static SyscallReturn doStatfs64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                    size_t size, void* record);

    // These translate: `out` receives the host path inside the world on which the caller
    // makes the host call.
    static SyscallReturn doChdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doMkdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doMknod(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doRmdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doUnlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  char* out, size_t outSize);
    static SyscallReturn doNewpathSymlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                          char* out, size_t outSize);
    static SyscallReturn doOldpathLink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                       char* out, size_t outSize);
    static SyscallReturn doNewpathLink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                       char* out, size_t outSize);
    static SyscallReturn doOldpathRename(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         char* out, size_t outSize);
    static SyscallReturn doNewpathRename(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         char* out, size_t outSize);
};

#endif
