// What the own process's /proc operations share: the entry a path names, the asker's right to
// follow the process's links, the host path an operation acts on, and the end for entries
// that are not emulated.
#ifndef HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROCSUPPORT_H
#define HELIART_FUSE_PROC_SLINUX_SUBJECTLINUXPROCSUPPORT_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/proc-Slinux/SubjectLinuxProcEntries.h"

#include <stddef.h>
#include <sys/types.h>

class ThreadContext;

namespace subjectProc {

struct Entry {
    int index;
    char* rest;
};

Entry classify(const char* path);
// The process's thread that owns its descriptor table: the calling thread when it is one of
// the subject's, else the one the pid names (a request served by the listener).
ThreadContext* processThread(pid_t pid);
// uid 0, or the subject's effective uid.
bool allowed(uid_t uid);
SyscallReturn fail(bool* isError, int error);
SyscallReturn hostResult(bool* isError, long result);
// The made-up listing of a /proc directory, in the getdents64 or the old getdents layout.
SyscallReturn fakeDirectoryListing(pid_t pid, bool* isError, int index, int fd, void* buffer,
                                   int size, bool is64);
// An entry not emulated for the operation: one warning, and `error` (0: the caller acts on the
// host's own entry).
int notEmulated(const char* operation, const char* path, int error);
// The host path for an action: the /proc path itself, the world's /proc, or for a link with
// what follows it the file inside the world. 0 or the errno.
int actingPath(pid_t pid, SubjectProcAction action, const Entry& entry, const char* path,
               bool followLast, char* out, size_t size);

} // namespace subjectProc

#endif
