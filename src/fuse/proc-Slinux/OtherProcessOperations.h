// The /proc entries of another process: asked of its translator while it runs or sleeps,
// answered from the fake view when it cannot answer (stopped, a zombie, in disk sleep, gone,
// or no translator's at all). Every path is the proc path behind the world root.
#ifndef HELIART_FUSE_PROC_SLINUX_OTHERPROCESSOPERATIONS_H
#define HELIART_FUSE_PROC_SLINUX_OTHERPROCESSOPERATIONS_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/ProcessInformation.h"

#include <stddef.h>
#include <stdint.h>

class ThreadContext;
struct timeval;
struct utimbuf;

namespace otherProcess {

// Whether the process can answer requests: a translator process, running or sleeping.
bool answers(ProcessInformation* owner);

SyscallReturn stat(ThreadContext* t, ProcessInformation* owner, bool* isError, bool lstat,
                   const char* path, TargetStat64* out);
SyscallReturn statfs(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, size_t size, void* record);
SyscallReturn access(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, int mode, int flags);
SyscallReturn readlink(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, char* buffer, size_t size);
SyscallReturn read(ThreadContext* t, ProcessInformation* owner, bool* isError, int fd,
                   const char* path, void* buffer, size_t count, uint64_t offset);
SyscallReturn write(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const void* data, size_t count, uint64_t offset);
SyscallReturn getdents(ThreadContext* t, ProcessInformation* owner, bool* isError,
                       const char* path, int fd, void* buffer, int size, bool is64);
SyscallReturn utime(ThreadContext* t, ProcessInformation* owner, bool* isError,
                    const char* path, const struct utimbuf* times);
SyscallReturn utimes(ThreadContext* t, ProcessInformation* owner, bool* isError,
                     const char* path, const struct timeval* times);
// A translating request of `kind`: the host path inside this world, or the errno.
int translate(ThreadContext* t, ProcessInformation* owner, uint32_t kind, const char* path,
              char* out, size_t size);

} // namespace otherProcess

#endif
