// The /proc entries of the host's init process (pid 1), which no translator runs: answered from
// the host's entries of pid 1, but its cwd and root read as the subject's root, its exe and
// descriptor links are followed into the subject's world, and only root goes through them.
#ifndef HELIART_FUSE_PROC_SLINUX_TARGETLINUXPROC_H
#define HELIART_FUSE_PROC_SLINUX_TARGETLINUXPROC_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>
#include <sys/types.h>

class TargetLinuxProc {
public:
    static SyscallReturn doStat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  TargetStat64* out);
    static SyscallReturn doLstat64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                   TargetStat64* out);
    static SyscallReturn doStatfs64(pid_t pid, bool* isError, uid_t uid, const char* path,
                                    size_t size, void* record);
    static SyscallReturn doAccess(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  int mode, int flags);
    static SyscallReturn doPread(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 void* buffer, size_t count, off_t offset);
    static SyscallReturn doReadlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                    char* buffer, size_t size);
    static SyscallReturn doGenericGetdents(pid_t pid, bool* isError, uid_t uid, const char* path,
                                           int fd, void* buffer, int size, bool is64);
    static SyscallReturn doChdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn makeExecPath(pid_t pid, bool* isError, uid_t uid, const char* path,
                                      char* out, size_t outSize);
    static SyscallReturn doUnlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                  char* out, size_t outSize);
    static SyscallReturn doRmdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doMkdir(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doMknod(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 char* out, size_t outSize);
    static SyscallReturn doNewpathSymlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                          char* out, size_t outSize);
    static SyscallReturn doOldpathLink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                       char* out, size_t outSize);
    static SyscallReturn doNewpathLink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                       char* out, size_t outSize);
    static SyscallReturn doNewpathRename(pid_t pid, bool* isError, uid_t uid, const char* path,
                                         char* out, size_t outSize);

    // The host path inside the world that pid 1's exe link stands for (root only); 0 or the
    // errno.
    static int executablePath(uid_t uid, char* out, size_t size);
    // For fd/<n> of pid 1: the file inside the world that the descriptor's host path names
    // (root only); 0 or the errno. Other fd paths give the /proc path itself.
    static int descriptorPath(uid_t uid, const char* path, const char* rest, char* out,
                              size_t size);
};

#endif
