// The shapes of the operations that answer a process's /proc entries, shared by the subject's
// own process and the host's init process. Every operation takes the pid the path names, the
// error flag, the effective uid of the asker and the /proc path behind the world root (slash
// runs collapsed); the result is a value, or a positive errno with the flag set.
#ifndef HELIART_FUSE_PROC_SLINUX_LINUXPROCOPERATIONS_H
#define HELIART_FUSE_PROC_SLINUX_LINUXPROCOPERATIONS_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>
#include <sys/types.h>

class LinuxProcOperations {
public:
    typedef SyscallReturn Stat(pid_t pid, bool* isError, uid_t uid, const char* path,
                               TargetStat64* out);
    typedef SyscallReturn Statfs(pid_t pid, bool* isError, uid_t uid, const char* path,
                                 size_t size, void* record);
    typedef SyscallReturn Access(pid_t pid, bool* isError, uid_t uid, const char* path, int mode,
                                 int flags);
    typedef SyscallReturn Pread(pid_t pid, bool* isError, uid_t uid, const char* path,
                                void* buffer, size_t count, off_t offset);
    typedef SyscallReturn Readlink(pid_t pid, bool* isError, uid_t uid, const char* path,
                                   char* buffer, size_t size);
    typedef SyscallReturn Getdents(pid_t pid, bool* isError, uid_t uid, const char* path, int fd,
                                   void* buffer, int size, bool is64);
    // A translation: `out` receives the host path inside the world on which the caller makes
    // the host call.
    typedef SyscallReturn PathTranslation(pid_t pid, bool* isError, uid_t uid, const char* path,
                                          char* out, size_t outSize);
};

#endif
